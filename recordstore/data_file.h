// The data file of a record database: header, field descriptors and
// fixed-size records; the field types; creation of a new, empty database
// (data file and, for long values, its memo file); and the small file
// helpers the record store shares.
//
// File names are UTF-8 paths with "/"; names of fields and aliases are GBK.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/db_error.h"

namespace recordstore {

enum class FieldType : int32_t {
  UInt8 = 1,
  Short = 2,
  Int = 3,
  Int64 = 4,
  Float = 5,
  Double = 6,
  Bool = 7,
  DateTime = 8,
  SubPointer = 9,
  Text = 10,
  Bytes = 11,
  Memo = 12,
};

// One field of a database to create. The width counts only for Text.
struct FieldInf {
  std::string name;  // GBK
  int32_t type = 0;  // a FieldType code
  int32_t width = 0;
};

// Layout constants of the files.
constexpr int kHeaderSize = 112;
constexpr int kDescriptorSize = 72;
constexpr int kFieldNameSlot = 17;
constexpr int kCheckSlotOffset = 28;
constexpr int kCheckSlotSize = 36;
constexpr int kRecordCountOffset = 16;
// The writer's lock, a byte in the header's reserved zeros (who locks it
// and when: the lock protocol in locks.h).
constexpr int kWriterLockOffset = 64;
// The writer's turn: a byte past every position the file's other locks
// reach (they are 32-bit positions, the whole file ending before 2^31) and
// far below the share markers; locking it writes nothing (locks.h).
constexpr int64_t kWriterTurnOffset = int64_t(1) << 31;
constexpr int32_t kFileVersion = 0x10000;
constexpr int kMemoBlockSize = 512;
constexpr int kMemoHeaderSize = 32;
constexpr int32_t kMaxTextWidth = 1024;
constexpr char kDataMagic[] = "WEDB";
constexpr char kProtectedMagic[] = "WCDB";
constexpr char kMemoMagic[] = "WEDT";
constexpr char kDataExtension[] = "EDB";
constexpr char kMemoExtension[] = "EDT";
constexpr char kIndexExtension[] = "ENX";

// A field descriptor as stored (72 bytes), with accessors for its parts.
struct FieldDescriptor {
  uint8_t raw[kDescriptorSize] = {};

  std::string name() const;  // up to the first NUL of the 17-byte slot
  std::string_view nameView() const;  // the same, inside the descriptor
  int32_t type() const;
  int32_t offset() const;
  int32_t width() const;
  // Bytes the field takes in a record (its width for Text).
  int32_t size() const;
  bool isMemo() const;  // Bytes or Memo: the value lives in the memo file
};

// Little-endian helpers over byte buffers.
inline int32_t getI32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline void putI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
inline void putF64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
}

// Size of a field of the type in a record: 0 for Text (its width counts),
// -1 for a code outside 1..12.
int32_t fieldTypeSize(int32_t type);

// Field names and aliases: letters (half- and full-width), digits and "_",
// and Chinese characters; not starting with a digit or ".".
bool checkIdentifier(std::string_view text);

// Appends "." + ext when the last part of the path has no extension (just
// ext when it ends with "."). An empty name stays empty.
void addDefaultExtension(std::string& name, std::string_view ext);

// The path with its extension (if any) replaced by ext.
std::string replaceExtension(const std::string& path, std::string_view ext);

// The last part of a path without its extension.
std::string fileTitleOf(const std::string& path);

// Reads exactly n bytes at the position: false on a short read or failure.
bool readExactly(CipherFile& file, void* buffer, int64_t n);
// Writes the n bytes, or n zero bytes (at most 1024 at a time) when
// bytes is null. Returns the file failure cause.
platform::FileCause writeBytes(CipherFile& file, const void* bytes, int64_t n);
bool writeBytesSafe(CipherFile& file, const void* bytes, int64_t n);

// Creates (or empties and rewrites) a database with the fields, and its memo
// file when a field is Bytes or Memo. Leaves nothing open. Refuses (-50)
// before touching anything when the memo file's name is taken by the memo
// file of another database that shares its base name.
DbError createDatabase(const std::string& fileName, const std::vector<FieldInf>& fields);

// True when the memo file for `dataPath` already exists and belongs to
// another database: one with the same base name but another extension.
bool memoNameTakenByAnother(const std::string& dataPath, const std::string& memoPath);

// The file of `keep` (a question bank in use, the source of a fill) that a
// database created at `fileName` would write over: its data file or, when
// it has one, its memo file, under any case of their names. Empty when none.
std::string fileCreatedOver(const std::string& fileName, bool withMemo, const std::vector<std::string>& keep);

}  // namespace recordstore
