#include "recordstore/memo_store.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "recordstore/data_file.h"
#include "recordstore/locks.h"

namespace recordstore {

using platform::FileCause;

namespace {

// Lock positions are 32-bit, so no block may start beyond this one.
constexpr int32_t kMaxBlock = INT32_MAX / kMemoBlockSize;

constexpr int kFreeCountAt = 20;
constexpr int kFirstFreeAt = 24;

int32_t at(int32_t block) { return block * kMemoBlockSize; }

// A short read is damage (-59); other failures of the file layer keep their code.
DbError readAt(CipherFile& file, int64_t position, uint8_t* buffer, size_t n) {
  FileCause c = file.seek(position);
  size_t got = 0;
  if (c == FileCause::None) c = file.read(buffer, n, &got);
  if (c != FileCause::None) return fileErrorCode(c);
  return got == n ? kOk : kErrMemoAccess;
}

DbError writeTo(CipherFile& file, int64_t position, const uint8_t* buffer, size_t n) {
  FileCause c = file.seek(position);
  if (c == FileCause::None) c = file.write(buffer, n);
  return fileErrorCode(c);
}

bool usedInChain(const uint8_t* head) {
  const int32_t used = getI32(head + 8);
  return used >= 1 && used <= kMemoBlockData;
}

}  // namespace

DbError MemoStore::read(int32_t first, std::string& out) {
  out.clear();
  if (first == 0) return kOk;
  if (!file_ || !file_->isOpen() || first < 0) return kErrMemoAccess;
  int64_t length = 0;
  if (FileCause c = file_->length(&length); c != FileCause::None) return fileErrorCode(c);
  // A chain can hold each block of the file at most once; more steps mean a loop.
  const int64_t blocksInFile = length / kMemoBlockSize;
  int64_t steps = 0;
  LockSet locks;
  // Also when memory runs out while the value grows.
  AtScopeExit release([&] { unlockSet(*file_, locks); });
  DbError rc = kOk;
  uint8_t block[kMemoBlockSize];
  for (int32_t b = first; b > 0;) {
    if (b > kMaxBlock || ++steps > blocksInFile) {
      rc = kErrMemoAccess;
      break;
    }
    if ((rc = lockHandOver(*file_, at(b), locks))) break;
    memoryCheckpoint("memo read");
    if ((rc = readAt(*file_, at(b), block, sizeof block))) break;
    if (!usedInChain(block)) {
      rc = kErrMemoAccess;
      break;
    }
    out.append(reinterpret_cast<const char*>(block) + kMemoBlockHead, size_t(getI32(block + 8)));
    b = getI32(block + 4);
  }
  return rc;
}

DbError MemoStore::write(const void* data, int64_t length, int32_t oldFirst, int32_t& newFirst) {
  newFirst = 0;
  if (!file_ || !file_->isOpen()) return kErrMemoAccess;
  CipherFile& file = *file_;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);

  uint8_t header[kMemoHeaderSize] = {};
  bool headerHeld = false, headerRead = false, headerChanged = false;
  LockSet locks;
  // Every lock is given back however the write ends, running out of memory
  // included.
  AtScopeExit release([&] {
    if (headerHeld) lockRange(file, 0, false);
    unlockSet(file, locks);
  });
  std::unordered_set<int32_t> seen;  // blocks this write has passed, against loops
  uint8_t buffer[kMemoBlockSize] = {};
  int32_t previous = 0;
  int32_t b = oldFirst;
  DbError rc = kOk;

  auto blockCount = [&] { return getI32(header + kMemoBlockCountAt); };
  auto freeCount = [&] { return getI32(header + kFreeCountAt); };
  auto firstFree = [&] { return getI32(header + kFirstFreeAt); };
  auto set = [&](int offset, int32_t v) {
    putI32(header + offset, v);
    headerChanged = true;
  };
  auto takeHeader = [&]() -> DbError {
    if (headerRead) return kOk;
    if (!headerHeld) {
      if (DbError e = lockRange(file, 0, true)) return e;
      headerHeld = true;
    }
    if (DbError e = readAt(file, 0, header, sizeof header)) return e;
    const int32_t blocks = blockCount(), free = freeCount(), head = firstFree();
    // A free list whose head is 0 would hand out block 0, the header itself.
    if (blocks < 1 || blocks - 1 > kMaxBlock || free < 0 || free >= blocks || head < 0 || head >= blocks ||
        (free > 0 && head == 0))
      return kErrMemoAccess;
    headerRead = true;
    return kOk;
  };
  // Reads the 12-byte head of a block.
  auto readHead = [&](int32_t block, uint8_t* head) { return readAt(file, at(block), head, kMemoBlockHead); };

