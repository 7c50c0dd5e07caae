#include "recordstore/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/memo_store.h"
#include "recordstore/password_prompt.h"

namespace recordstore {

using platform::FileCause;

platform::FileShare shareFromArgument(int32_t share) {
  switch (share) {
    case 0: return platform::FileShare::DenyNone;
    case 1: return platform::FileShare::DenyRead;
    case 2: return platform::FileShare::DenyWrite;
    default: return platform::FileShare::Exclusive;
  }
}

namespace {

// One Database::open under way: what its steps open and find. Whatever is
// left here when the open returns is closed, which also drops its locks.
struct OpenInProgress {
  bool readOnly = false;
  int32_t share = 0;
  platform::SharedFile::OpenFlags flags;
  bool prompting = false;  // the password "?": ask the user
  std::string key;         // the password that opens the bank

  std::unique_ptr<CipherFile> data;
  std::unique_ptr<CipherFile> memo;  // opened early; kept only when a field needs it
  DbError memoOpened = kOk;
  std::array<std::unique_ptr<CipherFile>, kMaxIndexFiles> indexes;
  std::array<IndexSlot, kMaxIndexFiles> slots{};
  std::vector<std::string> indexTitles;
  int indexCount = 0;

  bool headerLock = false;  // the data file's headers are locked
  bool repairs = false;     // a writer that holds the writer's lock
  uint8_t hdr[kHeaderSize] = {};
  int64_t length = 0;  // of the data file
  int32_t recordCount = 0, recordSize = 0, version = 0;
  std::vector<FieldDescriptor> descriptors;
  int32_t start = 0;        // of the records
  int32_t newCount = 0;     // the record count, repaired
  bool hasMemo = false;
  int32_t memoBlocks = 0;   // the memo header's block count
  int32_t memoKeep = 0;     // ... repaired: the blocks kept
  int64_t memoLength = 0;
};

bool checkTextMatches(const uint8_t* header, std::string_view password) {
  const char* slot = reinterpret_cast<const char*>(header + kCheckSlotOffset);
  std::string stored(slot, strnlen(slot, kCheckSlotSize));
  return platform::equals_ignore_ascii_case(stored, passwordCheckText(password));
}

// Writes the magic and the check-text slot for the file's current key.
DbError writePasswordHeader(CipherFile& file) {
  const CipherKey& key = file.writeKey();
  uint8_t slot[kCheckSlotSize] = {};
  if (!key.empty()) std::memcpy(slot, key.checkText.data(), 33);
  FileCause c = file.seek(0);
  if (c == FileCause::None) c = file.write(key.empty() ? kDataMagic : kProtectedMagic, 4);
  if (c == FileCause::None) c = file.seek(kCheckSlotOffset);
  if (c == FileCause::None) c = file.write(slot, sizeof slot);
  return c == FileCause::None ? kOk : fileErrorCode(c);
}

// A name with the ASCII letters of its one-byte characters made small, so
// that equal names compare equal as field names do (a double-byte
// character's trail byte may look like a letter and stays).
std::string foldedName(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size();) {
    const size_t n = platform::gbk_char_len(out, i);
    if (n == 1 && out[i] >= 'A' && out[i] <= 'Z') out[i] = char(out[i] + 32);
    i += n;
  }
  return out;
}

// The fields of a record lie side by side after its 4-byte status word,
// each under a name of its own, as createDatabase lays them out. Any other
// layout would have a value written by name go to the first of two fields,
// or over another field or the status word. 0, -22, or -20 for two names
// alike.
DbError checkFieldLayout(const std::vector<FieldDescriptor>& fields) {
  std::vector<std::pair<int64_t, int64_t>> spans;  // offset, end
  std::vector<std::string> names;
  spans.reserve(fields.size());
  names.reserve(fields.size());
  for (const auto& d : fields) {
    if (d.nameView().empty()) return kErrNotDatabase;
    spans.push_back({d.offset(), int64_t(d.offset()) + d.size()});
    names.push_back(foldedName(d.nameView()));
  }
  std::sort(spans.begin(), spans.end());
  int64_t end = 4;
  for (const auto& [from, to] : spans) {
    if (from < end) return kErrNotDatabase;
    end = to;
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return kErrDuplicateField;
  return kOk;
}

}  // namespace

Database::Database() { resetHeader(); }

Database::~Database() { closeFiles(); }

void Database::resetHeader() {
  header.fill(0);
  std::memcpy(header.data(), kDataMagic, 4);
  putI32(header.data() + 4, kFileVersion);
}

namespace {

// Whether the bytes of a data or memo file shorter than its header begin as
// one of `magics` does: the start of a bank still being copied in.
bool startsLike(const uint8_t* bytes, int64_t length, std::initializer_list<const char*> magics) {
  const size_t n = size_t(std::min<int64_t>(length, 4));
  for (const char* m : magics)
    if (std::memcmp(bytes, m, n) == 0) return true;
  return false;
}

// Lock and probe: the data file opened (and the memo file, before any lock,
// so that other openers wait for as few calls as can be), its headers
// locked, the writer's lock tried, and the header read. A file shorter
// than the header that starts as a bank does is one still being copied
// (-48).
DbError lockAndProbe(OpenInProgress& st, const std::string& path) {
  st.data = std::make_unique<CipherFile>(st.key, 4);
  CipherFile& data = *st.data;
  if (DbError rc = openWithRetry(data, path, st.flags)) return rc;
  st.memo = std::make_unique<CipherFile>(std::string_view(), 4);
  st.memoOpened =
      openWithRetry(*st.memo, platform::find_ignoring_case(replaceExtension(data.path(), kMemoExtension)), st.flags);
  st.headerLock = st.share == 0 || st.share == 2;
  bool writerAtWork = false;
  if (st.headerLock) {
    {
      CountLockWait wait;
      WriterTurn turn(data);
      if (DbError rc = lockAllBut(data, kWriterLockOffset)) return rc;
    }
    if (!st.readOnly) {
      LockWaitSetting noWait(0);
      writerAtWork = lockRange(data, kWriterLockOffset, true) != kOk;
    }
  }
  st.repairs = !st.readOnly && !writerAtWork;
  if (data.length(&st.length) != FileCause::None) return kErrOpenFailed;
  if (!readExactly(data, st.hdr, kHeaderSize))
    return st.length < kHeaderSize && startsLike(st.hdr, st.length, {kDataMagic, kProtectedMagic}) ? kErrDataFileSize
                                                                                                    : kErrNotDatabase;
  return kOk;
}

// The password: none for a plain bank; for a protected one the given text,
// or up to three typed into the box when prompting.
DbError checkPassword(OpenInProgress& st, PasswordPromptDialog& prompt) {
  if (std::memcmp(st.hdr, kDataMagic, 4) == 0) return st.key.empty() ? kOk : kErrPassword;
  if (std::memcmp(st.hdr, kProtectedMagic, 4) != 0) return kErrNotDatabase;
  CipherFile& data = *st.data;
  for (int t = 0; t < (st.prompting ? kPasswordTries : 1); ++t) {
    if (st.prompting) {
      if (!prompt.showModal()) break;
      ++prompt.failedTries;
      st.key = prompt.typedPassword;
      data.setKey(st.key, 4);
      if (data.seek(0) != FileCause::None || !readExactly(data, st.hdr, kHeaderSize)) return kErrNotDatabase;
    }
    if (!st.key.empty() && checkTextMatches(st.hdr, st.key)) return kOk;
  }
  return kErrPassword;
}

// The field layout: the header's numbers, the descriptors, and the record
// count against the file's length (a writer repairs it at the end; for
// anyone else a file too short is still being copied, -48).
DbError readFieldLayout(OpenInProgress& st) {
  CipherFile& data = *st.data;
  const uint8_t* hdr = st.hdr;
  st.recordCount = getI32(hdr + 16);
  st.recordSize = getI32(hdr + 24);
  st.version = getI32(hdr + 4);
  const int32_t recordSize = st.recordSize;
  if (recordSize < 1 || st.recordCount < 0 || getI32(hdr + 20) < 1) return kErrNotDatabase;
  if (st.version > kFileVersion) return kErrVersionTooNew;

  uint8_t countBytes[4];
  if (!readExactly(data, countBytes, 4)) return st.length < kHeaderSize + 4 ? kErrDataFileSize : kErrNotDatabase;
  const int32_t count = getI32(countBytes);
  // A count the file cannot hold is damage, not something to allocate for,
  // unless the record could hold that many fields: then the rest is on its way.
  const int64_t room = std::min<int64_t>(st.length, INT32_MAX) - (kHeaderSize + 4);
  if (count < 1) return kErrNotDatabase;
  if (count > room / kDescriptorSize) return count <= recordSize - 4 ? kErrDataFileSize : kErrNotDatabase;
  st.descriptors.resize(static_cast<size_t>(count));
  for (auto& d : st.descriptors)
    if (!readExactly(data, d.raw, kDescriptorSize)) return kErrNotDatabase;
  st.start = int32_t(data.position());

  const uint64_t whole = uint64_t(st.length - st.start) / uint64_t(recordSize);
  st.newCount = st.recordCount;
  if (whole < uint64_t(st.recordCount)) {
    if (!st.repairs) return kErrDataFileSize;
    st.newCount = int32_t(whole);
  }

  int64_t fieldBytes = 4;  // the status word, then the fields
  for (const auto& d : st.descriptors) {
    const int32_t type = d.type();
    if (strnlen(reinterpret_cast<const char*>(d.raw), kFieldNameSlot) == kFieldNameSlot || d.offset() < 0 ||
        type < 1 || type > 12 || (type == int32_t(FieldType::Text) && (d.width() < 1 || d.width() > kMaxTextWidth)))
      return kErrNotDatabase;
    // A text wider than a descriptor can mean (1024 bytes) is damage: records
    // would be sized from it. A field must lie inside the record, so no read
    // runs past it.
    if (int64_t(d.offset()) + d.size() > recordSize) return kErrNotDatabase;
    st.hasMemo = st.hasMemo || d.isMemo();
    fieldBytes += d.size();
  }
  // A record size its fields do not add up to is damage; trusting it would
  // let an append allocate and write whatever the header claims.
  if (fieldBytes != recordSize) return kErrNotDatabase;
  return checkFieldLayout(st.descriptors);
}

// The memo header, checked under a lock of the whole memo file (held until
// the repair is done), and its block count against the file's length: a
// writer keeps what the counted records reach and cuts the rest; for
// anyone else a file too short is still being copied (-37).
DbError readMemoHeader(OpenInProgress& st) {
  if (!st.hasMemo) {
    st.memo.reset();
    return kOk;
  }
  // A memo file the account may not read is named as such.
  if (st.memoOpened != kOk) return st.memoOpened == fileErrorCode(FileCause::AccessDenied) ? st.memoOpened : kErrMemoRead;
  CipherFile& memo = *st.memo;
  memo.setKey(st.key, 4);
  {
    CountLockWait wait;
    if (DbError rc = lockRange(memo, kWholeFile, true)) return rc;
  }
  if (memo.length(&st.memoLength) != FileCause::None) return kErrOpenFailed;
  uint8_t mh[kMemoHeaderSize] = {};
  if (!readExactly(memo, mh, kMemoHeaderSize))
    return st.memoLength < kMemoHeaderSize && startsLike(mh, st.memoLength, {kMemoMagic}) ? kErrMemoDamaged
                                                                                            : kErrMemoRead;
  if (std::memcmp(mh, kMemoMagic, 4) != 0) return kErrMemoRead;
  const int32_t blocks = getI32(mh + kMemoBlockCountAt), freeBlocks = getI32(mh + 20), firstFree = getI32(mh + 24);
  if (blocks < 1 || freeBlocks < 0 || freeBlocks > blocks - 1 || firstFree < 0 || firstFree > blocks - 1)
    return kErrMemoRead;
  if (getI32(mh + 4) != st.version) return kErrMemoVersion;
  st.memoBlocks = blocks;
  const int64_t inFile = st.memoLength / kMemoBlockSize;
  if (inFile < blocks && !st.repairs) return kErrMemoDamaged;
  st.memoKeep = int32_t(std::min<int64_t>(blocks, inFile));
  if (st.repairs && inFile > blocks)
    return memoBlocksReached(*st.data, memo, st.descriptors, st.start, st.recordSize, st.newCount, inFile,
                             st.memoKeep);
  return kOk;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The index files, each checked under a lock of the whole file.
DbError openIndexFiles(OpenInProgress& st, const std::vector<std::string>& names) {
  if (names.empty()) return kOk;
  if (names.size() > size_t(kMaxIndexFiles)) return kErrTooManyIndexes;
  const std::string dir = directoryOf(st.data->path());
  for (std::string name : names) {
    addDefaultExtension(name, kIndexExtension);
    if (name.find('/') == std::string::npos) name = dir + name;
    name = platform::find_ignoring_case(name);
    auto file = std::make_unique<CipherFile>(std::string_view(), 0);
    if (openWithRetry(*file, name, st.flags) != kOk) return kErrIndexOpen;
    CipherFile& f = *(st.indexes[size_t(st.indexCount)] = std::move(file));
    {
      CountLockWait wait;
      if (DbError rc = lockRange(f, kWholeFile, true)) return rc;
    }
    for (int k = 0; k < st.indexCount; ++k)
      if (st.indexes[size_t(k)]->file().same_file_as(f.file())) return kErrIndexAlreadyOpen;
    if (DbError rc = readIndexSlot(f, st.descriptors, st.version, st.slots[size_t(st.indexCount)])) return rc;
    lockRange(f, kWholeFile, false);
    st.indexTitles.push_back(fileTitleOf(f.path()));
    ++st.indexCount;
  }
  return kOk;
}

// The repair, once every check has passed, by a writer that holds the
// writer's lock only: the counts brought to what the files hold and the
// counted records reach, and what lies past them cut off.
DbError repair(OpenInProgress& st) {
  if (!st.repairs) return kOk;
  CipherFile& data = *st.data;
  if (st.newCount != st.recordCount) {
    uint8_t c[4];
    putI32(c, st.newCount);
    putI32(st.hdr + 16, st.newCount);
    if (data.seek(kRecordCountOffset) != FileCause::None || data.write(c, 4) != FileCause::None)
      return kErrOpenFailed;
  }
  if (data.setLength(int64_t(st.start) + int64_t(st.newCount) * st.recordSize) != FileCause::None)
    return kErrOpenFailed;
  if (!st.memo) return kOk;
  if (st.memoKeep != st.memoBlocks) {
    uint8_t b[4];
    putI32(b, st.memoKeep);
    if (st.memo->seek(kMemoBlockCountAt) != FileCause::None || st.memo->write(b, 4) != FileCause::None)
      return kErrOpenFailed;
  }
  if (st.memoLength > int64_t(st.memoKeep) * kMemoBlockSize &&
      st.memo->setLength(int64_t(st.memoKeep) * kMemoBlockSize) != FileCause::None)
    return kErrOpenFailed;
  return kOk;
}

}  // namespace

DbError Database::open(const std::string& pathIn, std::string_view password, bool readOnly, int32_t share,
                       std::string_view aliasIn, const std::vector<std::string>& indexFileNames) {
  if (pathIn.empty()) return kErrFileNotFound;
  if (!aliasIn.empty() && !checkIdentifier(aliasIn)) return kErrBadAlias;
  std::string path = pathIn;
  addDefaultExtension(path, kDataExtension);
  path = platform::find_ignoring_case(path);

  OpenInProgress st;
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), ' '); }
  } wipeKey{st.key};
  st.readOnly = readOnly;
  st.share = share;
  st.flags.access = readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  st.flags.share = shareFromArgument(share);
  st.prompting = password == "?";
  if (!st.prompting) st.key = std::string(password);
  PasswordPromptDialog prompt;

  if (DbError rc = lockAndProbe(st, path)) return rc;
  if (DbError rc = checkPassword(st, prompt)) return rc;
  if (DbError rc = readFieldLayout(st)) return rc;
  if (DbError rc = readMemoHeader(st)) return rc;
  if (DbError rc = openIndexFiles(st, indexFileNames)) return rc;
  if (DbError rc = repair(st)) return rc;
  if (st.memo) lockRange(*st.memo, kWholeFile, false);
  // The headers and, when it was taken, the writer's lock.
  if (st.headerLock)
    if (DbError rc = lockRange(*st.data, kWholeFile, false)) return rc;

  closeFiles();
  dataFile = std::move(st.data);
  wholeLockDepth = (share != 0 && share != 2) ? 1 : 0;
  fullPath = dataFile->path();
  fileTitle = fileTitleOf(fullPath);
  alias = std::string(aliasIn);
  std::memcpy(header.data(), st.hdr, kHeaderSize);
  fields = std::move(st.descriptors);
  fieldCount = int32_t(fields.size());
  dataStart = st.start;
  currentRecord = 0;
  memoFile = std::move(st.memo);
  if (st.indexCount > 0) {
    currentIndex = 0;
    indexCount = st.indexCount;
    indexFiles = std::move(st.indexes);
    indexSlots = st.slots;
    indexTitles = std::move(st.indexTitles);
  }
  return kOk;
}

