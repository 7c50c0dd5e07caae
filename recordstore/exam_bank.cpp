#include "recordstore/exam_bank.h"

namespace recordstore {

std::vector<FieldInf> examBankFields() {
  return {{"number", int32_t(FieldType::Text), 19}, {"content", int32_t(FieldType::Memo), 0},
          {"type", int32_t(FieldType::Int), 0},     {"keycount", int32_t(FieldType::Int), 0},
          {"key", int32_t(FieldType::Text), 500},   {"value", int32_t(FieldType::Float), 0}};
}

}  // namespace recordstore
