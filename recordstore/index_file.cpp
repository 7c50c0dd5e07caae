/*
 * Maintains a B+ tree of (key, record) entries in fixed-size blocks of a CipherFile, with block 0
 * as the header and released blocks kept in a doubly linked free list. Every public operation runs
 * through inAccess. beginAccess locks the whole file and loads and checks the header, the work
 * reads and writes blocks through a small cache, and endAccess writes back the changed header and
 * dirty blocks, drops the cache and unlocks. search records a root-to-leaf path_ that the insert
 * and remove steps then walk and adjust. Key i of an inner node is the largest key under child i,
 * and entries with equal keys stay in ascending record order.
 */
#include "recordstore/index_file.h"

#include <algorithm>
#include <cstring>

#include "recordstore/locks.h"

namespace recordstore {

namespace {

// When the cache holds 18 blocks, evictOldest writes back and drops the first 3. cache_ keeps load
// order and hits never reorder it.
constexpr int kCacheBlocks = 18;
constexpr int kEvictBlocks = 3;
// A tree of at most 2^31 blocks with two or more children per inner node is
// far shallower; a deeper path means a cycle of child numbers.
constexpr size_t kMaxDepth = 40;

// Word 0 of a block is 0 for a leaf, kInnerFlag for an inner node, or kFreeFlag for a free-list
// block. A free-list block keeps its previous and next free block numbers at byte offsets
// kFreePrev and kFreeNext.
constexpr uint16_t kInnerFlag = 1;
constexpr uint16_t kFreeFlag = 2;
constexpr int kFreePrev = 4;
constexpr int kFreeNext = 8;

uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void putU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

// ---- the per-operation object ----

IndexFile::IndexFile(CipherFile& file, const IndexSlot& slot)
    : file_(file),
      slot_(slot),
      keySize_(slot.keySize),
      blockSize_(slot.blockSize),
      maxKeys_(slot.maxKeysPerBlock),
      splitCount_(slot.splitCount) {
  // A block is a 16-bit flag word and a 16-bit count, then entries of a 4-byte id and a key, plus
  // one trailing child id in inner nodes; hence the 8. Example: blockSize 512 and keySize 20 give
  // (512 - 8) / 24 = 21 keys and splitCount 10, since 4 + 21 * 24 + 4 = 512. An invalid slot makes
  // insert, remove and update return kErrIndexDamaged.
  slotValid_ = blockSize_ >= kMinIndexBlockSize && blockSize_ <= kMaxIndexBlockSize && keySize_ >= 1 &&
               keySize_ <= kMaxKeySize && maxKeys_ == (blockSize_ - 8) / (keySize_ + 4) &&
               maxKeys_ <= kMaxKeysInBlock && splitCount_ == maxKeys_ / 2;
}

// Ends every nested access, so dirty blocks are flushed and the lock is released.
IndexFile::~IndexFile() {
  while (depth_ > 0) endAccess();
}

const uint8_t* IndexFile::normaliseKey(const uint8_t* raw, uint8_t* out) const {
  return normaliseIndexKey(raw, out, slot_);
}

int IndexFile::compareKeys(const uint8_t* a, const uint8_t* b) const { return compareIndexKeys(a, b, slot_); }

int32_t IndexFile::header(int offset) const { return getI32(header_.data() + offset); }
void IndexFile::setHeader(int offset, int32_t value) { putI32(header_.data() + offset, value); }

// Nested calls share one lock and one header: only depth 0 locks, and only an unloaded header is
// read. depth_ grows before the read, so after a failed read the lock is still released by
// endAccess; inAccess tells the two failures apart by depth_.
DbError IndexFile::beginAccess() {
  if (!slotValid_) return kErrIndexDamaged;
  if (depth_ == 0) {
    DbError rc = lockRange(file_, kWholeFile, true);
    if (rc != kOk) return rc;
  }
  ++depth_;
  if (headerLoaded_) return kOk;
  IndexFileHeader h{};
  size_t got = 0;
  platform::FileCause cause = file_.seek(0);
  if (cause == platform::FileCause::None) cause = file_.read(h.data(), h.size(), &got);
  if (cause != platform::FileCause::None) return fileErrorCode(cause);
  if (got < h.size()) return kErrIndexAccess;
  auto at = [&](int offset) { return getI32(h.data() + offset); };
  // Besides the magic, the header needs at least one block past the header, a root in 1..blocks-1,
  // a free count and a first free block below the block count, and this slot's block and key
  // sizes.
  const int32_t blocks = at(ixh::kBlockCount);
  // Another writer may have left anything here since the open checked it.
  if (std::memcmp(h.data(), kIndexMagic, 4) != 0 || blocks < 2 || at(ixh::kFreeCount) < 0 ||
      at(ixh::kFreeCount) >= blocks || at(ixh::kFirstFree) < 0 || at(ixh::kFirstFree) >= blocks ||
      at(ixh::kRoot) < 1 || at(ixh::kRoot) >= blocks || at(ixh::kBlockSize) != blockSize_ ||
      at(ixh::kKeySize) != keySize_)
    return kErrIndexDamaged;
  header_ = h;
  // The copy as read lets endAccess write the header only when an operation changed it.
  savedHeader_ = h;
  headerLoaded_ = true;
  return kOk;
}

// The header is written at each level where it changed, but blocks only when the outermost access
// ends. After a failed block write the remaining blocks are not written. The cache is still
// cleared and the lock still released, and the write error is reported ahead of the unlock's.
DbError IndexFile::endAccess() {
  if (depth_ == 0) return kOk;
  DbError rc = kOk;
  if (header_ != savedHeader_) {
    platform::FileCause cause = file_.seek(0);
    if (cause == platform::FileCause::None) cause = file_.write(header_.data(), header_.size());
    if (cause != platform::FileCause::None) rc = fileErrorCode(cause);
    else savedHeader_ = header_;
  }
  if (depth_ > 1) {
    --depth_;
    return rc;
  }
  for (CachedBlock& c : cache_) {
    if (rc != kOk) break;
    if (c.dirty) {
      rc = writeToFile(c.number, c.bytes);
      if (rc == kOk) c.dirty = false;
    }
  }
  // Once the lock is given up other openers may change the file: the next
  // operation reads the header and the blocks afresh.
  cache_.clear();
  headerLoaded_ = false;
  DbError unlock = lockRange(file_, kWholeFile, false);
  if (rc == kOk) rc = unlock;
  depth_ = 0;
  return rc;
}

template <typename Op>
DbError IndexFile::inAccess(Op op) {
  // op's error takes precedence over endAccess's. path_ is cleared because its positions describe
  // the tree only within this operation.
  DbError rc = beginAccess();
  if (rc != kOk && depth_ == 0) return rc;  // the lock was not taken
  if (rc == kOk) rc = op();
  path_.clear();
  DbError end = endAccess();
  return rc != kOk ? rc : end;
}

// ---- blocks ----

DbError IndexFile::writeToFile(int32_t n, const Block& bytes) {
  platform::FileCause cause = file_.seek(int64_t(n) * blockSize_);
  if (cause == platform::FileCause::None) cause = file_.write(bytes.data(), bytes.size());
  return cause == platform::FileCause::None ? kOk : fileErrorCode(cause);
}

// Does nothing below 18 cached blocks. A dirty block whose write fails stays cached and the error
// is returned.
DbError IndexFile::evictOldest() {
  if (cache_.size() < size_t(kCacheBlocks)) return kOk;
  for (int i = 0; i < kEvictBlocks; ++i) {
    if (cache_[i].dirty) {
      DbError rc = writeToFile(cache_[i].number, cache_[i].bytes);
      if (rc != kOk) return rc;
      cache_[i].dirty = false;
    }
  }
  cache_.erase(cache_.begin(), cache_.begin() + kEvictBlocks);
  return kOk;
}

// Block 0 and numbers at or past the block count are refused. A hit copies the cached bytes; a
// miss reads the file and caches a clean copy, and a short read gives kErrIndexAccess.
DbError IndexFile::readBlock(int32_t n, Block& out) {
  if (n < 1 || n >= blockCount()) return kErrIndexAccess;
  for (const CachedBlock& c : cache_) {
    if (c.number == n) {
      out = c.bytes;
      return kOk;
    }
  }
  out.assign(blockSize_, 0);
  size_t got = 0;
  platform::FileCause cause = file_.seek(int64_t(n) * blockSize_);
  if (cause == platform::FileCause::None) cause = file_.read(out.data(), out.size(), &got);
  if (cause != platform::FileCause::None) return fileErrorCode(cause);
  if (got < out.size()) return kErrIndexAccess;
  DbError rc = evictOldest();
  if (rc != kOk) return rc;
  cache_.push_back({n, false, out});
  return kOk;
}

// Changes only the cache; the file sees the block at eviction or at the end of the access. The
// number must already be below the block count, so allocateBlock raises the count first.
DbError IndexFile::writeBlock(int32_t n, const Block& bytes) {
  if (n < 1 || n >= blockCount()) return kErrIndexAccess;
  for (CachedBlock& c : cache_) {
    if (c.number == n) {
      c.bytes = bytes;
      c.dirty = true;
      return kOk;
    }
  }
  DbError rc = evictOldest();
  if (rc != kOk) return rc;
  cache_.push_back({n, true, bytes});
  return kOk;
}

// With no free blocks, a block is appended by raising the count. The check keeps (n + 1) *
// blockSize_ within INT32_MAX: with 512-byte blocks n may reach 4194302, as INT32_MAX / 512 =
// 4194303.
DbError IndexFile::allocateBlock(int32_t& n) {
  if (header(ixh::kFreeCount) == 0) {
    n = blockCount();
    if (int64_t(n) + 1 > INT32_MAX / blockSize_) return kErrIndexAccess;  // offsets stay in 31 bits
    setHeader(ixh::kBlockCount, n + 1);
    return kOk;
  }
  const int32_t head = header(ixh::kFirstFree);
  if (head == 0) return kErrIndexDamaged;  // a free count without a list
  Block b;
  DbError rc = readBlock(head, b);
  if (rc != kOk) return rc;
  // The list head must be marked free, and its next link must be in range and not point to itself.
  const int32_t next = getI32(b.data() + kFreeNext);
  if (!(getU16(b.data()) & kFreeFlag) || next < 0 || next >= blockCount() || next == head) return kErrIndexDamaged;
  setHeader(ixh::kFirstFree, next);
  setHeader(ixh::kFreeCount, header(ixh::kFreeCount) - 1);
  n = head;
  return kOk;
}

// A block other than the last is marked free and pushed on the front of the list. The last block
// is cut off instead, together with the free blocks just before it, each unlinked from the list;
// the scan stops at block 2. Example: with 10 blocks, freeing 9 while 8 and 7 are free and 6 is
// used sets the count and file length to 7 blocks.
DbError IndexFile::freeBlock(int32_t b) {
  if (b < 1 || b >= blockCount()) return kErrIndexAccess;
  if (b != blockCount() - 1) {
    const int32_t head = header(ixh::kFirstFree);
    Block buf;
    if (head != 0) {
      DbError rc = readBlock(head, buf);
      if (rc != kOk) return rc;
      putI32(buf.data() + kFreePrev, b);
      rc = writeBlock(head, buf);
      if (rc != kOk) return rc;
    }
    buf.assign(blockSize_, 0);
    putU16(buf.data(), kFreeFlag);
    putI32(buf.data() + kFreeNext, head);
    DbError rc = writeBlock(b, buf);
    if (rc != kOk) return rc;
    setHeader(ixh::kFirstFree, b);
    setHeader(ixh::kFreeCount, header(ixh::kFreeCount) + 1);
    return kOk;
  }
  // The last block: cut it off with the free blocks right before it.
  int32_t j = b - 1;
  Block buf, other;
  while (j >= 2) {
    DbError rc = readBlock(j, buf);
    if (rc != kOk) return rc;
    if (!(getU16(buf.data()) & kFreeFlag)) break;
    const int32_t prev = getI32(buf.data() + kFreePrev), next = getI32(buf.data() + kFreeNext);
    if (prev < 0 || prev >= blockCount() || next < 0 || next >= blockCount()) return kErrIndexAccess;
    const bool isHead = header(ixh::kFirstFree) == j;
    if (isHead) {
      setHeader(ixh::kFirstFree, next);
    } else if (prev != 0) {
      if ((rc = readBlock(prev, other)) != kOk) return rc;
      putI32(other.data() + kFreeNext, next);
      if ((rc = writeBlock(prev, other)) != kOk) return rc;
    }
    if (next != 0) {
      if ((rc = readBlock(next, other)) != kOk) return rc;
      // The successor of a removed head becomes the head, with no previous block.
      putI32(other.data() + kFreePrev, isHead ? 0 : prev);
      if ((rc = writeBlock(next, other)) != kOk) return rc;
    }
    if (header(ixh::kFreeCount) > 0) setHeader(ixh::kFreeCount, header(ixh::kFreeCount) - 1);
    --j;
  }
  const int32_t newCount = j + 1;
  setHeader(ixh::kBlockCount, newCount);
  // Cached blocks past the new end are dropped, so no write-back lengthens the file again.
  std::erase_if(cache_, [newCount](const CachedBlock& c) { return c.number >= newCount; });
  platform::FileCause cause = file_.setLength(int64_t(newCount) * blockSize_);
  return cause == platform::FileCause::None ? kOk : fileErrorCode(cause);
}

// ---- nodes ----

DbError IndexFile::checkChild(int32_t child) const {
  return child >= 1 && child < blockCount() ? kOk : kErrIndexAccess;
}

DbError IndexFile::readNode(int32_t n, Node& node) {
  Block b;
  DbError rc = readBlock(n, b);
  if (rc != kOk) return rc;
  const uint16_t flags = getU16(b.data());
  const int32_t count = int16_t(getU16(b.data() + 2));
  node.inner = flags == kInnerFlag;
  if ((flags != 0 && flags != kInnerFlag) || count < 0 || count > maxKeys_ || (node.inner && count < 1))
    return kErrIndexDamaged;
  const size_t e = size_t(keySize_) + 4;
  node.ids.resize(count + (node.inner ? 1 : 0));
  node.keys.resize(size_t(count) * keySize_);
  for (int32_t i = 0; i < count; ++i) {
    node.ids[i] = getI32(b.data() + 4 + i * e);
    std::memcpy(node.keys.data() + size_t(i) * keySize_, b.data() + 4 + i * e + 4, keySize_);
  }
  if (node.inner) node.ids[count] = getI32(b.data() + 4 + count * e);
  return kOk;
}

DbError IndexFile::writeNode(int32_t n, const Node& node) {
  const int32_t count = int32_t(node.keys.size() / keySize_);
  if (count > maxKeys_) return kErrIndexDamaged;
  Block b(blockSize_, 0);
  putU16(b.data(), node.inner ? kInnerFlag : 0);
  putU16(b.data() + 2, uint16_t(count));
  const size_t e = size_t(keySize_) + 4;
  for (int32_t i = 0; i < count; ++i) {
    putI32(b.data() + 4 + i * e, node.ids[i]);
    std::memcpy(b.data() + 4 + i * e + 4, node.keys.data() + size_t(i) * keySize_, keySize_);
  }
  if (node.inner) putI32(b.data() + 4 + count * e, node.ids[count]);
  return writeBlock(n, b);
}

// ---- search ----

DbError IndexFile::search(const uint8_t* key, int32_t& record) {
  path_.clear();
  record = -1;
  int32_t b = header(ixh::kRoot);
  Node node;
  for (;;) {
    if (path_.size() >= kMaxDepth) return kErrIndexDamaged;
    DbError rc = readNode(b, node);
    if (rc != kOk) return rc;
    const int32_t n = int32_t(node.keys.size() / keySize_);
    if (node.inner) {
      int32_t pos = 0;
      if (compareKeys(key, keyAt(node, n - 1)) > 0) pos = n;
      else while (compareKeys(keyAt(node, pos), key) < 0) ++pos;
      path_.push_back({b, n, pos});
      b = node.ids[pos];
      if ((rc = checkChild(b)) != kOk) return rc;
      continue;
    }
    if (n == 0 && !path_.empty()) return kErrIndexDamaged;  // only the root leaf may be empty
    int32_t pos = 0;
    while (pos < n && compareKeys(keyAt(node, pos), key) < 0) ++pos;
    path_.push_back({b, n, pos});
    if (pos < n && compareKeys(keyAt(node, pos), key) == 0) record = node.ids[pos];
    return kOk;
  }
}

// Advances path_ within the leaf if it can. Otherwise it climbs to the deepest ancestor with a
// child right of the path, then follows first children down. After the last entry it returns
// kErrIndexAtEnd with path_ unchanged.
DbError IndexFile::nextEntry() {
  PathNode& leaf = path_.back();
  if (leaf.position < leaf.n - 1) {
    ++leaf.position;
    return kOk;
  }
  int level = int(path_.size()) - 2;
  while (level >= 0 && path_[level].position >= path_[level].n) --level;
  if (level < 0) return kErrIndexAtEnd;
  path_.resize(level + 1);
  ++path_[level].position;
  Node node;
  DbError rc = readNode(path_[level].block, node);
  if (rc != kOk) return rc;
  int32_t b = node.ids[std::min<size_t>(path_[level].position, node.ids.size() - 1)];
  for (;;) {
    if ((rc = checkChild(b)) != kOk) return rc;
    if (path_.size() >= kMaxDepth) return kErrIndexDamaged;
    if ((rc = readNode(b, node)) != kOk) return rc;
    const int32_t n = int32_t(node.keys.size() / keySize_);
    path_.push_back({b, n, 0});
    if (!node.inner) return n > 0 ? kOk : kErrIndexDamaged;
    b = node.ids[0];
  }
}

// The leaf is read into leafBuffer_, so the returned key pointer stays valid until the next call.
DbError IndexFile::entryAtPath(int32_t& record, const uint8_t*& key) {
  const PathNode& leaf = path_.back();
  DbError rc = readBlock(leaf.block, leafBuffer_);
  if (rc != kOk) return rc;
  if (leaf.position >= leaf.n) return kErrIndexDamaged;
  const uint8_t* p = leafBuffer_.data() + 4 + size_t(leaf.position) * (keySize_ + 4);
  record = getI32(p);
  key = p + 4;
  return kOk;
}

// Follows last children to a leaf and copies its last key, the largest under block; block 0 means
// the root.
DbError IndexFile::descendRightmost(int32_t block, std::vector<uint8_t>& key) {
  int32_t b = block == 0 ? header(ixh::kRoot) : block;
  Node node;
  for (size_t depth = 0;; ++depth) {
    if (b < 0 || b >= blockCount()) return kErrIndexAccess;
    if (depth >= kMaxDepth) return kErrIndexDamaged;
    DbError rc = readNode(b, node);
    if (rc != kOk) return rc;
    if (node.inner) {
      b = node.ids.back();
      continue;
    }
    const size_t n = node.keys.size() / keySize_;
    if (n == 0) return kErrIndexDamaged;
    key.assign(keyAt(node, int(n - 1)), keyAt(node, int(n - 1)) + keySize_);
    return kOk;
  }
}

// Rewrites the key bounding the chosen child at path_[level]. A last child has no key of its own:
// its largest key is also its node's, so the search goes up a level. Example: a leaf reached as
// child 1 of keys k0, k1 updates k1; reached as child 2, the grandparent is updated. Stops when
// the key already matches.
DbError IndexFile::updateSeparator(int level, const uint8_t* key) {
  for (; level >= 0; --level) {
    PathNode& p = path_[level];
    if (p.position >= p.n) continue;
    Node node;
    DbError rc = readNode(p.block, node);
    if (rc != kOk) return rc;
    if (p.position >= int32_t(node.keys.size() / keySize_)) return kErrIndexDamaged;
    uint8_t* at = node.keys.data() + size_t(p.position) * keySize_;
    if (std::memcmp(at, key, keySize_) == 0) return kOk;
    std::memcpy(at, key, keySize_);
    return writeNode(p.block, node);
  }
  return kOk;
}

// ---- insert ----

DbError IndexFile::insertEntry(const uint8_t* key, int32_t record) {
  // Inserts at the leaf position from search. A leaf that reaches maxKeys_ + 1 entries keeps
  // splitCount_ of them and moves the rest to a new right block; with maxKeys_ 21, 10 stay and 12
  // move.
  int level = int(path_.size()) - 1;
  Node node;
  DbError rc = readNode(path_[level].block, node);
  if (rc != kOk) return rc;
  const int32_t pos = std::min<int32_t>(path_[level].position, int32_t(node.ids.size()));
  node.ids.insert(node.ids.begin() + pos, record);
  node.keys.insert(node.keys.begin() + size_t(pos) * keySize_, key, key + keySize_);
  if (int32_t(node.ids.size()) <= maxKeys_) return writeNode(path_[level].block, node);

  // Split the leaf: the first splitCount entries stay, the rest move right.
  int32_t left = path_[level].block, right;
  if ((rc = allocateBlock(right)) != kOk) return rc;
  Node rightNode;
  rightNode.ids.assign(node.ids.begin() + splitCount_, node.ids.end());
  rightNode.keys.assign(node.keys.begin() + size_t(splitCount_) * keySize_, node.keys.end());
  node.ids.resize(splitCount_);
  node.keys.resize(size_t(splitCount_) * keySize_);
  std::vector<uint8_t> separator(keyAt(node, splitCount_ - 1), keyAt(node, splitCount_ - 1) + keySize_);
  if ((rc = writeNode(left, node)) != kOk || (rc = writeNode(right, rightNode)) != kOk) return rc;

  while (level > 0) {
    --level;
    Node parent;
    if ((rc = readNode(path_[level].block, parent)) != kOk) return rc;
    const int32_t at = std::min<int32_t>(path_[level].position, int32_t(parent.keys.size() / keySize_));
    // The left half's largest key goes in before the key that bounded the old child, which now
    // bounds the right half. right becomes child at + 1.
    parent.keys.insert(parent.keys.begin() + size_t(at) * keySize_, separator.begin(), separator.end());
    parent.ids.insert(parent.ids.begin() + at + 1, right);
    const int32_t n = int32_t(parent.keys.size() / keySize_);
    if (n <= maxKeys_) return writeNode(path_[level].block, parent);

    // Split the inner node: key splitCount moves up.
    left = path_[level].block;
    if ((rc = allocateBlock(right)) != kOk) return rc;
    Node upper;
    upper.inner = true;
    separator.assign(keyAt(parent, splitCount_), keyAt(parent, splitCount_) + keySize_);
    upper.ids.assign(parent.ids.begin() + splitCount_ + 1, parent.ids.end());
    upper.keys.assign(parent.keys.begin() + size_t(splitCount_ + 1) * keySize_, parent.keys.end());
    parent.ids.resize(splitCount_ + 1);
    parent.keys.resize(size_t(splitCount_) * keySize_);
    if ((rc = writeNode(left, parent)) != kOk || (rc = writeNode(right, upper)) != kOk) return rc;
  }

  // The root was split: a new root above the two halves.
  int32_t root;
  // Reached when the level-0 node split, leaf or inner; the tree gains a level.
  if ((rc = allocateBlock(root)) != kOk) return rc;
  Node top;
  top.inner = true;
  top.ids = {left, right};
  top.keys = separator;
  if ((rc = writeNode(root, top)) != kOk) return rc;
  setHeader(ixh::kRoot, root);
  return kOk;
}

// Keeps equal keys in ascending record order. A first match with a smaller record steps over
// equal-key entries until a larger record or another key appears. Reaching the end puts the
// position past the last leaf entry. Meeting r on the way means the entry already exists.
DbError IndexFile::doInsert(const uint8_t* key, int32_t r) {
  int32_t found;
  DbError rc = search(key, found);
  if (rc != kOk) return rc;
  if (found == r) return kOk;
  if (found >= 0 && found < r) {
    for (;;) {
      rc = nextEntry();
      if (rc == kErrIndexAtEnd) {
        path_.back().position = path_.back().n;
        break;
      }
      if (rc != kOk) return rc;
      int32_t record;
      const uint8_t* k;
      if ((rc = entryAtPath(record, k)) != kOk) return rc;
      if (compareKeys(k, key) != 0 || record > r) break;
      if (record == r) return kOk;
    }
  }
  return insertEntry(key, r);
}

// ---- remove ----

DbError IndexFile::removeAt() {
  // Removing the last entry of a non-root leaf first moves the next-to-last key into the
  // ancestors' separator. A sole entry empties a root leaf in place; any other such leaf is freed
  // and its parent loses that child.
  const int level = int(path_.size()) - 1;
  PathNode& leaf = path_[level];
  Node node;
  DbError rc = readNode(leaf.block, node);
  if (rc != kOk) return rc;
  const int32_t n = int32_t(node.ids.size());
  if (leaf.position >= n) return kErrIndexDamaged;
  if (n >= 2) {
    if (leaf.position == n - 1 && level > 0) {
      if ((rc = updateSeparator(level - 1, keyAt(node, n - 2))) != kOk) return rc;
    }
    node.ids.erase(node.ids.begin() + leaf.position);
    auto at = node.keys.begin() + size_t(leaf.position) * keySize_;
    node.keys.erase(at, at + keySize_);
    leaf.n = n - 1;
    return writeNode(leaf.block, node);
  }
  if (level == 0) return writeNode(leaf.block, Node{});
  if ((rc = freeBlock(leaf.block)) != kOk) return rc;
  return rebalance(level - 1);
}

// path_[level] is a node whose child at position was freed. With two or more keys, that child and
// one key go. With one key, only child q is left: at the root q becomes the root. Elsewhere q
// moves into a sibling with room, and this node is freed and removed from its parent in turn; with
// both siblings full, this node borrows splitCount_ children.
DbError IndexFile::rebalance(int level) {
  PathNode& p = path_[level];
  Node node;
  DbError rc = readNode(p.block, node);
  if (rc != kOk) return rc;
  const int32_t a = int32_t(node.keys.size() / keySize_);
  const int32_t b = p.position;
  if (b < 0 || b > a) return kErrIndexDamaged;

  if (a >= 2) {
    // Drop the freed child and its key (the key before it when it was last).
    const int32_t keyIndex = b < a ? b : a - 1;
    node.ids.erase(node.ids.begin() + b);
    node.keys.erase(node.keys.begin() + size_t(keyIndex) * keySize_,
                    node.keys.begin() + size_t(keyIndex + 1) * keySize_);
    p.n = a - 1;
    p.position = std::min(b, p.n);
    if ((rc = writeNode(p.block, node)) != kOk) return rc;
    // The node's largest key changes when its last child goes, so the ancestors take the new
    // rightmost leaf key.
    if (p.position == p.n && level > 0) {
      std::vector<uint8_t> largest;
      if ((rc = descendRightmost(p.block, largest)) != kOk) return rc;
      return updateSeparator(level - 1, largest.data());
    }
    return kOk;
  }

  const int32_t q = node.ids[1 - b];
  if ((rc = checkChild(q)) != kOk) return rc;
  if (level == 0) {
    setHeader(ixh::kRoot, q);
    return freeBlock(p.block);
  }

  // The largest key under q: P's only key when q is its first child.
  std::vector<uint8_t> qLargest;
  if (b == 1) qLargest.assign(keyAt(node, 0), keyAt(node, 0) + keySize_);
  else if ((rc = descendRightmost(q, qLargest)) != kOk) return rc;

  PathNode& g = path_[level - 1];
  const int32_t e = g.position;
  Node gNode;
  if ((rc = readNode(g.block, gNode)) != kOk) return rc;
  const int32_t gn = int32_t(gNode.keys.size() / keySize_);
  if (e < 0 || e > gn || gNode.ids[e] != p.block) return kErrIndexDamaged;

  Node left, right;
  int32_t leftBlock = 0, rightBlock = 0;
  if (e > 0) {
    leftBlock = gNode.ids[e - 1];
    if ((rc = checkChild(leftBlock)) != kOk || (rc = readNode(leftBlock, left)) != kOk) return rc;
    if (!left.inner) return kErrIndexDamaged;
  }
  if (e > 0 && int32_t(left.keys.size() / keySize_) < maxKeys_) {
    // Move q to the end of the left sibling.
    std::vector<uint8_t> leftLargest;
    if ((rc = descendRightmost(leftBlock, leftLargest)) != kOk) return rc;
    left.keys.insert(left.keys.end(), leftLargest.begin(), leftLargest.end());
    left.ids.push_back(q);
    if ((rc = writeNode(leftBlock, left)) != kOk || (rc = freeBlock(p.block)) != kOk) return rc;
    // updateSeparator edits the grandparent key at its path position, so the position points at
    // the left sibling, whose largest key is now q's.
    g.position = e - 1;
    rc = updateSeparator(level - 1, qLargest.data());
    g.position = e;
    if (rc != kOk) return rc;
    // path_ now ends at the grandparent, which then loses child e, the freed node.
    path_.resize(level);
    return rebalance(level - 1);
  }
  if (e < gn) {
    rightBlock = gNode.ids[e + 1];
    if ((rc = checkChild(rightBlock)) != kOk || (rc = readNode(rightBlock, right)) != kOk) return rc;
    if (!right.inner) return kErrIndexDamaged;
    if (int32_t(right.keys.size() / keySize_) < maxKeys_) {
      // Move q to the front of the right sibling.
      right.keys.insert(right.keys.begin(), qLargest.begin(), qLargest.end());
      right.ids.insert(right.ids.begin(), q);
      if ((rc = writeNode(rightBlock, right)) != kOk || (rc = freeBlock(p.block)) != kOk) return rc;
      path_.resize(level);
      return rebalance(level - 1);
    }
  }

  // Both neighbours are full: borrow splitCount children into P.
  const size_t ks = keySize_;
  const int32_t sc = splitCount_;
  Node mid;
  mid.inner = true;
  if (e == 0) {
    if (e >= gn) return kErrIndexDamaged;  // an only child below a non-root node
    // With maxKeys_ 21 and splitCount_ 10, the node gets q, 10 children and 10 keys from a full
    // right sibling, leaving it 11 keys and 12 children. The sibling's former key 9 becomes the
    // node's largest.
    const int32_t rn = int32_t(right.keys.size() / ks);
    if (rn <= sc) return kErrIndexDamaged;
    mid.ids.push_back(q);
    mid.ids.insert(mid.ids.end(), right.ids.begin(), right.ids.begin() + sc);
    mid.keys = qLargest;
    mid.keys.insert(mid.keys.end(), right.keys.begin(), right.keys.begin() + (sc - 1) * ks);
    std::vector<uint8_t> midLargest(right.keys.begin() + (sc - 1) * ks, right.keys.begin() + sc * ks);
    right.ids.erase(right.ids.begin(), right.ids.begin() + sc);
    right.keys.erase(right.keys.begin(), right.keys.begin() + sc * ks);
    if ((rc = writeNode(p.block, mid)) != kOk || (rc = writeNode(rightBlock, right)) != kOk) return rc;
    p.n = sc;
    return updateSeparator(level - 1, midLargest.data());
  }
  // From a full left sibling the node takes the last splitCount_ children, the last splitCount_ -
  // 1 keys and the sibling's largest key, which bounds its old last child, then q. The key just
  // before those moved becomes the sibling's largest.
  const int32_t ln = int32_t(left.keys.size() / ks);
  if (ln <= sc) return kErrIndexDamaged;
  std::vector<uint8_t> leftLargest;
  if ((rc = descendRightmost(leftBlock, leftLargest)) != kOk) return rc;
  mid.ids.assign(left.ids.end() - sc, left.ids.end());
  mid.ids.push_back(q);
  mid.keys.assign(left.keys.end() - (sc - 1) * ks, left.keys.end());
  mid.keys.insert(mid.keys.end(), leftLargest.begin(), leftLargest.end());
  std::vector<uint8_t> newLeftLargest(left.keys.end() - sc * ks, left.keys.end() - (sc - 1) * ks);
  left.ids.resize(left.ids.size() - sc);
  left.keys.resize(left.keys.size() - sc * ks);
  if ((rc = writeNode(p.block, mid)) != kOk || (rc = writeNode(leftBlock, left)) != kOk) return rc;
  p.n = sc;
  g.position = e - 1;
  rc = updateSeparator(level - 1, newLeftLargest.data());
  g.position = e;
  if (rc != kOk) return rc;
  // When P's last child went, q's largest key is P's largest now.
  return b == 1 ? updateSeparator(level - 1, qLargest.data()) : kOk;
}

// search finds the first entry with key. Since equal keys keep ascending records, a record above r
// before r is met means the entry is absent.
DbError IndexFile::doRemove(const uint8_t* key, int32_t r) {
  int32_t found;
  DbError rc = search(key, found);
  if (rc != kOk) return rc;
  if (found < 0 || found > r) return kErrIndexEntryMissing;
  while (found < r) {
    rc = nextEntry();
    if (rc == kErrIndexAtEnd) return kErrIndexEntryMissing;
    if (rc != kOk) return rc;
    const uint8_t* k;
    if ((rc = entryAtPath(found, k)) != kOk) return rc;
    if (compareKeys(k, key) != 0 || found > r) return kErrIndexEntryMissing;
  }
  return removeAt();
}

// ---- public operations ----

DbError IndexFile::insert(const uint8_t* key, int32_t record, bool normalise) {
  uint8_t buffer[kMaxKeySize];
  return inAccess([&] { return doInsert(normalise ? normaliseKey(key, buffer) : key, record); });
}

DbError IndexFile::remove(const uint8_t* key, int32_t record, bool normalise) {
  uint8_t buffer[kMaxKeySize];
  return inAccess([&] { return doRemove(normalise ? normaliseKey(key, buffer) : key, record); });
}

// Equal raw keys, or keys normalised into both buffers to the same bytes, take no lock and change
// nothing. The outer inAccess holds one lock across remove and insert, which nest with normalise
// false because the keys are already normalised.
DbError IndexFile::update(const uint8_t* oldRawKey, const uint8_t* newRawKey, int32_t record) {
  if (!slotValid_) return kErrIndexDamaged;
  if (std::memcmp(oldRawKey, newRawKey, keySize_) == 0) return kOk;
  uint8_t oldBuffer[kMaxKeySize], newBuffer[kMaxKeySize];
  const uint8_t* oldKey = normaliseKey(oldRawKey, oldBuffer);
  const uint8_t* newKey = normaliseKey(newRawKey, newBuffer);
  if (oldKey != oldRawKey && newKey != newRawKey && std::memcmp(oldKey, newKey, keySize_) == 0) return kOk;
  return inAccess([&] {
    DbError rc = remove(oldKey, record, false);
    // Only a missing old entry may pass: any other failure leaves the tree unsure.
    if (rc != kOk && rc != kErrIndexEntryMissing) return rc;
    return insert(newKey, record, false);
  });
}

}  // namespace recordstore