void Database::closeFiles() {
  if (dataFile) releaseByteLocks();
  dataFile.reset();
  memoFile.reset();
  for (auto& f : indexFiles) f.reset();
  wholeLockRanges.clear();
  wholeLockDepth = 0;
  fullPath.clear();
  fileTitle.clear();
  alias.clear();
  lockTable.clear();
  resetHeader();
  fields.clear();
  fieldCount = 0;
  dataStart = 0;
  currentRecord = 0;
  currentIndex = -1;
  indexCount = 0;
  indexSlots = {};
  indexTitles.clear();
}

DbError Database::readRecordCount(int32_t& count) {
  DbError rc = lockAndReadCount(count);
  if (rc == kOk) lockByte(kRecordCountOffset, false);
  return rc;
}

DbError Database::lockAndReadCount(int32_t& count) {
  count = 0;
  if (!dataFile) return kErrNotOpen;
  DbError rc = kOk;
  {
    CountLockWait wait;
    // A read that begins lets a writer that waits for readers go first;
    // one that holds a lock of the bank is already under way.
    if (wholeLockDepth == 0 && lockTable.empty()) rc = awaitWriterTurn(*dataFile);
    WriterTurn turn(*dataFile);
    if (rc == kOk) rc = lockByte(kRecordCountOffset, true);
  }
  if (rc != kOk) return rc;
  uint8_t b[8];
  size_t got = 0;
  FileCause c = dataFile->seek(kRecordCountOffset);
  if (c == FileCause::None) c = dataFile->read(b, sizeof b, &got);
  if (c != FileCause::None)
    rc = fileErrorCode(c);
  else if (got < sizeof b)
    rc = kErrRecordCount;
  else
    count = std::max(0, getI32(b));
  if (rc != kOk) lockByte(kRecordCountOffset, false);
  return rc;
}

