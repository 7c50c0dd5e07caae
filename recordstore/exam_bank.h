// The record of an exam bank: the question fields without the title, in the
// order both programs rely on.
#pragma once
#include <vector>

#include "recordstore/data_file.h"

namespace recordstore {

// number (text 19), content (memo), type (int), keycount (int), key (text
// 500), value (float): 539-byte records starting at offset 548.
std::vector<FieldInf> examBankFields();

}  // namespace recordstore
