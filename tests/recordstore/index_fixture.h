// Test helpers for index files: a fresh index file on disk, opened as the
// record store opens it, and a reader that walks the whole tree and checks it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "recordstore/index_file.h"

namespace recordstore::testing {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, int offset, int32_t v) { putI32(b.data() + offset, v); }
inline int32_t get32(const Bytes& b, size_t offset) { return getI32(b.data() + offset); }

struct KeyField {
  std::string name;
  int32_t type;  // a field type, or -width for text
};

// The bytes of an empty index file: header block and an empty root leaf.
inline Bytes emptyIndexBytes(int32_t blockSize, const std::vector<KeyField>& fields, int32_t mode = 0,
                             int32_t flags = 0, int32_t version = kFileVersion) {
  Bytes b(size_t(blockSize) * 2, 0);
  std::memcpy(b.data(), kIndexMagic, 4);
  put32(b, ixh::kVersion, version);
  put32(b, ixh::kConversionMode, mode);
  put32(b, ixh::kKeyFlags, flags);
  put32(b, ixh::kBlockCount, 2);
  put32(b, ixh::kRoot, 1);
  put32(b, ixh::kBlockSize, blockSize);
  int32_t keySize = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::memcpy(b.data() + ixh::kKeyFieldNames + i * ixh::kKeyFieldNameSize, fields[i].name.data(),
                fields[i].name.size());
    put32(b, ixh::kKeyFieldTypes + 4 * int(i), fields[i].type);
    keySize += keyPartSize(fields[i].type);
  }
  put32(b, ixh::kKeySize, keySize);
  put32(b, ixh::kKeyFieldCount, int32_t(fields.size()));
  return b;
}

// The slot an open database keeps for such a file (field numbers in order).
inline IndexSlot slotOf(int32_t blockSize, const std::vector<KeyField>& fields, int32_t mode = 0,
                        int32_t flags = 0) {
  IndexSlot s;
  s.conversionMode = mode;
  s.keyFlags = flags;
  s.blockSize = blockSize;
  s.keyFieldCount = int32_t(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    s.fieldNumbers[i] = int32_t(i);
    s.keyFieldTypes[i] = fields[i].type;
    s.keySize += keyPartSize(fields[i].type);
  }
  s.maxKeysPerBlock = (blockSize - 8) / (s.keySize + 4);
  s.splitCount = s.maxKeysPerBlock / 2;
  return s;
}