DbError Database::lockByte(int32_t position, bool lock) {
  if (!dataFile) return kErrNotOpen;
  if (wholeLockDepth > 0) return kOk;
  // One pass over the table for both questions.
  bool wholeHeld = false;
  auto it = lockTable.end();
  for (auto e = lockTable.begin(); e != lockTable.end(); ++e) {
    if (e->position == kWholeFile) wholeHeld = true;
    if (it == lockTable.end() && e->position == position) it = e;
  }
  if (it != lockTable.end()) {
    if (lock) {
      ++it->extraHolds;
      return kOk;
    }
    if (it->extraHolds > 0) {
      --it->extraHolds;
      return kOk;
    }
    if (position == kWholeFile) {
      LockTable moved = std::move(lockTable);
      lockTable.clear();
      lockRange(*dataFile, kWholeFile, false);
      for (const auto& e : moved)
        if (e.position != kWholeFile && lockRange(*dataFile, e.position, true) == kOk) lockTable.push_back(e);
      return kOk;
    }
    if (!wholeHeld) lockRange(*dataFile, position, false);
    lockTable.erase(it);
    return kOk;
  }
  if (!lock) return kErrUnlock;
  if (wholeHeld) {
    lockTable.push_back({position, 0});
    return kOk;
  }
  if (position == kWholeFile) {
    for (const auto& e : lockTable) lockRange(*dataFile, e.position, false);
    DbError rc = lockRange(*dataFile, kWholeFile, true);
    if (rc != kOk) {
      LockTable moved = std::move(lockTable);
      lockTable.clear();
      for (const auto& e : moved)
        if (lockRange(*dataFile, e.position, true) == kOk) lockTable.push_back(e);
      return rc;
    }
    lockTable.push_back({kWholeFile, 0});
    return kOk;
  }
  if (DbError rc = lockRange(*dataFile, position, true)) return rc;
  lockTable.push_back({position, 0});
  return kOk;
}

