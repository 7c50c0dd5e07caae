// Result codes of the record store: 0 for success, a negative code for a
// failure, each with a fixed message. No exception leaves the record store;
// file failures become codes here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shared_file.h"

namespace recordstore {

using DbError = int32_t;

// Codes named where the record store produces them.
enum : DbError {
  kOk = 0,
  kErrUnknown = -1,
  kErrCreate = -2,
  kErrFileNotFound = -3,
  kErrBadPath = -4,
  kErrAccessDenied = -6,
  kErrSeek = -10,
  kErrSharing = -12,
  kErrFileLock = -13,
  kErrNoFields = -16,
  kErrFieldType = -17,
  kErrFieldName = -18,
  kErrFieldWidth = -19,
  kErrDuplicateField = -20,
  kErrOpenFailed = -21,
  kErrNotDatabase = -22,
  kErrVersionTooNew = -23,
  kErrBadAlias = -24,
  kErrBeforeFirst = -25,
  kErrAfterLast = -26,
  kErrNotOpen = -27,
  kErrLock = -28,
  kErrUnlock = -29,
  kErrIndexOpen = -30,
  kErrIndexDamaged = -31,
  kErrIndexVersion = -32,
  kErrIndexAlreadyOpen = -33,
  kErrTooManyIndexes = -34,
  kErrMemoRead = -35,
  kErrMemoVersion = -36,
  kErrMemoDamaged = -37,
  kErrAlreadyOpen = -38,
  kErrIndexFieldMissing = -43,
  kErrNoMemory = -45,
  kErrReadField = -46,
  kErrWriteField = -47,
  kErrDataFileSize = -48,
  kErrIndexFileSize = -49,
  kErrMemoCreate = -50,
  kErrIndexFieldSize = -53,
  kErrIndexFieldType = -54,
  kErrMemoAccess = -59,
  kErrNoCurrentRecord = -60,
  kErrNoSuchField = -61,
  kErrWriteRecord = -63,
  kErrIndexUpdate = -64,
  kErrRecordCount = -65,
  kErrNoCurrentDatabase = -67,
  kErrValueType = -72,
  kErrPassword = -78,
  kErrPasswordUpdate = -79,
  kErrPasswordText = -80,
};

// Whether a code says that another program held the file past the wait (a
// sharing or lock violation): the file is busy, not damaged, and no password
// would open it.
constexpr bool isBusy(DbError code) { return code == kErrSharing || code == kErrFileLock; }
// Whether a code says that a data or memo file is shorter than its header
// says, as a bank still being copied in is: refused by anyone but a writer
// that repairs it (the lock protocol in locks.h).
constexpr bool isIncomplete(DbError code) { return code == kErrDataFileSize || code == kErrMemoDamaged; }

// The GBK message of a code; "未知错误" for a code without one. The text
// lives as long as the program.
const std::string& dbErrorText(DbError code);

// The code of a file failure cause: None 0, numbered causes 2..14 give
// -(n + 1), everything else -1.
DbError fileErrorCode(platform::FileCause cause);

// Points where running out of memory would leave locks or files behind
// call this; it throws std::bad_alloc when the tests' function says so for
// `where`. Without a function (the default) it does nothing.
void memoryCheckpoint(std::string_view where);
// For tests: an empty function lets every checkpoint pass. The function may
// be called from the deciphering threads.
void setMemoryFaultForTests(std::function<bool(std::string_view where)> fault);

// Runs a function when the scope ends, however it ends.
template <typename F>
class AtScopeExit {
 public:
  explicit AtScopeExit(F f) : f_(std::move(f)) {}
  ~AtScopeExit() { f_(); }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace recordstore
