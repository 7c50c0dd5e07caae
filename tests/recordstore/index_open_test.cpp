// The checks an open makes on an index file's header and key fields, and an
// index file used through an open database.
#include <gtest/gtest.h>

#include "recordstore/database.h"
#include "tests/recordstore/index_fixture.h"
#include "tests/recordstore/test_util.h"

namespace recordstore {
namespace {

using namespace recordstore::testing;

FieldDescriptor field(const std::string& name, FieldType type, int32_t width = 0) {
  FieldDescriptor d;
  std::memcpy(d.raw, name.data(), name.size());
  putI32(d.raw + 20, int32_t(type));
  putI32(d.raw + 28, width);
  return d;
}

// The exam-bank record's fields.
const std::vector<FieldDescriptor> kFields = {
    field("number", FieldType::Text, 19), field("content", FieldType::Memo), field("type", FieldType::Int),
    field("keycount", FieldType::Int),    field("key", FieldType::Text, 500), field("value", FieldType::Float)};

const std::vector<KeyField> kKey = {{"number", -19}, {"type", 3}};

DbError readSlot(const Bytes& file, IndexSlot& slot) {
  IndexFileOnDisk disk(file);
  return readIndexSlot(disk.file(), kFields, kFileVersion, slot);
}

TEST(IndexOpen, HeaderChecks) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    DbError expected;
  };
  const Case cases[] = {
      {"sound", [](Bytes&) {}, kOk},
      {"shorter than the header", [](Bytes& f) { f.resize(100); }, kErrIndexDamaged},
      {"magic", [](Bytes& f) { f[3] = 'Y'; }, kErrIndexDamaged},
      {"block count 1", [](Bytes& f) { put32(f, ixh::kBlockCount, 1); }, kErrIndexDamaged},
      {"free count = block count", [](Bytes& f) { put32(f, ixh::kFreeCount, 2); }, kErrIndexDamaged},
      {"negative free count", [](Bytes& f) { put32(f, ixh::kFreeCount, -1); }, kErrIndexDamaged},
      {"first free = block count", [](Bytes& f) { put32(f, ixh::kFirstFree, 2); }, kErrIndexDamaged},
      {"root 0", [](Bytes& f) { put32(f, ixh::kRoot, 0); }, kErrIndexDamaged},
      {"root = block count", [](Bytes& f) { put32(f, ixh::kRoot, 2); }, kErrIndexDamaged},
      {"block size 256", [](Bytes& f) { put32(f, ixh::kBlockSize, 256); }, kErrIndexDamaged},
      {"key size 0", [](Bytes& f) { put32(f, ixh::kKeySize, 0); }, kErrIndexDamaged},
      {"key size 81", [](Bytes& f) { put32(f, ixh::kKeySize, 81); }, kErrIndexDamaged},
      {"no key fields", [](Bytes& f) { put32(f, ixh::kKeyFieldCount, 0); }, kErrIndexDamaged},
      {"file shorter than its blocks", [](Bytes& f) { put32(f, ixh::kBlockCount, 3); }, kErrIndexFileSize},
      {"other version", [](Bytes& f) { put32(f, ixh::kVersion, kFileVersion + 1); }, kErrIndexVersion},
  };
  for (const Case& c : cases) {
    Bytes file = emptyIndexBytes(512, kKey);
    c.change(file);
    IndexSlot slot;
    EXPECT_EQ(readSlot(file, slot), c.expected) << c.name;
  }
}

TEST(IndexOpen, SlotFromKeyFields) {
  IndexSlot slot;
  ASSERT_EQ(readSlot(emptyIndexBytes(512, {{"NUMBER", -19}, {"type", 3}}, kConvertPhoneticFolded, kKeyDropSpaces),
                     slot),
            kOk);
  EXPECT_EQ(slot.conversionMode, 2);
  EXPECT_EQ(slot.keyFlags, 2);
  EXPECT_EQ(slot.blockSize, 512);
  EXPECT_EQ(slot.keySize, 23);
  EXPECT_EQ(slot.maxKeysPerBlock, 18);
  EXPECT_EQ(slot.splitCount, 9);
  EXPECT_EQ(slot.keyFieldCount, 2);
  EXPECT_EQ(slot.fieldNumbers[0], 0);
  EXPECT_EQ(slot.fieldNumbers[1], 2);
  EXPECT_EQ(slot.keyFieldTypes[0], -19);
  EXPECT_EQ(slot.keyFieldTypes[1], 3);
}

TEST(IndexOpen, KeyFieldChecks) {
  struct Case {
    const char* name;
    std::vector<KeyField> key;
    int32_t keySizeChange;
    DbError expected;
  };
  const Case cases[] = {
      {"text type code", {{"number", 10}}, 0, kErrIndexDamaged},
      {"memo type code", {{"content", 12}}, 0, kErrIndexDamaged},
      {"empty name", {{"", 3}}, 0, kErrIndexDamaged},
      {"no such field", {{"title", 3}}, 0, kErrIndexFieldMissing},
      {"other type", {{"type", 5}}, 0, kErrIndexFieldType},
      {"text key on a number", {{"type", -4}}, 0, kErrIndexFieldType},
      {"other width", {{"number", -18}}, 0, kErrIndexFieldSize},
      {"same field twice", {{"type", 3}, {"TYPE", 3}}, 0, kErrIndexDamaged},
      {"sizes do not add up", {{"type", 3}}, 1, kErrIndexDamaged},
      {"float key", {{"value", 5}, {"keycount", 3}}, 0, kOk},
  };
  for (const Case& c : cases) {
    Bytes file = emptyIndexBytes(512, c.key);
    put32(file, ixh::kKeySize, std::max(1, get32(file, ixh::kKeySize) + c.keySizeChange));
    IndexSlot slot;
    EXPECT_EQ(readSlot(file, slot), c.expected) << c.name;
  }
}

TEST(IndexOpen, AnIndexNamedAtOpenTakesEntries) {
  TempDir dir;
  ASSERT_EQ(createDatabase(dir / "bank", examBankFields()), kOk);
  const Bytes index = emptyIndexBytes(512, kKey, kConvertNone, kKeyUpperCase);
  platform::write_file(dir / "byNumber.ENX", std::string(index.begin(), index.end()));
  Database db;
  ASSERT_EQ(db.open(dir / "bank.edb", {}, false, 0, {}, {"byNumber"}), kOk);
  ASSERT_EQ(db.indexCount, 1);
  const IndexSlot slot = db.indexSlots[0];
  Bytes raw(23, 0);
  std::memcpy(raw.data(), "q1", 2);
  putI32(raw.data() + 19, 5);
  ASSERT_EQ(IndexFile(*db.indexFiles[0], slot).insert(raw.data(), 0, true), kOk);
  db.closeFiles();
  const std::string onDisk = slurp(dir / "byNumber.ENX");
  auto entries = checkTree(Bytes(onDisk.begin(), onDisk.end()), slot);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].key[0], 'Q');

  Bytes damaged = index;
  put32(damaged, ixh::kVersion, 2);
  platform::write_file(dir / "byNumber.ENX", std::string(damaged.begin(), damaged.end()));
  EXPECT_EQ(db.open(dir / "bank.edb", {}, false, 0, {}, {"byNumber"}), kErrIndexVersion);
  EXPECT_FALSE(db.isOpen());
}

}  // namespace
}  // namespace recordstore
