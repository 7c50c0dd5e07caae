// Opens and byte-range locks under the retry rule: a sharing or lock
// violation is tried again after a short pause only while the process-wide
// time-out runs (0 by default: no retry at all).
//
// THE EXAM-BANK LOCK PROTOCOL (the one place it is written down)
//
// Parties. Readers open a bank read-only: examclient (its start-up test and
// every draw) and bankeditor's import. Writers open it read/write: the
// export, appends (RecordAppender), fillexambank's new bank and setting a
// password. The locks are open-file-description locks
// (platform::SharedFile): a read-only file takes shared (S) locks, a
// read/write one exclusive (X) locks, so readers never exclude readers. No
// lock call blocks; a refused one is tried again 20-39 ms later while the
// wait runs ("waits": about 2 s, kCountLockWait). Nobody holds a lock while
// it pauses for another, with these exceptions: an open keeps the data
// file's header lock while it takes the memo file's, which only a writer's
// hold of the memo header (a read and a cut, or one 4-byte write) can
// delay, and while it takes each index file's, which only an index
// operation holds; a writer keeps the writer's lock from begin() to
// commit(), which only another writer's begin() waits for; and a waiting
// writer keeps the writer's turn, which only reads that begin wait for.
//
// The writer's turn. Readers' shared locks, taken back to back, would leave
// a writer's exclusive lock no moment free. So a writer whose lock is
// refused takes the turn byte (one try at each pause, never waited for:
// when another writer has it, it goes on without) and keeps it until it has
// its lock or gives up. An open, and a count read that begins (its
// database holding no lock of the bank), first look whether another party
// holds the turn (one query; no lock taken, so readers never meet each
// other there) and while it does wait as for a lock, holding nothing.
// Reads under way finish, and the writer gets in at its next try. Who
// waits for whom: new reads and other writers' opens for the turn's
// holder; the holder for reads under way and other writers' brief holds,
// none of which waits for anything it holds. Writers wait for the turn
// with the writer's lock held (an append's count read), so the turn is
// never taken to wait for the writer's lock.
// The byte lies past the whole file's range and every 32-bit position and
// below the share markers, so nothing else locks it: a program that does
// not know it neither waits for it nor holds it up; its readers just do
// not give way. The lock goes with its descriptor: a writer that dies
// leaves no turn behind.
//
// Data file (.edb)
//   bytes             party              kind  held                          waits for
//   0-63 and 65-end   every open         S/X   reading (a writer: and        writers' opens, commits,
//   (both or none)                             repairing) the headers        the password, the turn;
//                                                                            a writer's open also
//                                                                            readers' locks
//   64, the writer's  append, export     X     from begin() to commit()      the other writer (waits)
//   lock              writer's open      X     while it repairs; never       - (held elsewhere: the
//                                              waited for                     open repairs nothing)
//   16, the record    count read         S/X   one read (waits)              a commit's count write;
//   count                                                                    begun: the turn
//                     commit, undo       X     one 4-byte write (waits)      count reads
//   a record's first  field read         S/X   one field (memo value too)    -
//   byte
//   first bytes of    batch read         S/X   one read, with byte 16        -
//   a run of records                           (let go while it pauses)
//   0-end but the     set password       X     the re-enciphering            everyone
//   lock table's
//   2^31, the         a writer's open,   X     from its first refusal to     - (never waited for)
//   writer's turn     count read and             the end of that wait
//                     count writes, the
//                     append start's memo
//                     header lock
//
// Memo file (.EDT)
//   0-end             every open         S/X   checking (a writer: and       commits, append starts
//                                              repairing) the header (waits)
//   0, the header     append start,      X     one read and cut, one         opens (waits)
//                     commit, undo             4-byte write
//   a block's first   memo read          S     one block, hand over hand     -
//   byte
// Index files: the whole file, S/X, for each operation; an open takes it
// (waits) while it holds the data file's headers.
//
// What a writer changes. An append writes its records and memo blocks past
// the counts, which no reader reads, and counts them at commit: the record
// count first, then the memo block count, each a 4-byte write under its
// lock, with flushes before and after (a reader never sees part of an
// uncommitted export). Only a writer holding the writer's lock repairs:
// cuts what lies past the counts (left by a writer that was stopped),
// lowers a count the file is too short for, raises the memo count to the
// blocks the counted records reach (memoBlocksReached). A reader changes
// nothing: a file shorter than its counts is still being copied in, and the
// open refuses it (-48 data file, -37 memo file).
// A bank opened deny-read or exclusive takes no record or count locks.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shared_file.h"
#include "recordstore/cipher.h"
#include "recordstore/db_error.h"