DbError Database::lockRecord(int32_t index, bool lock) {
  if (!dataFile) return kErrNotOpen;
  if (index < 0) return lock ? kErrLock : kErrUnlock;
  const int64_t position = int64_t(dataStart) + int64_t(index) * recordSize();
  if (position > INT32_MAX) return lock ? kErrLock : kErrUnlock;
  return lockByte(int32_t(position), lock);
}

DbError Database::releaseByteLocks() {
  if (!dataFile) return kErrNotOpen;
  if (wholeLockDepth > 0 || lockTable.empty()) return kOk;
  const bool wholeHeld =
      std::any_of(lockTable.begin(), lockTable.end(), [](const LockTableEntry& e) { return e.position == kWholeFile; });
  if (wholeHeld)
    lockRange(*dataFile, kWholeFile, false);
  else
    for (const auto& e : lockTable) lockRange(*dataFile, e.position, false);
  lockTable.clear();
  return kOk;
}

DbError Database::lockAll() {
  if (!dataFile) return kErrNotOpen;
  if (++wholeLockDepth > 1) return kOk;
  wholeLockRanges = {WholeLockRange{0, 0, uint32_t(kWholeFileLength)}};
  for (const auto& e : lockTable) {
    if (e.position == kWholeFile) {
      wholeLockRanges.clear();
      return kOk;
    }
    const uint32_t p = uint32_t(e.position);
    for (size_t r = 0; r < wholeLockRanges.size(); ++r) {
      WholeLockRange& range = wholeLockRanges[r];
      if (p < range.start || p >= range.end) continue;
      if (p == range.start) {
        if (range.end - range.start == 1)
          wholeLockRanges.erase(wholeLockRanges.begin() + long(r));
        else
          range.start = p + 1;
      } else if (p == range.end - 1) {
        range.end = p;
      } else {
        WholeLockRange before{0, range.start, p};
        range.start = p + 1;
        wholeLockRanges.push_back(before);
      }
      break;
    }
  }
  for (auto& range : wholeLockRanges) {
    bool held = false;
    DbError rc = lockSpan(*dataFile, range.start, range.end, true, &held);
    if (rc != kOk) {
      unlockAll();
      return rc;
    }
    range.held = held ? 1 : 0;
  }
  return kOk;
}

