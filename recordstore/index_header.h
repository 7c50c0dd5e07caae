// The header of an index file and what an open database keeps of it. The
// tree operations build on this; opening a database only checks the header.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/data_file.h"
#include "recordstore/db_error.h"

namespace recordstore {

constexpr int kIndexHeaderSize = 224;
constexpr int kMaxIndexFiles = 10;
constexpr int kMaxKeyFields = 8;
constexpr char kIndexMagic[] = "WENX";

// What an open database keeps for each of its index files.
struct IndexSlot {
  int32_t conversionMode = 0;   // header offset 16
  int32_t keyFlags = 0;         // header offset 20
  int32_t blockSize = 0;
  int32_t keySize = 0;
  int32_t maxKeysPerBlock = 0;  // (block size - 8) div (key size + 4)
  int32_t splitCount = 0;       // maxKeysPerBlock div 2
  int32_t keyFieldCount = 0;
  std::array<int32_t, kMaxKeyFields> fieldNumbers{};   // 0-based database field of each key field
  std::array<int32_t, kMaxKeyFields> keyFieldTypes{};  // FieldType, or minus the width of a Text key
};

// Reads the header at the start of the (locked) index file and checks it
// against the database's fields and version; fills the slot. 0 or -31, -32,
// -43, -49, -53, -54.
DbError readIndexSlot(CipherFile& file, const std::vector<FieldDescriptor>& fields, int32_t dataVersion,
                      IndexSlot& slot);

}  // namespace recordstore
