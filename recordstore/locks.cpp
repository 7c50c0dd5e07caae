/*
 * Carries out the retry rule of locks.h for opens and byte-range locks. Each attempt passes
 * through noted, which counts refusals, and then through shouldRetryLock, which measures
 * lockWaitTimeout from a start tick. pauseBeforeRetry sleeps between tries. Live WriterTurn
 * objects form a process-wide stack through innermostTurn, so claimForWait acts on the most recent
 * one. The LockSet helpers keep a list of single-byte locks for memo reads, and each position in
 * the list is locked exactly once.
 */
#include "recordstore/locks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/datetime.h"
#include "recordstore/data_file.h"

namespace recordstore {

using platform::FileCause;

int32_t lockWaitTimeout = 0;

namespace {
// A function-local static exists at first use, whatever order the static objects are built in.
std::function<uint32_t()>& tickOverride() {
  static std::function<uint32_t()> f;
  return f;
}
}  // namespace

uint32_t lockTicks() {
  if (tickOverride()) return tickOverride()();
  return static_cast<uint32_t>(platform::tick_ms());
}

void setLockTicksForTests(std::function<uint32_t()> ticks) { tickOverride() = std::move(ticks); }

namespace {
// Atomic, so any thread can bump or read the count.
std::atomic<uint64_t> refused{0};

// Counts a refusal by another party.
FileCause noted(FileCause c) {
  // Only sharing and lock violations are counted; other failures pass through uncounted.
  if (isSharingOrLockViolation(c)) ++refused;
  return c;
}
}  // namespace

uint64_t refusedLockCalls() { return refused; }

namespace {
// Each constructor pushes its object and each destructor pops it back to outer_, so turns must end
// in the reverse order of their creation.
WriterTurn* innermostTurn = nullptr;

// LockViolation while another party holds the turn byte. A file system
// that cannot tell lets the read begin.
FileCause turnTaken(const platform::SharedFile& data) {
  // Any result other than LockViolation, including an error, counts as a free turn.
  return data.probe_shared(kWriterTurnOffset, 1) == FileCause::LockViolation ? FileCause::LockViolation
                                                                              : FileCause::None;
}
}  // namespace

WriterTurn::WriterTurn(CipherFile& data)
    : file_(data.file().writable() ? &data.file() : nullptr), outer_(innermostTurn) {
  innermostTurn = this;
}

WriterTurn::~WriterTurn() {
  innermostTurn = outer_;
  if (held_) file_->unlock(kWriterTurnOffset, 1);
}

void WriterTurn::claimForWait() {
  WriterTurn* t = innermostTurn;
  // Only the innermost turn acts. Once claimed, held_ stays set until the destructor, so later
  // pauses try no more.
  if (!t || !t->file_ || t->held_) return;
  // Another writer waiting first keeps it; this one tries again at its next pause.
  t->held_ = noted(t->file_->lock(kWriterTurnOffset, 1)) == FileCause::None;
}

DbError awaitWriterTurn(CipherFile& data) {
  std::optional<uint32_t> startTick;
  for (;;) {
    FileCause c = noted(turnTaken(data.file()));
    if (c == FileCause::None) return kOk;
    if (!startTick) startTick = lockTicks();
    if (!shouldRetryLock(c, *startTick)) return fileErrorCode(c);
    pauseBeforeRetry();
  }
}

bool isSharingOrLockViolation(FileCause cause) {
  return cause == FileCause::SharingViolation || cause == FileCause::LockViolation;
}

bool shouldRetryLock(FileCause cause, uint32_t startTick) {
  if (!isSharingOrLockViolation(cause)) return false;
  int32_t timeout = lockWaitTimeout;
  if (timeout == 0) return false;
  if (timeout == -1) return true;
  // The unsigned difference survives the tick wrap: from a start of 0xFFFFFFF0 to a tick of 0x10
  // is 0x20, so 32 ms have passed.
  return uint32_t(lockTicks() - startTick) <= uint32_t(timeout);
}

void pauseBeforeRetry() {
  // Processes that met the same lock in the same millisecond would take the
  // same pause and meet again; the process number spreads them out.
  static const uint32_t spread = uint32_t(getpid()) * 7u;
  // The remainder is 0 to 19, so each pause lasts 20 to 39 ms.
  platform::sleep_ms(20 + int((lockTicks() + spread) % 20));
}

DbError openWithRetry(CipherFile& file, const std::string& path, const platform::SharedFile::OpenFlags& flags) {
  // Unlike the lock loops, the window is measured from the first attempt.
  uint32_t start = lockTicks();
  for (;;) {
    FileCause c = noted(file.open(path, flags));
    if (c == FileCause::None) return kOk;
    if (!shouldRetryLock(c, start)) return fileErrorCode(c);
    pauseBeforeRetry();
  }
}

DbError lockSpan(CipherFile& file, int64_t start, int64_t end, bool lock, bool* held) {
  if (held) *held = false;
  // The retry window starts at the first failure rather than just before
  // the first attempt, one lock call later: a clock read for every lock
  // that succeeds at once is a measurable part of a walk over the records.
  std::optional<uint32_t> startTick;
  for (;;) {
    // Unlocks are neither counted nor retried.
    FileCause c = lock ? noted(file.file().lock(start, end - start)) : file.file().unlock(start, end - start);
    if (c == FileCause::None) {
      if (held) *held = true;
      return kOk;
    }
    // A file system without locks is treated as success, but *held stays false, so the caller can
    // see that nothing is held.
    if (c == FileCause::LockNotSupported) return kOk;
    if (c == FileCause::Generic) return lock ? kErrLock : kErrUnlock;
    if (!lock) return fileErrorCode(c);
    if (!startTick) startTick = lockTicks();
    if (!shouldRetryLock(c, *startTick)) return fileErrorCode(c);
    // Nothing of this span is held while the process waits; at most the turn byte is held.
    WriterTurn::claimForWait();
    pauseBeforeRetry();
  }
}

// With skip 64, the spans are [0, 64) and [65, 2147483647). A taken turn shows up as LockViolation
// and goes through the same retry path as a refused lock.
DbError lockAllBut(CipherFile& file, int64_t skip) {
  platform::SharedFile& f = file.file();
  std::optional<uint32_t> startTick;
  for (;;) {
    FileCause c = noted(turnTaken(f));
    if (c == FileCause::None) c = noted(f.lock(0, skip));
    if (c == FileCause::None) {
      c = noted(f.lock(skip + 1, kWholeFileLength - skip - 1));
      // The first span is given back so that nothing is held during the pause.
      if (c != FileCause::None) f.unlock(0, skip);
    }
    if (c == FileCause::None || c == FileCause::LockNotSupported) return kOk;
    if (c == FileCause::Generic) return kErrLock;
    if (!startTick) startTick = lockTicks();
    if (!shouldRetryLock(c, *startTick)) return fileErrorCode(c);
    WriterTurn::claimForWait();
    pauseBeforeRetry();
  }
}

DbError lockRange(CipherFile& file, int32_t position, bool lock) {
  if (position == kWholeFile) return lockSpan(file, 0, kWholeFileLength, lock, nullptr);
  if (position < 0) return lock ? kErrLock : kErrUnlock;
  // Widening to 64 bits keeps position + 1 from overflowing at INT32_MAX.
  return lockSpan(file, position, int64_t(position) + 1, lock, nullptr);
}

DbError lockIntoSet(CipherFile& file, int32_t position, LockSet& set) {
  // A position already in the set is neither locked again nor recorded twice.
  if (std::find(set.begin(), set.end(), position) != set.end()) return kOk;
  DbError rc = lockRange(file, position, true);
  if (rc == kOk) set.push_back(position);
  return rc;
}

DbError unlockFromSet(CipherFile& file, int32_t position, LockSet& set) {
  auto it = std::find(set.begin(), set.end(), position);
  if (it == set.end()) return kOk;
  DbError rc = lockRange(file, position, false);
  // A position whose unlock failed stays recorded.
  if (rc == kOk) set.erase(it);
  return rc;
}

DbError unlockSet(CipherFile& file, LockSet& set) {
  DbError last = kOk;
  for (int32_t p : set) {
    DbError rc = lockRange(file, p, false);
    if (rc != kOk) last = rc;
  }
  set.clear();
  return last;
}

// The new block is locked before the old one is let go, so the chain is never without a lock. When
// only this function fills the set, the set holds at most one position. If the old lock cannot be
// released, the new one is given back and the set is left unchanged.
DbError lockHandOver(CipherFile& file, int32_t position, LockSet& set) {
  DbError rc = lockRange(file, position, true);
  if (rc != kOk) return rc;
  if (set.empty()) {
    set.push_back(position);
    return kOk;
  }
  rc = lockRange(file, set.front(), false);
  if (rc != kOk) {
    lockRange(file, position, false);
    return rc;
  }
  set.front() = position;
  return kOk;
}

}  // namespace recordstore
