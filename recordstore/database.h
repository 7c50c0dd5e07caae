// An open exam-bank database and the process-wide registry of open
// databases. Every operation returns 0 or a negative DbError code; nothing
// throws. File names are UTF-8 paths with "/"; passwords, aliases and field
// names are GBK.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recordstore/cipher.h"
#include "recordstore/data_file.h"
#include "recordstore/db_error.h"
#include "recordstore/index_header.h"
#include "recordstore/locks.h"

namespace recordstore {

// One byte lock (or the whole file, position -1) held on the data file.
struct LockTableEntry {
  int32_t position = 0;
  uint32_t extraHolds = 0;  // holds beyond the first
};
using LockTable = std::vector<LockTableEntry>;

// One range of a whole-database lock.
struct WholeLockRange {
  int32_t held = 0;
  uint32_t start = 0;
  uint32_t end = 0;  // one past the last byte
};

// A value to store in one field of a new record, by field name. Text and
// memo fields take bytes (GBK for text); number, bool and date-time fields
// take an integer or a real.
struct FieldInput {
  std::string name;
  std::variant<std::string, int64_t, double> value;
};

// The value bytes of a field (as Database::readField gives them) from its
// stored bytes, in place; memo values from the memo file.
void valueBytesFromStored(const FieldDescriptor& field, std::string& value);

// How many memo blocks a bank keeps: `blocks` (the memo header's count), or
// more when the last counted record whose memo values are not empty reaches
// past it (up to `blocksInFile`): a commit counts its records before its
// memo blocks, and a writer stopped between the two leaves the memo count
// short of them. Appends put their blocks after the counted ones in record
// order, so that record's chains end where the blocks in use end. For a
// writer that holds the writer's lock: nothing else changes the files.
DbError memoBlocksReached(CipherFile& data, CipherFile& memo, const std::vector<FieldDescriptor>& fields,
                          int32_t dataStart, int32_t recordSize, int32_t recordCount, int64_t blocksInFile,
                          int32_t& blocks);

// Share argument of an open: others may read and write (0), may not read (1),
// may not write (2); anything else: others may do neither.
platform::FileShare shareFromArgument(int32_t share);

class Database {
 public:
  Database();
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the database at `path` ("EDB" added when it has no extension).
  // The password "?" asks the user (up to three times) when the file is
  // protected. Checks the data, memo and index files (a field layout other
  // than fields side by side after the status word, each under a name of
  // its own, is refused); only once every check has passed does a
  // read/write open that gets the writer's lock repair the counts and cut
  // what lies past them (locks.h). Any other open changes nothing and
  // refuses a file shorter than its counts (-48, -37 for the memo file):
  // one still being copied in. On failure nothing was changed on disk,
  // nothing stays open and the object is empty.
  DbError open(const std::string& path, std::string_view password, bool readOnly, int32_t share,
               std::string_view alias, const std::vector<std::string>& indexFileNames);
  // Releases locks, closes the files and empties the object.
  void closeFiles();
  bool isOpen() const { return dataFile != nullptr; }

  int32_t recordSize() const { return getI32(header.data() + 24); }
  int32_t version() const { return getI32(header.data() + 4); }

  // Reads the record count from the data file under the record-count lock
  // (waiting up to about 2 s for it; begun holding no lock, first for a
  // writer's turn, locks.h). count is 0 unless read.
  DbError readRecordCount(int32_t& count);

  // Reads fields of the records [first, first + limit) (limit -1: to the
  // last), stopping at the record count, as reading them record by record
  // would, in far fewer system calls: per batch of records one read under
  // the count's and the records' locks (locks.h); the bytes are deciphered
  // afterwards, large runs on several threads. Memo fields are not read
  // this way (-46).
  // values: field k of the n-th record read at n * fields.size() + k, as
  // readField gives it; records: how many were read. On failure *failedAt
  // (when given) is the first record of the batch that failed, -1 when the
  // count could not be read. The current record does not move.
  DbError readRecords(int32_t first, int32_t limit, const std::vector<int32_t>& fieldIndexes,
                      std::vector<std::string>& values, int32_t& records, int32_t* failedAt = nullptr);