  // 1. The value, one block per pass: the old chain first, then free blocks,
  // then new blocks at the end of the file.
  int64_t done = 0;
  while (done < length) {
    int32_t q;
    const bool fromOld = b != 0;
    if (fromOld) {
      q = b;
      if (q < 0 || q > kMaxBlock) {
        rc = kErrMemoAccess;
        break;
      }
    } else {
      if ((rc = takeHeader())) break;
      if (freeCount() > 0) {
        q = firstFree();
        uint8_t head[kMemoBlockHead];
        if ((rc = readHead(q, head))) break;
        const int32_t next = getI32(head + 4);
        // A block in use on the free list, or a list that ends too soon or
        // points outside the file, is damage.
        if (getI32(head + 8) != 0 || next < 0 || next >= blockCount() || (freeCount() > 1 && next == 0)) {
          rc = kErrMemoAccess;
          break;
        }
        set(kFirstFreeAt, next);
        set(kFreeCountAt, freeCount() - 1);
      } else {
        q = blockCount();
        if (q > kMaxBlock) {
          rc = kErrMemoAccess;
          break;
        }
        set(kMemoBlockCountAt, q + 1);
      }
    }
    if (!seen.insert(q).second) {
      rc = kErrMemoAccess;
      break;
    }
    if (newFirst == 0) newFirst = q;
    if ((rc = lockIntoSet(file, at(q), locks))) break;
    if (fromOld) {
      uint8_t head[kMemoBlockHead];
      if ((rc = readHead(q, head))) break;
      if (!usedInChain(head)) {
        rc = kErrMemoAccess;
        break;
      }
      b = std::max(0, getI32(head + 4));
    }
    if (previous != 0) {
      putI32(buffer + 4, q);
      if ((rc = writeTo(file, at(previous), buffer, sizeof buffer))) break;
      unlockFromSet(file, at(previous), locks);
    }
    const int32_t count = int32_t(std::min<int64_t>(length - done, kMemoBlockData));
    std::memset(buffer, 0, sizeof buffer);
    if (bytes) std::memcpy(buffer + kMemoBlockHead, bytes + done, size_t(count));
    putI32(buffer, previous);
    putI32(buffer + 8, count);
    done += count;
    previous = q;
  }
  if (rc == kOk && previous != 0) rc = writeTo(file, at(previous), buffer, sizeof buffer);

  // 2. What is left of the old chain joins the head of the free list.
  bool lastBlockFreed = false;
  if (rc == kOk && b != 0 && (rc = takeHeader()) == kOk) {
    std::memset(buffer, 0, sizeof buffer);
    unlockSet(file, locks);
    const int32_t oldHead = freeCount() > 0 ? firstFree() : 0;
    int32_t freed = 0;
    for (int32_t q = b;;) {
      if (q <= 0 || q >= blockCount() || !seen.insert(q).second) {
        rc = kErrMemoAccess;
        break;
      }
      if (q == blockCount() - 1) lastBlockFreed = true;
      if ((rc = lockHandOver(file, at(q), locks))) break;
      if ((rc = readHead(q, buffer))) break;
      if (!usedInChain(buffer)) {
        rc = kErrMemoAccess;
        break;
      }
      const int32_t next = getI32(buffer + 4);
      putI32(buffer + 8, 0);
      if (freed == 0) putI32(buffer, 0);
      ++freed;
      const bool last = next <= 0;
      if (last) {
        putI32(buffer + 4, oldHead);
        if (oldHead != 0) {
          uint8_t head[kMemoBlockHead];
          if ((rc = lockIntoSet(file, at(oldHead), locks))) break;
          if ((rc = readHead(oldHead, head))) break;
          putI32(head, q);
          if ((rc = writeTo(file, at(oldHead), head, sizeof head))) break;
          unlockFromSet(file, at(oldHead), locks);
        }
      }
      if ((rc = writeTo(file, at(q), buffer, sizeof buffer))) break;
      if (last) break;
      q = next;
    }
    if (rc == kOk) {
      set(kFreeCountAt, freeCount() + freed);
      set(kFirstFreeAt, b);
    }
    unlockSet(file, locks);
  }

