/*
 * Checks the fixed header of an index file against the open database and, when every check passes,
 * fills an IndexSlot for the tree operations. The header is read in one piece from offset 0.
 * Counts and sizes come from fixed offsets, key field names from 17-byte slots starting at offset
 * 52, and their types from 4-byte slots starting at offset 188. Structural checks come before the
 * length and version checks, so a damaged header reports damage even when its version also
 * differs.
 */
#include "recordstore/index_header.h"

#include "platform/text.h"
#include "recordstore/index_file.h"

namespace recordstore {

DbError readIndexSlot(CipherFile& file, const std::vector<FieldDescriptor>& fields, int32_t dataVersion,
                      IndexSlot& slot) {
  uint8_t h[kIndexHeaderSize] = {};
  if (file.seek(0) != platform::FileCause::None || !readExactly(file, h, kIndexHeaderSize)) return kErrIndexDamaged;
  if (std::memcmp(h, kIndexMagic, 4) != 0) return kErrIndexDamaged;
  const int32_t blocks = getI32(h + 24), freeCount = getI32(h + 28), firstFree = getI32(h + 32),
                root = getI32(h + 36), blockSize = getI32(h + 40), keySize = getI32(h + 44),
                keyFields = getI32(h + 48);
  // Every block number must lie below the block count, and the root must also be at least 1, so
  // block 0 can never be the root; a key takes 1 to 80 bytes.
  if (blocks < 2 || freeCount < 0 || freeCount >= blocks || firstFree < 0 || firstFree >= blocks || root < 1 ||
      root >= blocks || blockSize < kMinIndexBlockSize || blockSize > kMaxIndexBlockSize || keySize < 1 ||
      keySize > 80 || keyFields < 1)
    return kErrIndexDamaged;
  // The header has room for eight key fields; more cannot be described.
  if (keyFields > kMaxKeyFields) return kErrIndexDamaged;
  // Blocks the operations could not use (larger than they cache, or with
  // more entries than a block can count) are refused here already.
  if ((blockSize - 8) / (keySize + 4) > kMaxKeysInBlock) return kErrIndexDamaged;
  int64_t length = 0;
  if (file.length(&length) != platform::FileCause::None) return kErrIndexDamaged;
  // Dividing the length, rather than multiplying blocks by blockSize, keeps the test in range; 10
  // blocks of 512 bytes need a file of at least 5120 bytes.
  if (length / blockSize < blocks) return kErrIndexFileSize;
  if (getI32(h + 4) != dataVersion) return kErrIndexVersion;

  // Resetting clears keyFieldCount and both arrays, so the loop below counts from zero.
  slot = IndexSlot{};
  slot.conversionMode = getI32(h + 16);
  slot.keyFlags = getI32(h + 20);
  slot.blockSize = blockSize;
  slot.keySize = keySize;
  // With 512-byte blocks and 20-byte keys this gives 504 / 24 = 21 keys a block and a splitCount
  // of 10.
  slot.maxKeysPerBlock = (blockSize - 8) / (keySize + 4);
  slot.splitCount = slot.maxKeysPerBlock / 2;
  int64_t total = 0;
  for (int k = 0; k < keyFields; ++k) {
    const char* nameBytes = reinterpret_cast<const char*>(h + 52 + 17 * k);
    // A name that fills its whole slot has no NUL, so strnlen stops it at 17 bytes.
    std::string name(nameBytes, strnlen(nameBytes, 17));
    int32_t t = getI32(h + 188 + 4 * k);
    if (t == 10 || t == 11 || t == 12 || name.empty()) return kErrIndexDamaged;
    int found = -1;
    for (size_t f = 0; f < fields.size(); ++f)
      if (platform::equals_ignore_ascii_case(fields[f].name(), name)) {
        found = int(f);
        break;
      }
    if (found < 0) return kErrIndexFieldMissing;
    const FieldDescriptor& fd = fields[size_t(found)];
    // A negative type is a Text key of width -t, so a Text field of width 12 must be described as
    // -12.
    if (fd.type() != (t < 0 ? int32_t(FieldType::Text) : t)) return kErrIndexFieldType;
    int64_t partSize = t < 0 ? -int64_t(t) : fieldTypeSize(t);
    if (partSize < 1 || partSize != fd.size()) return kErrIndexFieldSize;
    slot.fieldNumbers[size_t(k)] = found;
    slot.keyFieldTypes[size_t(k)] = t;
    ++slot.keyFieldCount;
    // Two key fields whose names match apart from ASCII case make the header damaged.
    for (int other = 0; other < keyFields; ++other) {
      if (other == k) continue;
      const char* o = reinterpret_cast<const char*>(h + 52 + 17 * other);
      if (platform::equals_ignore_ascii_case(std::string(o, strnlen(o, 17)), name)) return kErrIndexDamaged;
    }
    total += partSize;
  }
  // The part widths must add up to keySize exactly; parts of 10 and 4 bytes need a keySize of 14.
  if (total != keySize) return kErrIndexDamaged;
  return kOk;
}

}  // namespace recordstore