  // The same walk, handing the records on as they are read rather than
  // holding them all: sink.expect gets the record count once it is known,
  // then sink.batch each run of records (deciphered once no lock is held).
  // `stored` holds the fields' bytes as stored, record after record, the
  // fields in the order asked for (valid only during the call). Memory
  // beyond what the sink keeps: a few megabytes, whatever the count. -45
  // when memory runs out, with every lock given back.
  class RecordSink {
   public:
    virtual ~RecordSink() = default;
    virtual void expect(int32_t /*records*/) {}
    virtual void batch(int32_t firstRecord, int32_t n, const uint8_t* stored, size_t recordBytes) = 0;
  };
  DbError scanRecords(int32_t first, int32_t limit, const std::vector<int32_t>& fieldIndexes, RecordSink& sink,
                      int32_t* failedAt = nullptr);

  // Byte locks of the data file (reference-counted through lockTable).
  DbError lockByte(int32_t position, bool lock);
  DbError lockRecord(int32_t index, bool lock);
  DbError releaseByteLocks();
  // The whole-database lock, nested.
  DbError lockAll();
  DbError unlockAll();

  // Sets, changes or clears (empty text) the password of the data and memo
  // files. Any failure leaves both files readable under the old password.
  // -80 for the text "?", -79 when re-enciphering fails.
  DbError setPassword(std::string_view password);

  // Navigation over the records: currentRecord runs from -1 (before the
  // first) to the record count (after the last). The count is read from the
  // file each time.
  // flag is true after the last record, in an empty database, and when the
  // count cannot be read.
  DbError isAfterLast(bool& flag);
  // Moves by n, stopping at -1 or at the count; -26 forward from the end,
  // -25 backward from the start; 0 does nothing and reads nothing.
  DbError skip(int32_t n);
  // Goes to the 0-based record, clamped into the records (0 when empty).
  DbError goToRecord(int32_t index);
  // Positions the data file at the field of the record; -10 at or past the end.
  DbError seekField(int32_t record, const FieldDescriptor& field);

  // Fields: by 0-based position, or by name ignoring ASCII case (first match).
  const FieldDescriptor* fieldAt(int32_t i) const;
  int32_t findFieldIndex(std::string_view name) const;
  const FieldDescriptor* findField(std::string_view name, int32_t* position = nullptr) const;

  // Reads a field of the current record under the record's lock. The value
  // bytes: numbers as stored; Bool as 2 bytes, all bits set when true;
  // DateTime clamped to the years 100..9999; Text and Memo up to their first
  // NUL plus one NUL; Bytes as stored in the memo file.
  DbError readFieldAt(int32_t i, std::string& value);
  DbError readField(const FieldDescriptor& field, std::string& value);

  // Appends one record holding the values (fields not named are zero or
  // empty), through a RecordAppender: the memo values and the record are
  // written first and the counts last, so a reader never sees a record
  // before it is whole. -61 for a name that is no field, -72
  // for a value of the wrong kind, -47 for a text longer than its field,
  // -64 while index files are open (they would not learn of the record).
  DbError appendRecord(const std::vector<FieldInput>& values);
  // Appends the records all or nothing in the same way: every value is
  // checked before anything is written, and the count grows once, after the
  // last record. On failure *failedAt (when given) is the 0-based record the
  // failure belongs to, or size_t(-1) for one of the whole batch.
  DbError appendRecords(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt = nullptr);

  // The fields in the order of this layout.
  std::vector<WholeLockRange> wholeLockRanges;
  std::unique_ptr<CipherFile> dataFile;
  int32_t wholeLockDepth = 0;
  std::string fullPath;
  std::string fileTitle;
  std::string alias;
  LockTable lockTable;
  std::array<uint8_t, kHeaderSize> header{};
  int32_t fieldCount = 0;
  std::vector<FieldDescriptor> fields;
  int32_t dataStart = 0;
  int32_t currentRecord = 0;
  std::unique_ptr<CipherFile> memoFile;
  int32_t currentIndex = -1;
  int32_t indexCount = 0;
  std::array<std::unique_ptr<CipherFile>, kMaxIndexFiles> indexFiles;
  std::array<IndexSlot, kMaxIndexFiles> indexSlots{};
  std::vector<std::string> indexTitles;