  // 3. Free blocks at the end of the file are cut off.
  if (rc == kOk && lastBlockFreed) {
    int32_t j = blockCount() - 1;
    for (; j >= 1; --j) {
      uint8_t head[kMemoBlockHead];
      if ((rc = lockHandOver(file, at(j), locks))) break;
      if ((rc = readHead(j, head))) break;
      if (getI32(head + 8) > 0) break;
      const int32_t prev = getI32(head), next = getI32(head + 4);
      if (getI32(head + 8) < 0 || prev < 0 || prev >= blockCount() || next < 0 || next >= blockCount()) {
        rc = kErrMemoAccess;
        break;
      }
      const bool wasHead = j == firstFree();
      if (wasHead) {
        set(kFirstFreeAt, next);
      } else if (prev != 0) {
        uint8_t other[kMemoBlockHead];
        if ((rc = readHead(prev, other))) break;
        putI32(other + 4, next);
        if ((rc = writeTo(file, at(prev), other, sizeof other))) break;
      }
      if (next != 0) {
        uint8_t other[kMemoBlockHead];
        if ((rc = readHead(next, other))) break;
        putI32(other, wasHead ? 0 : prev);
        if ((rc = writeTo(file, at(next), other, sizeof other))) break;
      }
      if (freeCount() > 0) set(kFreeCountAt, freeCount() - 1);
    }
    unlockSet(file, locks);
    if (j + 1 != blockCount()) {
      set(kMemoBlockCountAt, j + 1);
      DbError c = fileErrorCode(file.setLength(int64_t(j + 1) * kMemoBlockSize));
      if (rc == kOk) rc = c;
    }
  }

  // The header follows every block taken, freed or cut, even after a later
  // failure: blocks may leak then, but none is handed out twice.
  if (headerRead && headerChanged) {
    DbError w = writeTo(file, 0, header, sizeof header);
    if (rc == kOk) rc = w;
  }
  if (rc != kOk) newFirst = 0;
  return rc;
}

DbError MemoStore::writeNewChains(const std::vector<const std::string*>& values, int32_t first,
                                  std::vector<int32_t>& firsts, int32_t& next, std::vector<uint8_t>* scratch) {
  firsts.assign(values.size(), 0);
  next = first;
  if (!file_ || !file_->isOpen() || first < 1) return kErrMemoAccess;
  int64_t needed = 0;
  for (const std::string* v : values) needed += (int64_t(v->size()) + kMemoBlockData - 1) / kMemoBlockData;
  if (int64_t(first) + needed - 1 > kMaxBlock) return kErrMemoAccess;
  // The blocks in pieces of a few megabytes, each written as it is full.
  constexpr int64_t kPieceBlocks = 8192;
  std::vector<uint8_t> own;
  std::vector<uint8_t>& piece = scratch ? *scratch : own;
  piece.resize(size_t(std::min<int64_t>(needed, kPieceBlocks)) * kMemoBlockSize);
  size_t filled = 0;           // bytes of `piece` in use
  int64_t pieceStart = first;  // first block in `piece`
  int32_t block = first;
  const auto flush = [&]() -> DbError {
    DbError e = writeTo(*file_, pieceStart * kMemoBlockSize, piece.data(), filled);
    pieceStart += int64_t(filled) / kMemoBlockSize;
    filled = 0;
    return e;
  };
  DbError rc = kOk;
  for (size_t k = 0; k < values.size() && rc == kOk; ++k) {
    const std::string& v = *values[k];
    const int64_t chain = (int64_t(v.size()) + kMemoBlockData - 1) / kMemoBlockData;
    if (chain == 0) continue;
    firsts[k] = block;
    for (int64_t c = 0; c < chain; ++c, ++block) {
      uint8_t* b = piece.data() + filled;
      filled += kMemoBlockSize;
      const int64_t done = c * kMemoBlockData;
      const int32_t used = int32_t(std::min<int64_t>(kMemoBlockData, int64_t(v.size()) - done));
      putI32(b, c == 0 ? 0 : block - 1);
      putI32(b + 4, c + 1 < chain ? block + 1 : 0);
      putI32(b + 8, used);
      std::memcpy(b + kMemoBlockHead, v.data() + done, size_t(used));
      std::memset(b + kMemoBlockHead + used, 0, size_t(kMemoBlockData - used));
      if (filled == piece.size() && (rc = flush()) != kOk) break;
    }
  }
  if (rc == kOk && filled > 0) rc = flush();
  if (rc != kOk) firsts.assign(firsts.size(), 0);
  next = block;
  return rc;
}

}  // namespace recordstore