DbError Database::unlockAll() {
  if (!dataFile) return kErrNotOpen;
  if (--wholeLockDepth > 0) return kOk;
  for (const auto& range : wholeLockRanges)
    if (range.held) lockSpan(*dataFile, range.start, range.end, false, nullptr);
  wholeLockRanges.clear();
  return kOk;
}

DbError Database::setPassword(std::string_view password) {
  if (!dataFile) return kErrNotOpen;
  if (password == "?") return kErrPasswordText;
  if (DbError rc = lockAll()) return rc;
  const CipherKey oldKey = dataFile->writeKey();
  const CipherKey newKey = CipherKey::fromPassword(password);
  DbError rc = kOk;
  if (!dataFile->reencipher(newKey)) {
    rc = kErrPasswordUpdate;
  } else if (memoFile && !memoFile->reencipher(newKey)) {
    rc = kErrPasswordUpdate;
    dataFile->reencipher(oldKey);
  } else if ((rc = writePasswordHeader(*dataFile)) != kOk) {
    // Back to the old password in both files, with its header.
    if (memoFile) memoFile->reencipher(oldKey);
    dataFile->reencipher(oldKey);
    writePasswordHeader(*dataFile);
  }
  unlockAll();
  return rc;
}

// --- DatabaseRegistry ---