 private:
  void resetHeader();
  // Locks byte 16 (waiting as readRecordCount does) and reads the count;
  // on success the lock is still held.
  DbError lockAndReadCount(int32_t& count);
  // Locks or unlocks [start, end) of the data file, leaving out the bytes the
  // lock table holds (already locked by this database); nothing under the
  // whole-database lock or a whole-file entry.
  DbError lockRecordSpan(int64_t start, int64_t end, bool lock);
};

// Appends records in batches as one whole, holding the writer's lock from
// begin() to commit(): readers go on opening the bank and reading its
// records meanwhile and see none of the append until commit() counts it
// (locks.h tells how). commit() has the records and blocks written to the
// disk before the counts and the counts after, so a power cut leaves the
// bank as before or as after (in a database opened so that others may read
// it; one opened for this process alone is flushed by whoever opened it,
// before it is handed on). When a batch fails, when commit() fails, or when
// the appender goes away uncommitted, both files are put back byte for
// byte as they were at begin(); a process killed half-way leaves what lies
// past the counts, which the next writer cuts off, or counted records whose
// memo blocks the next writer counts. Running out of memory is -45, with
// the same outcome.
class RecordAppender {
 public:
  explicit RecordAppender(Database& db);
  ~RecordAppender();
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;

  // Waits (as long as a count read would) for the writer's lock.
  DbError begin();
  // One batch, all checked before any is written; *failedAt as for
  // Database::appendRecords (counted within this batch). After a failure
  // the appender has undone everything and refuses further batches.
  DbError add(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt = nullptr);
  DbError commit();
  // Gives the append up now, as going away uncommitted does.
  void cancel() { undo(); }
  // Records added so far.
  int64_t added() const { return added_; }
  // After a failure: the files could not all be put back as they were at
  // begin() (a cut, a count or the memo header failed to be written back),
  // so the bank may be damaged.
  bool putBackFailed() const { return putBackFailed_; }

 private:
  DbError start();
  DbError addBatch(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt);
  DbError writeCounts();
  // Runs a step; when it fails or memory runs out, everything is undone.
  DbError orUndo(const std::function<DbError()>& step);
  void undo();
  void releaseWriterLock();

  Database& db_;
  enum class State { Idle, Open, Failed, Done } state_ = State::Idle;
  DbError failure_ = kOk;
  bool writerLocked_ = false;
  int32_t count_ = 0;  // the record count at begin()
  int64_t added_ = 0;
  int64_t dataLength_ = 0;  // the data file's length at begin()
  int32_t memoBlocks_ = 0;  // the memo file's block count at begin()
  int32_t nextBlock_ = 0;   // where the next memo value goes
  bool flushes_ = true;
  bool countWritten_ = false, memoCountWritten_ = false;
  bool putBackFailed_ = false;
  // Buffers kept from batch to batch rather than made and faulted in anew.
  std::vector<uint8_t> recordScratch_, memoScratch_;
};

class DatabaseRegistry {
 public:
  DatabaseRegistry() = default;
  virtual ~DatabaseRegistry();
  DatabaseRegistry(const DatabaseRegistry&) = delete;
  DatabaseRegistry& operator=(const DatabaseRegistry&) = delete;

  // The one registry of the process.
  static DatabaseRegistry& instance();

  // Opens and appends a database, which becomes the current one. -38 when
  // the same file (by identity, whatever path names it) is already open.
  DbError open(const std::string& fileName, std::string_view password, bool readOnly, int32_t share,
               std::string_view alias, const std::vector<std::string>& indexFileNames);
  // Position of the database named by alias, then file title, then full
  // path (newest first, ignoring ASCII case); -1 when none.
  int32_t indexOf(std::string_view name) const;
  Database* find(std::string_view name) const;
  // Closes the named database, or the current one for an empty name.
  void close(std::string_view name);
  void closeAt(int32_t position);
  void closeAll();

  Database* current() const;

  int32_t currentDatabase = -1;
  std::vector<std::unique_ptr<Database>> databases;
};

}  // namespace recordstore
