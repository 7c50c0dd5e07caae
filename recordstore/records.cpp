// Records of an open database: moving between them, reading a field of the
// current one, and appending new ones.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "platform/text.h"
#include "recordstore/database.h"
#include "recordstore/locks.h"
#include "recordstore/memo_store.h"

namespace recordstore {

using platform::FileCause;

namespace {

constexpr double kFirstDay = -657434.0;  // 1 January 100
constexpr double kLastDay = 2958465.0;   // 31 December 9999

double getF64(const char* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | uint8_t(p[i]);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Text and memo values end at their first NUL and carry one NUL.
void cutAtNul(std::string& value) {
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  value.push_back('\0');
}

}  // namespace

DbError Database::isAfterLast(bool& flag) {
  flag = true;
  int32_t count = 0;
  if (DbError rc = readRecordCount(count)) return rc;
  if (count > 0) flag = currentRecord >= count;
  return kOk;
}

DbError Database::skip(int32_t n) {
  if (n == 0) return kOk;
  int32_t count = 0;
  if (DbError rc = readRecordCount(count)) return rc;
  if (n > 0 && (count == 0 || currentRecord >= count)) return kErrAfterLast;
  if (n < 0 && (count == 0 || currentRecord < 0)) return kErrBeforeFirst;
  const int64_t target = std::min<int64_t>(count, int64_t(currentRecord) + n);
  currentRecord = target < -1 ? -1 : int32_t(target);
  return kOk;
}

DbError Database::goToRecord(int32_t index) {
  int32_t count = 0;
  if (DbError rc = readRecordCount(count)) return rc;
  const int32_t target = std::min(index, count - 1);
  currentRecord = target < 0 ? 0 : target;
  return kOk;
}

DbError Database::seekField(int32_t record, const FieldDescriptor& field) {
  if (!dataFile) return kErrNotOpen;
  const int64_t position = int64_t(recordSize()) * record + dataStart + field.offset();
  int64_t length = 0;
  if (FileCause c = dataFile->length(&length); c != FileCause::None) return fileErrorCode(c);
  if (position < 0 || position >= length) return kErrSeek;
  if (FileCause c = dataFile->seek(position); c != FileCause::None) return fileErrorCode(c);
  return kOk;
}

const FieldDescriptor* Database::fieldAt(int32_t i) const {
  if (!dataFile || i < 0 || i >= fieldCount) return nullptr;
  return &fields[size_t(i)];
}

int32_t Database::findFieldIndex(std::string_view name) const {
  if (!dataFile) return -1;
  // Names that match agree in their first byte with ASCII case folded (the
  // lead byte of a double-byte character must be equal and folds to
  // itself), so that byte rules most fields out before their names are
  // measured and compared.
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  const int first = fold(name.empty() ? 0 : uint8_t(name[0]));
  for (int32_t i = 0; i < fieldCount; ++i) {
    const FieldDescriptor& field = fields[size_t(i)];
    if (fold(field.raw[0]) != first) continue;
    if (platform::equals_ignore_ascii_case(field.nameView(), name)) return i;
  }
  return -1;
}

const FieldDescriptor* Database::findField(std::string_view name, int32_t* position) const {
  const int32_t i = findFieldIndex(name);
  if (position) *position = i;
  return i < 0 ? nullptr : &fields[size_t(i)];
}

DbError Database::readFieldAt(int32_t i, std::string& value) {
  const FieldDescriptor* field = fieldAt(i);
  if (!field) return kErrNoSuchField;
  return readField(*field, value);
}

DbError Database::readField(const FieldDescriptor& field, std::string& value) {
  if (!dataFile) return kErrNotOpen;
  const int32_t size = field.size();
  if (size < 0 || size > recordSize()) return kErrReadField;
  try {
    value.assign(size_t(size), '\0');
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  if (currentRecord < 0) return kErrNoCurrentRecord;
  if (DbError rc = lockRecord(currentRecord, true)) return rc;
  // The read itself tells whether the field starts at or past the end of
  // the file (nothing read: -10), as seekField would, one call cheaper.
  DbError rc = kOk;
  const int64_t position = int64_t(recordSize()) * currentRecord + dataStart + field.offset();
  size_t got = 0;
  FileCause c = dataFile->seek(position);
  if (c == FileCause::None) c = dataFile->read(value.data(), size_t(size), &got);
  if (c != FileCause::None)
    rc = fileErrorCode(c);
  else if (got == 0)
    rc = kErrSeek;
  else if (got < size_t(size))
    rc = kErrReadField;
  if (rc == kOk && field.isMemo()) {
    if (!memoFile) {
      rc = kErrReadField;
    } else {
      const int32_t first = getI32(reinterpret_cast<const uint8_t*>(value.data()));
      // A long value may find no memory: the record's lock is still given back.
      try {
        rc = MemoStore(memoFile.get()).read(first, value);
      } catch (const std::bad_alloc&) {
        rc = kErrNoMemory;
      }
    }
  }
  lockRecord(currentRecord, false);
  if (rc != kOk) return rc;
  valueBytesFromStored(field, value);
  return kOk;
}

void valueBytesFromStored(const FieldDescriptor& field, std::string& value) {
  switch (FieldType(field.type())) {
    case FieldType::Bool: {
      const bool set = value[0] != 0;
      value.assign(2, set ? char(0xFF) : '\0');
      break;
    }
    case FieldType::DateTime: {
      double day = getF64(value.data());
      if (std::isnan(day) || day < kFirstDay)
        day = kFirstDay;
      else if (day > kLastDay)
        day = kLastDay;
      putF64(reinterpret_cast<uint8_t*>(value.data()), day);
      break;
    }
    case FieldType::Text:
    case FieldType::Memo:
      cutAtNul(value);
      break;
    default:
      break;
  }
}

namespace {

// Puts an integer into a field of `size` bytes when it fits.
bool putInteger(uint8_t* p, int32_t size, int64_t v, bool isUnsigned) {
  const int bits = size * 8;
  if (size < 8) {
    const int64_t lo = isUnsigned ? 0 : -(int64_t(1) << (bits - 1));
    const int64_t hi = isUnsigned ? (int64_t(1) << bits) - 1 : (int64_t(1) << (bits - 1)) - 1;
    if (v < lo || v > hi) return false;
  }
  for (int i = 0; i < size; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
  return true;
}

// Fills the field's bytes in the record from the value. Memo fields are
// left to the caller. 0, -72 or -47.
DbError putValue(const FieldDescriptor& field, const FieldInput& input, uint8_t* p) {
  const auto type = FieldType(field.type());
  const std::string* text = std::get_if<std::string>(&input.value);
  const int64_t* integer = std::get_if<int64_t>(&input.value);
  const double* real = std::get_if<double>(&input.value);
  switch (type) {
    case FieldType::Text:
      if (!text) return kErrValueType;
      if (int64_t(text->size()) > field.width()) return kErrWriteField;
      std::memcpy(p, text->data(), text->size());
      return kOk;
    case FieldType::Memo:
    case FieldType::Bytes:
      return text ? kOk : kErrValueType;
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::DateTime: {
      if (text) return kErrValueType;
      const double v = real ? *real : double(*integer);
      if (type == FieldType::Float) {
        // A finite value beyond a float's range would be stored as infinity.
        if (std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<float>::max())) return kErrValueType;
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        putI32(p, int32_t(bits));
      } else {
        putF64(p, v);
      }
      return kOk;
    }
    case FieldType::Bool:
      if (text) return kErrValueType;
      p[0] = (real ? *real != 0 : *integer != 0) ? 1 : 0;
      return kOk;
    default: {
      if (text) return kErrValueType;
      int64_t v;
      if (integer) {
        v = *integer;
      } else {
        if (!(std::fabs(*real) < 9.2e18)) return kErrValueType;
        v = int64_t(*real);  // toward zero
      }
      const bool isUnsigned = type == FieldType::UInt8 || type == FieldType::SubPointer;
      return putInteger(p, field.size(), v, isUnsigned) ? kOk : kErrValueType;
    }
  }
}

}  // namespace

DbError Database::lockRecordSpan(int64_t start, int64_t end, bool lock) {
  if (!dataFile) return kErrNotOpen;
  if (wholeLockDepth > 0) return kOk;
  std::vector<int64_t> held;
  for (const auto& e : lockTable) {
    if (e.position == kWholeFile) return kOk;
    if (e.position >= start && e.position < end) held.push_back(e.position);
  }
  std::sort(held.begin(), held.end());
  held.push_back(end);
  int64_t from = start;
  for (size_t k = 0; k < held.size(); from = held[k++] + 1) {
    if (held[k] <= from) continue;
    DbError rc = lockSpan(*dataFile, from, held[k], lock, nullptr);
    if (rc != kOk && lock) {
      if (from > start) lockRecordSpan(start, from, false);
      return rc;
    }
  }
  return kOk;
}

namespace {

constexpr int64_t kBatchBytes = int64_t(1) << 20;
// Batches deciphered together: the threads start once for these. More
// would cost a fresh process more page faults than thread starts.
constexpr int64_t kBatchesPerGroup = 4;

}  // namespace

DbError Database::scanRecords(int32_t first, int32_t limit, const std::vector<int32_t>& fieldIndexes,
                              RecordSink& sink, int32_t* failedAt) {
  if (failedAt) *failedAt = -1;
  if (!dataFile) return kErrNotOpen;
  std::vector<const FieldDescriptor*> wanted;
  size_t wantedBytes = 0;
  for (int32_t i : fieldIndexes) {
    const FieldDescriptor* field = fieldAt(i);
    if (!field) return kErrNoSuchField;
    if (field->isMemo()) return kErrReadField;
    wanted.push_back(field);
    wantedBytes += size_t(field->size());
  }
  if (first < 0) first = 0;
  const int64_t end = limit < 0 ? INT64_MAX : int64_t(first) + limit;
  const int64_t size = recordSize();
  if (size <= 0) return kErrReadField;
  // Batches of about a megabyte: few lock calls, and each lock held only for
  // the time of one read from the page cache.
  const int64_t perBatch = std::max<int64_t>(1, kBatchBytes / size);

  // The locks this walk holds, given back however it ends.
  bool countHeld = false;
  int64_t spanFrom = 0, spanTo = 0;  // records' lock bytes held, when from < to
  AtScopeExit release([&] {
    if (spanFrom < spanTo) lockRecordSpan(spanFrom, spanTo, false);
    if (countHeld) lockByte(kRecordCountOffset, false);
  });
  try {
    // Several batches' records as read, and the wanted fields' bytes of them.
    std::unique_ptr<uint8_t[]> group;  // not cleared: the reads fill it
    std::vector<uint8_t> stored;
    std::vector<CipherSpan> spans;
    int64_t groupRecords = 0;  // records in `group`
    int64_t groupCapacity = perBatch;
    int64_t r = first, groupFirst = first;
    bool expected = false;
    // The group's fields, deciphered, go to the sink.
    const auto pass = [&]() -> DbError {
      if (groupRecords == 0) return kOk;
      stored.resize(size_t(groupRecords) * wantedBytes);
      uint8_t* out = stored.data();
      for (int64_t k = 0; k < groupRecords; ++k) {
        const uint8_t* record = group.get() + k * size;
        for (const FieldDescriptor* f : wanted) {
          std::memcpy(out, record + f->offset(), size_t(f->size()));
          out += f->size();
        }
      }
      if (!dataFile->readKey().empty()) {
        spans.clear();
        uint8_t* p = stored.data();
        for (int64_t k = 0; k < groupRecords; ++k) {
          const int64_t at = int64_t(dataStart) + (groupFirst + k) * size;
          for (const FieldDescriptor* f : wanted) {
            spans.push_back({at + f->offset(), p, size_t(f->size())});
            p += f->size();
          }
        }
        // Fields asked for out of their order in the record.
        const auto before = [](const CipherSpan& x, const CipherSpan& y) { return x.position < y.position; };
        if (!std::is_sorted(spans.begin(), spans.end(), before)) std::sort(spans.begin(), spans.end(), before);
        if (!applyToSpans(dataFile->readKey(), dataFile->cipherStart(), spans, cipherThreads())) return kErrNoMemory;
      }
      sink.batch(int32_t(groupFirst), int32_t(groupRecords), stored.data(), wantedBytes);
      groupFirst += groupRecords;
      groupRecords = 0;
      return kOk;
    };
    std::optional<uint32_t> waitingSince;  // the batch's first lock conflict
    while (r < end) {
      int32_t count = 0;
      if (DbError rc = lockAndReadCount(count)) return rc;
      countHeld = true;
      const int64_t n = std::min<int64_t>({perBatch, end - r, int64_t(count) - r});
      if (n <= 0) {
        countHeld = false;
        lockByte(kRecordCountOffset, false);
        break;
      }
      if (!expected) {
        // Room for the whole walk's group once, before any record is locked.
        const int64_t total = std::min<int64_t>(end, count) - first;
        groupCapacity = std::min(total, perBatch * kBatchesPerGroup);
        group = std::make_unique_for_overwrite<uint8_t[]>(size_t(groupCapacity * size));
      }
      const int64_t at = int64_t(dataStart) + r * size;
      const int64_t lockEnd = at + (n - 1) * size + 1;  // past the last record's lock byte
      // One try while the count lock is held. On a conflict both locks are
      // let go for the pause, so that nobody waits on the count meanwhile,
      // and the batch starts again, for as long as the count read would wait.
      DbError rc;
      {
        LockWaitSetting noWait(0);
        rc = lockRecordSpan(at, lockEnd, true);
      }
      if (rc == kErrFileLock) {
        countHeld = false;
        lockByte(kRecordCountOffset, false);
        if (!waitingSince) waitingSince = lockTicks();
        CountLockWait wait;
        if (shouldRetryLock(FileCause::LockViolation, *waitingSince)) {
          pauseBeforeRetry();
          continue;
        }
        if (failedAt) *failedAt = int32_t(r);
        return rc;
      }
      waitingSince.reset();
      size_t got = 0;
      const size_t bytes = size_t(n * size);
      if (rc == kOk) {
        spanFrom = at;
        spanTo = lockEnd;
        memoryCheckpoint("read batch");
        FileCause c = dataFile->file().seek(at);
        if (c == FileCause::None) c = dataFile->file().read(group.get() + groupRecords * size, bytes, &got);
        spanFrom = spanTo = 0;
        lockRecordSpan(at, lockEnd, false);
        if (c != FileCause::None)
          rc = fileErrorCode(c);
        else if (got < bytes)
          rc = got % size_t(size) == 0 ? kErrSeek : kErrReadField;
      }
      countHeld = false;
      lockByte(kRecordCountOffset, false);
      if (rc != kOk) {
        if (failedAt) *failedAt = int32_t(r + int64_t(got) / size);
        return rc;
      }
      if (!expected) {
        expected = true;
        sink.expect(int32_t(std::min<int64_t>(end, count) - first));
      }
      r += n;
      groupRecords += n;
      // The count just read is reached: the walk would have ended here.
      const bool last = r >= count || r >= end;
      if (last || groupRecords + perBatch > groupCapacity)
        if (DbError e = pass()) return e;
      if (last) break;
    }
    if (DbError e = pass()) return e;
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  return kOk;
}

DbError Database::readRecords(int32_t first, int32_t limit, const std::vector<int32_t>& fieldIndexes,
                              std::vector<std::string>& values, int32_t& records, int32_t* failedAt) {
  values.clear();
  records = 0;
  class Collect : public RecordSink {
   public:
    Collect(const Database& db, const std::vector<int32_t>& fields, std::vector<std::string>& values)
        : values_(values) {
      for (int32_t i : fields)
        if (const FieldDescriptor* f = db.fieldAt(i)) fields_.push_back(f);
    }
    void expect(int32_t records) override { values_.reserve(size_t(records) * fields_.size()); }
    void batch(int32_t, int32_t n, const uint8_t* stored, size_t) override {
      for (int32_t k = 0; k < n; ++k) {
        for (const FieldDescriptor* f : fields_) {
          std::string& v = values_.emplace_back(reinterpret_cast<const char*>(stored), size_t(f->size()));
          valueBytesFromStored(*f, v);
          stored += f->size();
        }
      }
    }

   private:
    std::vector<std::string>& values_;
    std::vector<const FieldDescriptor*> fields_;
  };
  DbError rc;
  try {
    Collect collect(*this, fieldIndexes, values);
    rc = scanRecords(first, limit, fieldIndexes, collect, failedAt);
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  if (rc != kOk) {
    values.clear();
    return rc;
  }
  records = fieldIndexes.empty() ? 0 : int32_t(values.size() / fieldIndexes.size());
  return kOk;
}

DbError Database::appendRecord(const std::vector<FieldInput>& values) {
  return appendRecords({values});
}

DbError Database::appendRecords(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt) {
  if (failedAt) *failedAt = size_t(-1);
  if (!dataFile) return kErrNotOpen;
  // Index files would not know the new records; nothing here keeps them.
  if (indexCount > 0) return kErrIndexUpdate;
  if (records.empty()) return kOk;
  try {
    RecordAppender appender(*this);
    if (DbError rc = appender.begin()) return rc;
    if (DbError rc = appender.add(records, failedAt)) return rc;
    return appender.commit();
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

RecordAppender::RecordAppender(Database& db) : db_(db) {}

RecordAppender::~RecordAppender() { undo(); }

namespace {

// Writes a 4-byte count at `at` while holding a lock: lock(true) is waited
// for as a count read waits for it, taking the writer's turn of `data`
// meanwhile; lock(false) gives it back.
template <typename Lock>
DbError writeCountLocked(CipherFile& data, CipherFile& file, int64_t at, int32_t value, const Lock& lock) {
  DbError rc;
  {
    CountLockWait wait;
    WriterTurn turn(data);
    rc = lock(true);
  }
  if (rc != kOk) return rc;
  uint8_t b[4];
  putI32(b, value);
  FileCause c = file.seek(at);
  if (c == FileCause::None) c = file.write(b, sizeof b);
  lock(false);
  return fileErrorCode(c);
}

}  // namespace

DbError RecordAppender::begin() {
  if (state_ != State::Idle) return kErrUnknown;
  if (!db_.dataFile) return kErrNotOpen;
  // Index files would not know the new records; nothing here keeps them.
  if (db_.indexCount > 0) return kErrIndexUpdate;
  // Another writer holds the writer's lock for its whole append, an opener
  // for a moment: wait for them as long as the count read would.
  DbError rc;
  {
    ReaderLockWait wait;
    rc = lockRange(*db_.dataFile, kWriterLockOffset, true);
  }
  if (rc != kOk) return rc;
  writerLocked_ = true;
  state_ = State::Open;
  // An open that keeps others from reading (it takes no record locks)
  // shows the counts to nobody before the file is closed; whoever opens so
  // (the fill, for a bank it has not put in place yet) flushes it then.
  flushes_ = db_.wholeLockDepth == 0;
  try {
    rc = start();
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  if (rc != kOk) {
    releaseWriterLock();
    state_ = State::Failed;
    failure_ = rc;
  }
  return rc;
}

DbError memoBlocksReached(CipherFile& data, CipherFile& memo, const std::vector<FieldDescriptor>& fields,
                          int32_t dataStart, int32_t recordSize, int32_t recordCount, int64_t blocksInFile,
                          int32_t& blocks) {
  if (blocksInFile <= blocks) return kOk;
  std::vector<const FieldDescriptor*> memos;
  for (const auto& f : fields)
    if (f.isMemo()) memos.push_back(&f);
  if (memos.empty()) return kOk;
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  int64_t last = 0;  // the highest block reached
  for (int32_t r = recordCount - 1; r >= 0 && last == 0; --r) {
    if (data.seek(int64_t(dataStart) + int64_t(r) * recordSize) != FileCause::None ||
        !readExactly(data, record.data(), recordSize))
      return kErrReadField;
    for (const FieldDescriptor* f : memos) {
      // A chain holds each block of the file at most once; a damaged one
      // counts as far as it can be followed.
      int64_t b = getI32(record.data() + f->offset());
      for (int64_t steps = 0; b > 0 && b < blocksInFile && steps < blocksInFile; ++steps) {
        last = std::max(last, b);
        uint8_t head[kMemoBlockHead];
        if (memo.seek(b * kMemoBlockSize) != FileCause::None || !readExactly(memo, head, sizeof head)) break;
        b = getI32(head + 4);
      }
    }
  }
  blocks = int32_t(std::max<int64_t>(blocks, last + 1));
  return kOk;
}

// The counts, and the files cut to them: with the writer's lock held, what
// lies past them was left by a writer that was stopped (the memo blocks
// its counted records reach are kept).
DbError RecordAppender::start() {
  Database& db = db_;
  if (DbError rc = db.readRecordCount(count_)) return rc;
  dataLength_ = int64_t(db.dataStart) + int64_t(count_) * db.recordSize();
  int64_t length = 0;
  if (FileCause c = db.dataFile->length(&length); c != FileCause::None) return fileErrorCode(c);
  if (length < dataLength_) return kErrDataFileSize;
  if (length > dataLength_)
    if (FileCause c = db.dataFile->setLength(dataLength_); c != FileCause::None) return fileErrorCode(c);
  if (!db.memoFile) return kOk;
  CipherFile& memo = *db.memoFile;
  // Openers read the memo header under a lock of the whole memo file.
  DbError rc;
  {
    CountLockWait wait;
    WriterTurn turn(*db.dataFile);
    rc = lockRange(memo, 0, true);
  }
  if (rc != kOk) return rc;
  uint8_t header[kMemoHeaderSize] = {};
  if (memo.seek(0) != FileCause::None || !readExactly(memo, header, sizeof header)) rc = kErrMemoAccess;
  memoBlocks_ = getI32(header + kMemoBlockCountAt);
  if (rc == kOk && memoBlocks_ < 1) rc = kErrMemoAccess;
  if (rc == kOk && memo.length(&length) != FileCause::None) rc = kErrMemoAccess;
  const int32_t counted = memoBlocks_;
  if (rc == kOk)
    rc = memoBlocksReached(*db.dataFile, memo, db.fields, db.dataStart, db.recordSize(), count_,
                           length / kMemoBlockSize, memoBlocks_);
  if (rc == kOk && memoBlocks_ != counted) {
    uint8_t b[4];
    putI32(b, memoBlocks_);
    FileCause c = memo.seek(kMemoBlockCountAt);
    if (c == FileCause::None) c = memo.write(b, sizeof b);
    rc = fileErrorCode(c);
  }
  const int64_t memoLength = int64_t(memoBlocks_) * kMemoBlockSize;
  if (rc == kOk && length < memoLength) rc = kErrMemoDamaged;
  if (rc == kOk && length > memoLength)
    if (FileCause c = memo.setLength(memoLength); c != FileCause::None) rc = fileErrorCode(c);
  lockRange(memo, 0, false);
  nextBlock_ = memoBlocks_;
  return rc;
}

DbError RecordAppender::add(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt) {
  if (failedAt) *failedAt = size_t(-1);
  if (state_ != State::Open) return state_ == State::Failed ? failure_ : kErrUnknown;
  return orUndo([&] { return addBatch(records, failedAt); });
}

DbError RecordAppender::orUndo(const std::function<DbError()>& step) {
  DbError rc;
  try {
    rc = step();
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  if (rc != kOk) {
    undo();
    failure_ = rc;
  }
  return rc;
}

DbError RecordAppender::addBatch(const std::vector<std::vector<FieldInput>>& records, size_t* failedAt) {
  if (records.empty()) return kOk;
  Database& db = db_;
  // Every record is built before anything is written, so a bad value
  // refuses the batch with the files as they were.
  const size_t size = size_t(db.recordSize());
  std::vector<uint8_t>& bytes = recordScratch_;
  bytes.assign(size * records.size(), 0);
  struct Memo {
    size_t at;  // byte in `bytes`
    const std::string* value;
  };
  std::vector<Memo> memos;
  for (size_t r = 0; r < records.size(); ++r) {
    uint8_t* record = bytes.data() + r * size;
    for (const auto& input : records[r]) {
      const FieldDescriptor* field = db.findField(input.name);
      DbError rc = field ? putValue(*field, input, record + field->offset()) : kErrNoSuchField;
      if (rc == kOk && field->isMemo()) {
        if (db.memoFile)
          memos.push_back({r * size + size_t(field->offset()), &std::get<std::string>(input.value)});
        else
          rc = kErrWriteField;
      }
      if (rc != kOk) {
        if (failedAt) *failedAt = r;
        return rc;
      }
    }
  }
  const int64_t count = int64_t(count_) + added_;
  const int64_t position = int64_t(db.dataStart) + count * db.recordSize();
  const int64_t n = int64_t(records.size());
  // Record locks address bytes with 32-bit positions.
  if (count + n > INT32_MAX || position + n * db.recordSize() > INT32_MAX) return kErrWriteRecord;
  if (!memos.empty()) {
    std::vector<const std::string*> values;
    values.reserve(memos.size());
    for (const auto& memo : memos) values.push_back(memo.value);
    std::vector<int32_t> firsts;
    int32_t next = nextBlock_;
    if (DbError rc = MemoStore(db.memoFile.get()).writeNewChains(values, nextBlock_, firsts, next, &memoScratch_))
      return rc;
    nextBlock_ = next;
    for (size_t k = 0; k < memos.size(); ++k) putI32(bytes.data() + memos[k].at, firsts[k]);
  }
  memoryCheckpoint("append records");
  // The records after the last; the count grows at commit().
  FileCause c = db.dataFile->seek(position);
  if (c == FileCause::None) c = db.dataFile->write(bytes.data(), bytes.size());
  if (c != FileCause::None) return fileErrorCode(c);
  added_ += n;
  return kOk;
}

DbError RecordAppender::commit() {
  if (state_ != State::Open) return state_ == State::Failed ? failure_ : kErrUnknown;
  if (DbError rc = orUndo([&] { return writeCounts(); })) return rc;
  releaseWriterLock();
  state_ = State::Done;
  return kOk;
}

// The records and their memo blocks reach the disk before the counts that
// take them in, and the counts after, so that a power cut leaves the bank as
// it was or whole. The record count goes first: a writer stopped before the
// memo count leaves blocks that counted records reach, which the next
// writer counts (memoBlocksReached), rather than blocks that nothing
// reaches, counted for good. Readers wait only while a count is written.
DbError RecordAppender::writeCounts() {
  if (added_ == 0) return kOk;
  Database& db = db_;
  const bool newBlocks = db.memoFile && nextBlock_ != memoBlocks_;
  const auto sync = [&](CipherFile& file) { return flushes_ ? fileErrorCode(file.sync()) : kOk; };
  if (newBlocks)
    if (DbError rc = sync(*db.memoFile)) return rc;
  if (DbError rc = sync(*db.dataFile)) return rc;
  countWritten_ = true;
  if (DbError rc = writeCountLocked(*db.dataFile, *db.dataFile, kRecordCountOffset, int32_t(count_ + added_),
                                    [&](bool lock) { return db.lockByte(kRecordCountOffset, lock); }))
    return rc;
  if (DbError rc = sync(*db.dataFile)) return rc;
  if (!newBlocks) return kOk;
  CipherFile& memo = *db.memoFile;
  memoCountWritten_ = true;
  if (DbError rc = writeCountLocked(*db.dataFile, memo, kMemoBlockCountAt, nextBlock_,
                                    [&](bool lock) { return lockRange(memo, 0, lock); }))
    return rc;
  return sync(memo);
}

void RecordAppender::undo() {
  if (state_ != State::Open) return;
  state_ = State::Failed;
  added_ = 0;
  Database& db = db_;
  if (!db.dataFile) return;
  // The stored bytes as they were: the counts, and no record or memo block
  // of the batches. Each step is tried whatever became of the one before.
  bool ok = true;
  try {
    if (countWritten_)
      ok = writeCountLocked(*db.dataFile, *db.dataFile, kRecordCountOffset, count_,
                            [&](bool lock) { return db.lockByte(kRecordCountOffset, lock); }) == kOk;
    ok = db.dataFile->setLength(dataLength_) == FileCause::None && ok;
    if (db.memoFile) {
      CipherFile& memo = *db.memoFile;
      if (memoCountWritten_)
        ok = writeCountLocked(*db.dataFile, memo, kMemoBlockCountAt, memoBlocks_,
                              [&](bool lock) { return lockRange(memo, 0, lock); }) == kOk &&
             ok;
      ok = memo.setLength(int64_t(memoBlocks_) * kMemoBlockSize) == FileCause::None && ok;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  putBackFailed_ = !ok;
  releaseWriterLock();
}

void RecordAppender::releaseWriterLock() {
  if (!writerLocked_) return;
  writerLocked_ = false;
  if (db_.dataFile) lockRange(*db_.dataFile, kWriterLockOffset, false);
}

}  // namespace recordstore