DatabaseRegistry::~DatabaseRegistry() { closeAll(); }

DatabaseRegistry& DatabaseRegistry::instance() {
  static DatabaseRegistry registry;
  return registry;
}

DbError DatabaseRegistry::open(const std::string& fileName, std::string_view password, bool readOnly, int32_t share,
                               std::string_view alias, const std::vector<std::string>& indexFileNames) {
  if (fileName.empty()) return kErrFileNotFound;
  std::string name = fileName;
  addDefaultExtension(name, kDataExtension);
  const std::string full = platform::absolute_path(platform::find_ignoring_case(name));
  if (full.empty()) return kErrBadPath;
  // The same file, by identity, whatever path or letter case reached it.
  struct stat st;
  if (stat(full.c_str(), &st) == 0) {
    for (const auto& db : databases) {
      dev_t dev;
      ino_t ino;
      if (db->dataFile && db->dataFile->file().identity(&dev, &ino) && dev == st.st_dev && ino == st.st_ino)
        return kErrAlreadyOpen;
    }
  }
  auto db = std::make_unique<Database>();
  if (DbError rc = db->open(full, password, readOnly, share, alias, indexFileNames)) return rc;
  databases.push_back(std::move(db));
  currentDatabase = int32_t(databases.size()) - 1;
  return kOk;
}