namespace recordstore {

// Milliseconds to keep retrying: 0 no retry, -1 without limit, n > 0 while at
// most n ms have passed since the first attempt.
extern int32_t lockWaitTimeout;

// The millisecond tick count the retry rule uses (wraps at 32 bits), and a
// replacement for tests; an empty function restores the system's.
uint32_t lockTicks();
void setLockTicksForTests(std::function<uint32_t()> ticks);

// How long the record-count read waits for another process's lock.
constexpr int32_t kCountLockWait = 2000;

// Raises lockWaitTimeout to kCountLockWait for its life when it is that or
// less (so 0 and -1 both become 2000 ms), as the record-count read does, and
// puts the old value back.
class CountLockWait {
 public:
  CountLockWait() : saved_(lockWaitTimeout) {
    if (saved_ <= kCountLockWait) lockWaitTimeout = kCountLockWait;
  }
  ~CountLockWait() { lockWaitTimeout = saved_; }
  CountLockWait(const CountLockWait&) = delete;
  CountLockWait& operator=(const CountLockWait&) = delete;

 private:
  int32_t saved_;
};

// Like CountLockWait, but an unlimited wait (-1) stays unlimited: for work
// that only needs to outwait readers' brief locks.
class ReaderLockWait {
 public:
  ReaderLockWait() : saved_(lockWaitTimeout) {
    if (saved_ >= 0 && saved_ <= kCountLockWait) lockWaitTimeout = kCountLockWait;
  }
  ~ReaderLockWait() { lockWaitTimeout = saved_; }
  ReaderLockWait(const ReaderLockWait&) = delete;
  ReaderLockWait& operator=(const ReaderLockWait&) = delete;

 private:
  int32_t saved_;
};

// Sets lockWaitTimeout for its life and puts the old value back, however
// the scope ends.
class LockWaitSetting {
 public:
  explicit LockWaitSetting(int32_t value) : saved_(lockWaitTimeout) { lockWaitTimeout = value; }
  ~LockWaitSetting() { lockWaitTimeout = saved_; }
  LockWaitSetting(const LockWaitSetting&) = delete;
  LockWaitSetting& operator=(const LockWaitSetting&) = delete;

 private:
  int32_t saved_;
};

// Lock and open attempts of this process that another party's lock or
// share mode refused (retried or not): a class of readers refuses none.
uint64_t refusedLockCalls();

// The writer's turn of a bank (the chart above). For its life, a lock of
// this process that another party refuses and that goes on waiting takes
// the turn byte of `data` (the bank's data file) as well, one try at a
// time, never waiting for it, and gives it back when the object goes. On a
// read-only file it takes nothing.
class WriterTurn {
 public:
  explicit WriterTurn(CipherFile& data);
  ~WriterTurn();
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;
  // Called by a lock that is about to pause and try again.
  static void claimForWait();

 private:
  platform::SharedFile* file_;  // none for a read-only file
  WriterTurn* outer_;
  bool held_ = false;
};

// Waits under the retry rule, holding no lock, while another party's writer
// holds the turn byte of `data`: a read that begins lets a waiting writer
// go first. 0 or the lock violation's code.
DbError awaitWriterTurn(CipherFile& data);

bool isSharingOrLockViolation(platform::FileCause cause);
bool shouldRetryLock(platform::FileCause cause, uint32_t startTick);
// Sleeps 20 to 39 ms, the spread taken from the tick count and the process
// number.
void pauseBeforeRetry();

// Opens the file under the retry rule; 0 or the file failure code.
DbError openWithRetry(CipherFile& file, const std::string& path, const platform::SharedFile::OpenFlags& flags);

// The whole file as a lock position.
constexpr int32_t kWholeFile = -1;
constexpr int64_t kWholeFileLength = 2147483647;

// Locks (lock = true) or unlocks one byte at `position`, or the whole file for
// kWholeFile. Locks follow the retry rule; unlocks are never retried. A file
// system without locks counts as success. 0, a file failure code, or -28/-29.
DbError lockRange(CipherFile& file, int32_t position, bool lock);
// The same over [start, end), used for the ranges of a whole-database lock.
DbError lockSpan(CipherFile& file, int64_t start, int64_t end, bool lock, bool* held);
// Locks the whole file (a data file) but the byte `skip`: both spans or,
// when one is refused, neither, so that nothing is held during a pause of
// the retry rule. While another writer holds the file's turn it is
// refused as by a lock.
DbError lockAllBut(CipherFile& file, int64_t skip);

// Byte positions one memo operation holds locked on its file.
using LockSet = std::vector<int32_t>;
DbError lockIntoSet(CipherFile& file, int32_t position, LockSet& set);
DbError unlockFromSet(CipherFile& file, int32_t position, LockSet& set);
// Unlocks every position, keeps going after a failure, returns the last
// failure's code and empties the set.
DbError unlockSet(CipherFile& file, LockSet& set);
// Locks the position and gives up the set's first lock (hand over hand).
DbError lockHandOver(CipherFile& file, int32_t position, LockSet& set);

}  // namespace recordstore
