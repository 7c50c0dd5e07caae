// The memo store: values of variable length (memo texts and byte arrays)
// kept as chains of 512-byte blocks in a database's memo file, with a free
// list of blocks given back by shorter values.
//
// Block 0 is the header (magic, version, creation time, block count, free
// count, first free block). Every other block holds the previous and next
// block of its chain (or of the free list), the count of data bytes in use
// (1..500 in a value's chain, 0 when free) and 500 data bytes.
//
// A store never trusts the file: a chain that loops, a block number past the
// end, a used-byte count outside 1..500, or a header whose free list makes
// no sense gives kErrMemoAccess (-59) instead of a loop, an overrun or a
// write over the header.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/db_error.h"

namespace recordstore {

constexpr int kMemoBlockData = 500;
constexpr int kMemoBlockHead = 12;

// What a run of memo writes changed, so that it can be undone byte for
// byte: the file's length when it began and the stored (enciphered) bytes
// of every block of that length before its first change.
class MemoJournal {
 public:
  // Notes the file's length; 0 or a file failure code.
  DbError start(CipherFile& file);
  bool started() const { return length_ >= 0; }
  // Keeps the blocks that bytes [position, position + n) lie in, those not
  // kept yet, before they are written or cut off. 0 or a code; may throw
  // std::bad_alloc.
  DbError keep(CipherFile& file, int64_t position, int64_t n);
  // Writes every kept block back and gives the file its old length (under
  // the header's lock, waited for as a count read would). Allocates nothing.
  DbError restore(CipherFile& file);

 private:
  int64_t length_ = -1;
  std::map<int64_t, std::string> blocks_;  // by block number
};

class MemoStore {
 public:
  // Works on the file for one operation; does not own it. A null or closed
  // file makes every operation give kErrMemoAccess. With a journal, every
  // block the operation changes is kept in it first.
  explicit MemoStore(CipherFile* file, MemoJournal* journal = nullptr) : file_(file), journal_(journal) {}

  // Replaces `out` with the value whose chain starts at `first` (0: the
  // empty value, without touching the file). Locks each block hand over
  // hand while reading it. On failure `out` holds what was gathered so far.
  DbError read(int32_t first, std::string& out);

  // Writes `length` bytes (zeros when data is null) as a chain, reusing the
  // chain at `oldFirst` (0: none), taking free blocks before appending, and
  // freeing what is left of the old chain (cutting free blocks off the end of
  // the file when the last block was freed). newFirst is the chain's first
  // block, 0 for a length of 0 or below; the caller stores it in the record.
  DbError write(const void* data, int64_t length, int32_t oldFirst, int32_t& newFirst);

  // Writes the values as new chains after the last block, all in one write,
  // for new records nothing refers to yet (so no block lock is needed); the
  // header's block count grows once, after the blocks. Done only when the
  // free list is empty: *appended is false (and nothing written) otherwise.
  // firsts gets each value's first block (0 for an empty value). On failure
  // the file's length is put back; the header was not touched. `scratch`,
  // when given, is the buffer the blocks are gathered in (kept by a caller
  // that appends batch after batch).
  DbError appendChains(const std::vector<const std::string*>& values, std::vector<int32_t>& firsts, bool* appended,
                       std::vector<uint8_t>* scratch = nullptr);

 private:
  // Seeks and writes, keeping what is overwritten in the journal first.
  DbError writeAt(int64_t position, const uint8_t* buffer, size_t n);
  DbError setLength(int64_t length);

  CipherFile* file_;
  MemoJournal* journal_;
};

}  // namespace recordstore