int32_t DatabaseRegistry::indexOf(std::string_view name) const {
  if (name.empty()) return -1;
  const int32_t n = int32_t(databases.size());
  for (int32_t i = n - 1; i >= 0; --i)
    if (!databases[size_t(i)]->alias.empty() && platform::equals_ignore_ascii_case(databases[size_t(i)]->alias, name))
      return i;
  for (int32_t i = n - 1; i >= 0; --i)
    if (platform::equals_ignore_ascii_case(databases[size_t(i)]->fileTitle, name)) return i;
  for (int32_t i = n - 1; i >= 0; --i)
    if (platform::equals_ignore_ascii_case(databases[size_t(i)]->fullPath, name)) return i;
  return -1;
}

Database* DatabaseRegistry::find(std::string_view name) const {
  int32_t i = indexOf(name);
  return i < 0 ? nullptr : databases[size_t(i)].get();
}

void DatabaseRegistry::close(std::string_view name) {
  if (name.empty()) {
    closeAt(-1);
    return;
  }
  int32_t i = indexOf(name);
  if (i >= 0) closeAt(i);
}

void DatabaseRegistry::closeAt(int32_t position) {
  if (position == -1) position = currentDatabase;
  if (position < 0 || position >= int32_t(databases.size())) return;
  databases.erase(databases.begin() + position);
  if (position == currentDatabase)
    currentDatabase = -1;
  else if (position < currentDatabase)
    --currentDatabase;
}

void DatabaseRegistry::closeAll() {
  for (auto& db : databases) db.reset();
  databases.clear();
  currentDatabase = -1;
}

Database* DatabaseRegistry::current() const {
  return currentDatabase >= 0 && currentDatabase < int32_t(databases.size())
             ? databases[size_t(currentDatabase)].get()
             : nullptr;
}

}  // namespace recordstore
