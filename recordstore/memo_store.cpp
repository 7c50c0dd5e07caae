/*
 * Stores memo values as chains of fixed-size blocks in the memo file, block b at byte b times
 * kMemoBlockSize. A block's head holds the previous block at offset 0, the next block at 4 and the
 * used byte count at 8; the data follows at kMemoBlockHead. Block number 0 stands for no value and
 * for the end of a chain. read follows the next links under hand-over-hand locks. writeNewChains
 * lays out new chains back to back from a given block and reports each value's first block and the
 * block after the last one laid out.
 */
#include "recordstore/memo_store.h"

#include <algorithm>
#include <cstring>

#include "recordstore/data_file.h"
#include "recordstore/locks.h"

namespace recordstore {

using platform::FileCause;

namespace {

// Lock positions are 32-bit, so no block may start beyond this one.
constexpr int32_t kMaxBlock = INT32_MAX / kMemoBlockSize;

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
  // A used count of 0, or one larger than the data area, marks a block that is not part of a
  // chain.
  return used >= 1 && used <= kMemoBlockData;
}

}  // namespace

DbError MemoStore::read(int32_t first, std::string& out) {
  out.clear();
  // An empty value needs no lock and no file access.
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
    // Checking kMaxBlock before at(b) keeps the multiplication from overflowing.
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
    // The next link; 0 ends the loop.
    b = getI32(block + 4);
  }
  return rc;
}

DbError MemoStore::writeNewChains(const std::vector<const std::string*>& values, int32_t first,
                                  std::vector<int32_t>& firsts, int32_t& next, std::vector<uint8_t>* scratch) {
  firsts.assign(values.size(), 0);
  next = first;
  if (!file_ || !file_->isOpen() || first < 1) return kErrMemoAccess;
  int64_t needed = 0;
  // Each value needs its size divided by kMemoBlockData, rounded up; an empty value needs no block
  // and keeps a first block of 0.
  for (const std::string* v : values) needed += (int64_t(v->size()) + kMemoBlockData - 1) / kMemoBlockData;
  if (int64_t(first) + needed - 1 > kMaxBlock) return kErrMemoAccess;
  // The blocks in pieces of a few megabytes, each written as it is full.
  constexpr int64_t kPieceBlocks = 8192;
  std::vector<uint8_t> own;
  // A caller's scratch buffer lets one allocation serve many calls.
  std::vector<uint8_t>& piece = scratch ? *scratch : own;
  piece.resize(size_t(std::min<int64_t>(needed, kPieceBlocks)) * kMemoBlockSize);
  size_t filled = 0;           // bytes of `piece` in use
  int64_t pieceStart = first;  // first block in `piece`
  int32_t block = first;
  const auto flush = [&]() -> DbError {
    DbError e = writeTo(*file_, pieceStart * kMemoBlockSize, piece.data(), filled);
    // pieceStart moves past the written blocks even when the write failed.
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
      // The blocks of a chain are consecutive. For example, a value needing three blocks from
      // block 5 links 5 to 6 to 7: block 5 has previous 0, and block 7 has next 0 and holds the
      // remaining bytes.
      putI32(b, c == 0 ? 0 : block - 1);
      putI32(b + 4, c + 1 < chain ? block + 1 : 0);
      putI32(b + 8, used);
      std::memcpy(b + kMemoBlockHead, v.data() + done, size_t(used));
      // Zeroing the rest keeps earlier contents of a reused piece out of the file.
      std::memset(b + kMemoBlockHead + used, 0, size_t(kMemoBlockData - used));
      if (filled == piece.size() && (rc = flush()) != kOk) break;
    }
  }
  if (rc == kOk && filled > 0) rc = flush();
  // After a failure, every first block is 0, but next still names the block after the last one
  // laid out.
  if (rc != kOk) firsts.assign(firsts.size(), 0);
  next = block;
  return rc;
}

}  // namespace recordstore