// A temporary index file opened read/write, removed at the end.
class IndexFileOnDisk {
 public:
  explicit IndexFileOnDisk(const Bytes& content) {
    path_ = platform::write_temp_file(".ENX", std::string_view(reinterpret_cast<const char*>(content.data()),
                                                               content.size()))
                .value_or("");
    EXPECT_FALSE(path_.empty());
    platform::SharedFile::OpenFlags flags;
    flags.access = platform::FileAccess::ReadWrite;
    EXPECT_EQ(file_.open(path_, flags), platform::FileCause::None);
  }
  ~IndexFileOnDisk() {
    file_.close();
    std::remove(path_.c_str());
  }
  CipherFile& file() { return file_; }
  const std::string& path() const { return path_; }
  Bytes bytes() const {
    std::string s = platform::read_file(path_).value_or("");
    return Bytes(s.begin(), s.end());
  }
  void write(const Bytes& content) {
    platform::write_file(path_, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

 private:
  std::string path_;
  CipherFile file_;
};

struct Entry {
  Bytes key;
  int32_t record;
};

// Walks the tree in the file bytes and checks what every operation must leave
// behind: file length = block count x block size; every block in the tree or
// on the free list, once; the free list as long as the free count; entry
// counts within bounds; leaves all at one depth; entries ascending by (key,
// record); each separator the largest key of its subtree; bytes after the
// entries zero. Adds a failure and returns nullopt when a check fails.
inline std::optional<std::vector<Entry>> checkTree(const Bytes& file, const IndexSlot& slot) {
  const int32_t bs = slot.blockSize, ks = slot.keySize, e = ks + 4;
  if (file.size() < size_t(bs)) { ADD_FAILURE() << "file shorter than the header block"; return std::nullopt; }
  const int32_t count = get32(file, ixh::kBlockCount), freeCount = get32(file, ixh::kFreeCount),
                root = get32(file, ixh::kRoot);
  if (int64_t(file.size()) != int64_t(count) * bs) {
    ADD_FAILURE() << "file length " << file.size() << " for " << count << " blocks";
    return std::nullopt;
  }
  std::vector<int> owner(count, 0);  // 1 tree, 2 free
  auto block = [&](int32_t n) { return file.data() + size_t(n) * bs; };
  std::vector<Entry> entries;
  int leafDepth = -1;
  bool ok = true;
  auto fail = [&](const std::string& why, int32_t n) {
    if (ok) ADD_FAILURE() << why << " (block " << n << ")";
    ok = false;
  };
  // Returns the largest key of the subtree, empty when it has none.
  std::function<Bytes(int32_t, int)> walk = [&](int32_t n, int depth) -> Bytes {
    if (!ok) return {};
    if (n < 1 || n >= count || owner[n] != 0) { fail("bad or repeated child", n); return {}; }
    owner[n] = 1;
    const uint8_t* b = block(n);
    const int flags = b[0] | b[1] << 8, k = int16_t(b[2] | b[3] << 8);
    if (k < 0 || k > slot.maxKeysPerBlock) { fail("entry count out of bounds", n); return {}; }
    if (k == 0 && (flags != 0 || n != root)) { fail("empty block below the root", n); return {}; }
    const size_t used = 4 + size_t(k) * e + (flags == 1 ? 4 : 0);
    for (size_t i = used; i < size_t(bs); ++i)
      if (b[i] != 0) { fail("bytes after the entries", n); return {}; }
    if (flags == 0) {
      if (leafDepth >= 0 && depth != leafDepth) fail("leaves at different depths", n);
      leafDepth = depth;
      for (int i = 0; i < k; ++i) {
        Entry en{Bytes(b + 4 + i * e + 4, b + 4 + i * e + 4 + ks), getI32(b + 4 + i * e)};
        if (!entries.empty()) {
          int c = compareIndexKeys(entries.back().key.data(), en.key.data(), slot);
          if (c > 0 || (c == 0 && entries.back().record >= en.record)) fail("entries out of order", n);
        }
        entries.push_back(std::move(en));
      }
      return k ? Bytes(b + 4 + (k - 1) * e + 4, b + 4 + (k - 1) * e + 4 + ks) : Bytes{};
    }
    if (flags != 1) { fail("bad flags", n); return {}; }
    Bytes largest;
    for (int i = 0; i <= k; ++i) {
      largest = walk(getI32(b + 4 + i * e), depth + 1);
      if (i < k && largest != Bytes(b + 4 + i * e + 4, b + 4 + i * e + 4 + ks)) fail("separator is not the largest key", n);
    }
    return largest;
  };
  walk(root, 0);
  int32_t freeSeen = 0;
  for (int32_t f = get32(file, ixh::kFirstFree); ok && f != 0; f = get32(Bytes(block(f), block(f) + bs), 8)) {
    if (f < 1 || f >= count || owner[f] != 0) { fail("bad free list link", f); break; }
    if (block(f)[0] != 2) fail("free list block not marked free", f);
    owner[f] = 2;
    ++freeSeen;
  }
  if (ok && freeSeen != freeCount) fail("free list length differs from the free count", freeSeen);
  for (int32_t n = 1; ok && n < count; ++n)
    if (owner[n] == 0) fail("block neither in the tree nor free", n);
  if (!ok) return std::nullopt;
  return entries;
}

// A tree to lay out by hand: a leaf of integer keys (each entry's record is
// its key) or an inner node over children. Keys are an Int field followed by
// zero text, so that large keys need few entries.
struct TreeSpec {
  std::vector<int32_t> keys;
  std::vector<TreeSpec> children;
};

inline const std::vector<KeyField> kIntKeyFields = {{"n", 3}, {"pad", -76}};

inline Bytes intKey(int32_t k) {
  Bytes key(80, 0);
  putI32(key.data(), k);
  return key;
}

// An index file holding the tree (blocks numbered depth first from 1, the
// root first), then `freeBlocks` free blocks chained in order.
inline Bytes buildIndex(const TreeSpec& root, int32_t freeBlocks = 0, int32_t blockSize = 512) {
  Bytes file = emptyIndexBytes(blockSize, kIntKeyFields);
  file.resize(blockSize);
  const int e = 84;
  std::function<int32_t(const TreeSpec&, int32_t&)> lay = [&](const TreeSpec& t, int32_t& largest) -> int32_t {
    const int32_t n = int32_t(file.size() / blockSize);
    file.resize(file.size() + blockSize, 0);
    if (t.children.empty()) {
      file[size_t(n) * blockSize + 2] = uint8_t(t.keys.size());
      for (size_t i = 0; i < t.keys.size(); ++i) {
        putI32(file.data() + size_t(n) * blockSize + 4 + i * e, t.keys[i]);
        putI32(file.data() + size_t(n) * blockSize + 8 + i * e, t.keys[i]);
      }
      largest = t.keys.empty() ? 0 : t.keys.back();
      return n;
    }
    file[size_t(n) * blockSize] = 1;
    file[size_t(n) * blockSize + 2] = uint8_t(t.children.size() - 1);
    for (size_t i = 0; i < t.children.size(); ++i) {
      int32_t child = lay(t.children[i], largest);
      putI32(file.data() + size_t(n) * blockSize + 4 + i * e, child);
      if (i + 1 < t.children.size()) putI32(file.data() + size_t(n) * blockSize + 8 + i * e, largest);
    }
    return n;
  };
  int32_t largest;
  lay(root, largest);
  int32_t count = int32_t(file.size() / blockSize);
  for (int32_t f = 0; f < freeBlocks; ++f) {
    file.resize(file.size() + blockSize, 0);
    uint8_t* b = file.data() + size_t(count + f) * blockSize;
    b[0] = 2;
    putI32(b + 4, f == 0 ? 0 : count + f - 1);
    putI32(b + 8, f + 1 < freeBlocks ? count + f + 1 : 0);
  }
  put32(file, ixh::kBlockCount, count + freeBlocks);
  put32(file, ixh::kFreeCount, freeBlocks);
  put32(file, ixh::kFirstFree, freeBlocks ? count : 0);
  return file;
}

inline TreeSpec leaf(std::vector<int32_t> keys) { return TreeSpec{std::move(keys), {}}; }
inline TreeSpec inner(std::vector<TreeSpec> children) { return TreeSpec{{}, std::move(children)}; }

// Leaves of `per` keys each, counting keys up from `first`.
inline std::vector<TreeSpec> leaves(int count, int per, int32_t& next) {
  std::vector<TreeSpec> out;
  for (int i = 0; i < count; ++i) {
    std::vector<int32_t> keys;
    for (int k = 0; k < per; ++k) keys.push_back(next++);
    out.push_back(leaf(keys));
  }
  return out;
}

inline std::vector<int32_t> recordsOf(const std::vector<Entry>& entries) {
  std::vector<int32_t> out;
  for (const Entry& e : entries) out.push_back(e.record);
  return out;
}

}  // namespace recordstore::testing
