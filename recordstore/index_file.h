// Index files: a B+ tree of (normalised key, record number) entries in
// fixed-size blocks, block 0 holding the header. An IndexFile object serves
// one operation on an open index file: it locks the whole file, caches the
// blocks it touches, writes them back at the end and unlocks.
//
// Damaged files give -31 or -52 and are never followed past their block
// count, their blocks' capacity or a bounded tree depth. The header checks
// of an open are readIndexSlot (index_header.h).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/data_file.h"
#include "recordstore/db_error.h"
#include "recordstore/index_key.h"

namespace recordstore {

// Codes only the index operations produce.
constexpr DbError kErrIndexAccess = -52;         // a block unreadable or out of range
constexpr DbError kErrIndexAtEnd = -57;          // no entry after the last (internal)
constexpr DbError kErrIndexEntryMissing = -58;   // remove: no such (key, record) entry

constexpr int32_t kMinIndexBlockSize = 512;
// Operations refuse (-31) larger blocks, which would make the per-operation
// cache of 18 blocks unbounded, and blocks of more than 32767 entries, whose
// count does not fit the block's 16-bit entry count.
constexpr int32_t kMaxIndexBlockSize = 1 << 20;
constexpr int32_t kMaxKeysInBlock = 32767;

// Offsets of the index header's values.
namespace ixh {
constexpr int kMagic = 0, kVersion = 4, kConversionMode = 16, kKeyFlags = 20, kBlockCount = 24,
              kFreeCount = 28, kFirstFree = 32, kRoot = 36, kBlockSize = 40, kKeySize = 44,
              kKeyFieldCount = 48, kKeyFieldNames = 52, kKeyFieldTypes = 188;
constexpr int kKeyFieldNameSize = 17;
}  // namespace ixh

using IndexFileHeader = std::array<uint8_t, kIndexHeaderSize>;

class IndexFile {
 public:
  // The file stays owned by the caller (the open database).
  IndexFile(CipherFile& file, const IndexSlot& slot);
  // Writes back and unlocks when an access is still open.
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Keys are slot.keySize bytes. With normalise, `key` is a raw record key.
  // Adding an entry that is already there changes nothing.
  DbError insert(const uint8_t* key, int32_t record, bool normalise);
  // -58 when the entry is not there.
  DbError remove(const uint8_t* key, int32_t record, bool normalise);
  // Moves the record's entry from the old raw key to the new one, in one
  // lock. A missing old entry does not stop the insert.
  DbError update(const uint8_t* oldRawKey, const uint8_t* newRawKey, int32_t record);

  const uint8_t* normaliseKey(const uint8_t* raw, uint8_t* out) const;
  int compareKeys(const uint8_t* a, const uint8_t* b) const;

 private:
  using Block = std::vector<uint8_t>;
  // A block's entries taken apart: a leaf has n records and n keys, an inner
  // node n + 1 children and n keys.
  struct Node {
    bool inner = false;
    std::vector<int32_t> ids;
    std::vector<uint8_t> keys;  // n keys of keySize bytes, back to back
  };
  struct CachedBlock {
    int32_t number;
    bool dirty;
    Block bytes;
  };
  // One level of the path from the root to a leaf.
  struct PathNode {
    int32_t block;
    int32_t n;         // entry count when read
    int32_t position;  // entry index in a leaf, child index in an inner node
  };

  DbError beginAccess();
  DbError endAccess();
  template <typename Op>
  DbError inAccess(Op op);

  int32_t header(int offset) const;
  void setHeader(int offset, int32_t value);
  int32_t blockCount() const { return header(ixh::kBlockCount); }

  DbError readBlock(int32_t n, Block& out);
  DbError writeBlock(int32_t n, const Block& bytes);
  DbError evictOldest();
  DbError writeToFile(int32_t n, const Block& bytes);
  DbError allocateBlock(int32_t& n);
  DbError freeBlock(int32_t b);

  DbError readNode(int32_t n, Node& node);
  DbError writeNode(int32_t n, const Node& node);
  DbError checkChild(int32_t child) const;

  DbError search(const uint8_t* key, int32_t& record);
  DbError nextEntry();
  DbError entryAtPath(int32_t& record, const uint8_t*& key);
  DbError descendRightmost(int32_t block, std::vector<uint8_t>& key);
  DbError updateSeparator(int level, const uint8_t* key);
  DbError insertEntry(const uint8_t* key, int32_t record);
  DbError removeAt();
  DbError rebalance(int level);
  DbError doInsert(const uint8_t* key, int32_t record);
  DbError doRemove(const uint8_t* key, int32_t record);

  const uint8_t* keyAt(const Node& node, int i) const { return node.keys.data() + size_t(i) * keySize_; }

  CipherFile& file_;
  IndexSlot slot_;
  int keySize_;
  int32_t blockSize_;
  int32_t maxKeys_;
  int32_t splitCount_;
  bool slotValid_;
  int depth_ = 0;
  bool headerLoaded_ = false;
  IndexFileHeader header_{};
  IndexFileHeader savedHeader_{};
  std::vector<CachedBlock> cache_;
  std::vector<PathNode> path_;
  Block leafBuffer_;  // the leaf entryAtPath last read
};

}  // namespace recordstore
