// The memo store: values of variable length (memo texts and byte arrays)
// kept as chains of 512-byte blocks in a database's memo file, with a free
// list of blocks given back by shorter values (which banks written elsewhere
// may hold; these programs only append).
//
// Block 0 is the header (magic, version, creation time, block count, free
// count, first free block). Every other block holds the previous and next
// block of its chain (or of the free list), the count of data bytes in use
// (1..500 in a value's chain, 0 when free) and 500 data bytes.
//
// A store never trusts the file: a chain that loops, a block number past the
// end or a used-byte count outside 1..500 gives kErrMemoAccess (-59)
// instead of a loop or an overrun.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/db_error.h"

namespace recordstore {

constexpr int kMemoBlockData = 500;
constexpr int kMemoBlockHead = 12;
// Where the header keeps the block count (blocks in the store, block 0
// included).
constexpr int kMemoBlockCountAt = 16;

class MemoStore {
 public:
  // Works on the file for one operation; does not own it. A null or closed
  // file makes every operation give kErrMemoAccess.
  explicit MemoStore(CipherFile* file) : file_(file) {}

  // Replaces `out` with the value whose chain starts at `first` (0: the
  // empty value, without touching the file). Locks each block hand over
  // hand while reading it. On failure `out` holds what was gathered so far.
  DbError read(int32_t first, std::string& out);

  // Writes the values as chains of new blocks from block `first` on, a few
  // megabytes per write, taking no lock and leaving the header alone: for
  // an appender, past the counted blocks (locks.h). firsts gets each
  // value's first block (0 for an empty value), `next` the block after the
  // last one written. `scratch`, when given, is the buffer the blocks are
  // gathered in (kept by a caller that appends batch after batch).
  DbError writeNewChains(const std::vector<const std::string*>& values, int32_t first, std::vector<int32_t>& firsts,
                         int32_t& next, std::vector<uint8_t>* scratch = nullptr);

 private:
  CipherFile* file_;
};

}  // namespace recordstore
