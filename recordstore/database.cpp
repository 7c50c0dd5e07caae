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

// Files opened by one Database::open until it succeeds; whatever is left
// here when the open returns is closed, which also drops its locks.
struct OpenInProgress {
  std::unique_ptr<CipherFile> data;
  std::unique_ptr<CipherFile> memo;
  std::array<std::unique_ptr<CipherFile>, kMaxIndexFiles> indexes;
  std::array<IndexSlot, kMaxIndexFiles> slots{};
  std::vector<std::string> indexTitles;
  int indexCount = 0;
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

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Database::Database() { resetHeader(); }

Database::~Database() { closeFiles(); }

void Database::resetHeader() {
  header.fill(0);
  std::memcpy(header.data(), kDataMagic, 4);
  putI32(header.data() + 4, kFileVersion);
}

DbError Database::open(const std::string& pathIn, std::string_view password, bool readOnly, int32_t share,
                       std::string_view aliasIn, const std::vector<std::string>& indexFileNames) {
  if (pathIn.empty()) return kErrFileNotFound;
  if (!aliasIn.empty() && !checkIdentifier(aliasIn)) return kErrBadAlias;
  std::string path = pathIn;
  addDefaultExtension(path, kDataExtension);
  path = platform::find_ignoring_case(path);

  const bool prompting = password == "?";
  std::string key = prompting ? std::string() : std::string(password);
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), ' '); }
  } wipeKey{key};
  PasswordPromptDialog prompt;
  OpenInProgress st;

  platform::SharedFile::OpenFlags flags;
  flags.access = readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  flags.share = shareFromArgument(share);

  st.data = std::make_unique<CipherFile>(key, 4);
  CipherFile& data = *st.data;
  if (DbError rc = openWithRetry(data, path, flags)) return rc;
  // Every opener locks the headers for a moment, so two opens at the same
  // time meet: wait for the other as long as the count read would.
  const auto lockWhole = [](CipherFile& file) {
    CountLockWait wait;
    return lockRange(file, kWholeFile, true);
  };
  // The data file's headers: every byte but the writer's lock, so that an
  // appender at work neither holds the open up nor is met half-way.
  const auto lockHeaders = [](CipherFile& file) {
    CountLockWait wait;
    DbError rc = lockSpan(file, 0, kWriterLockOffset, true, nullptr);
    if (rc == kOk) rc = lockSpan(file, kWriterLockOffset + 1, kWholeFileLength, true, nullptr);
    return rc;
  };
  // The memo file is opened before the headers are locked, so that other
  // openers wait for as few system calls as can be; whether it is needed,
  // and its failure, count only once the descriptors are read.
  auto earlyMemo = std::make_unique<CipherFile>(std::string_view(), 4);
  const DbError memoOpened =
      openWithRetry(*earlyMemo, platform::find_ignoring_case(replaceExtension(data.path(), kMemoExtension)), flags);
  const bool headerLock = share == 0 || share == 2;
  // While a writer appends (it holds the writer's lock), what lies past the
  // counts is its work, not leftovers to cut. An open that takes no header
  // lock keeps everybody else from reading the file, writers included.
  bool writerAtWork = false;
  if (headerLock) {
    if (DbError rc = lockHeaders(data)) return rc;
    if (!readOnly) {
      LockWaitSetting noWait(0);
      writerAtWork = lockRange(data, kWriterLockOffset, true) != kOk;
    }
  }
  const bool repairs = !readOnly && !writerAtWork;

  uint8_t hdr[kHeaderSize] = {};
  std::memcpy(hdr, kDataMagic, 4);
  putI32(hdr + 4, kFileVersion);
  if (!readExactly(data, hdr, kHeaderSize)) return kErrNotDatabase;

  if (std::memcmp(hdr, kDataMagic, 4) == 0) {
    if (!key.empty()) return kErrPassword;
  } else if (std::memcmp(hdr, kProtectedMagic, 4) == 0) {
    bool accepted = false;
    for (int t = 0; t < (prompting ? kPasswordTries : 1) && !accepted; ++t) {
      if (prompting) {
        if (!prompt.showModal()) break;
        ++prompt.failedTries;
        key = prompt.typedPassword;
        data.setKey(key, 4);
        if (data.seek(0) != FileCause::None || !readExactly(data, hdr, kHeaderSize)) return kErrNotDatabase;
      }
      accepted = !key.empty() && checkTextMatches(hdr, key);
    }
    if (!accepted) return kErrPassword;
  } else {
    return kErrNotDatabase;
  }

  const int32_t recordCount = getI32(hdr + 16), recordSize = getI32(hdr + 24);
  if (recordSize < 1 || recordCount < 0 || getI32(hdr + 20) < 1) return kErrNotDatabase;
  const int32_t version = getI32(hdr + 4);
  if (version > kFileVersion) return kErrVersionTooNew;

  int64_t length = 0;
  if (data.length(&length) != FileCause::None) return kErrOpenFailed;
  uint8_t countBytes[4];
  if (!readExactly(data, countBytes, 4)) return kErrNotDatabase;
  const int32_t count = getI32(countBytes);
  // A count the file cannot hold is damage, not something to allocate for.
  const int64_t room = std::min<int64_t>(length, INT32_MAX) - (kHeaderSize + 4);
  if (count < 1 || count > room / kDescriptorSize) return kErrNotDatabase;
  std::vector<FieldDescriptor> descriptors(static_cast<size_t>(count));
  for (auto& d : descriptors)
    if (!readExactly(data, d.raw, kDescriptorSize)) return kErrNotDatabase;
  const int32_t start = int32_t(data.position());

  // Record count and length against the file (repaired only at the end).
  const uint64_t whole = uint64_t(length - start) / uint64_t(recordSize);
  int32_t newCount = recordCount;
  if (whole < uint64_t(recordCount)) {
    if (!repairs) return kErrDataFileSize;
    newCount = int32_t(whole);
  }

  bool hasMemo = false;
  int64_t fieldBytes = 4;  // the status word, then the fields
  for (const auto& d : descriptors) {
    const int32_t type = d.type();
    if (strnlen(reinterpret_cast<const char*>(d.raw), kFieldNameSlot) == kFieldNameSlot || d.offset() < 0 ||
        type < 1 || type > 12 || (type == int32_t(FieldType::Text) && (d.width() < 1 || d.width() > kMaxTextWidth)))
      return kErrNotDatabase;
    // A text wider than a descriptor can mean (1024 bytes) is damage: records
    // would be sized from it. A field must lie inside the record, so no read
    // runs past it.
    if (int64_t(d.offset()) + d.size() > recordSize) return kErrNotDatabase;
    hasMemo = hasMemo || d.isMemo();
    fieldBytes += d.size();
  }
  // A record size its fields do not add up to is damage; trusting it would
  // let an append allocate and write whatever the header claims.
  if (fieldBytes != recordSize) return kErrNotDatabase;
  if (DbError rc = checkFieldLayout(descriptors)) return rc;

  int32_t memoBlocks = -1;  // the repaired block count, when one is due
  bool memoCut = false;     // blocks past the count to cut off
  int32_t memoBlocksKept = 0;
  if (hasMemo) {
    if (memoOpened != kOk) return kErrMemoRead;
    st.memo = std::move(earlyMemo);
    CipherFile& memo = *st.memo;
    memo.setKey(key, 4);
    if (DbError rc = lockWhole(memo)) return rc;
    uint8_t mh[kMemoHeaderSize] = {};
    std::memcpy(mh, kMemoMagic, 4);
    putI32(mh + 4, kFileVersion);
    if (!readExactly(memo, mh, kMemoHeaderSize) || std::memcmp(mh, kMemoMagic, 4) != 0) return kErrMemoRead;
    const int32_t blocks = getI32(mh + 16), freeBlocks = getI32(mh + 20), firstFree = getI32(mh + 24);
    if (blocks < 1 || freeBlocks < 0 || freeBlocks > blocks - 1 || firstFree < 0 || firstFree > blocks - 1)
      return kErrMemoRead;
    if (getI32(mh + 4) != version) return kErrMemoVersion;
    int64_t memoLength = 0;
    if (memo.length(&memoLength) != FileCause::None) return kErrOpenFailed;
    const int64_t m = memoLength / kMemoBlockSize;
    if (m < blocks) {
      if (!repairs) return kErrMemoDamaged;
      memoBlocks = int32_t(m);
    }
    // Blocks past the count belong to no value: a writer that was killed
    // left them.
    memoCut = repairs && memoLength > int64_t(std::min<int64_t>(blocks, m)) * kMemoBlockSize;
    if (memoCut) memoBlocksKept = int32_t(std::min<int64_t>(blocks, m));
  }

  if (!indexFileNames.empty()) {
    if (indexFileNames.size() > size_t(kMaxIndexFiles)) return kErrTooManyIndexes;
    const std::string dir = directoryOf(data.path());
    for (std::string name : indexFileNames) {
      addDefaultExtension(name, kIndexExtension);
      if (name.find('/') == std::string::npos) name = dir + name;
      name = platform::find_ignoring_case(name);
      auto file = std::make_unique<CipherFile>(std::string_view(), 0);
      if (openWithRetry(*file, name, flags) != kOk) return kErrIndexOpen;
      CipherFile& f = *(st.indexes[size_t(st.indexCount)] = std::move(file));
      if (DbError rc = lockWhole(f)) return rc;
      for (int k = 0; k < st.indexCount; ++k)
        if (st.indexes[size_t(k)]->file().same_file_as(f.file())) return kErrIndexAlreadyOpen;
      if (DbError rc = readIndexSlot(f, descriptors, version, st.slots[size_t(st.indexCount)])) return rc;
      lockRange(f, kWholeFile, false);
      st.indexTitles.push_back(fileTitleOf(f.path()));
      ++st.indexCount;
    }
  }

  // Every check has passed: now repair what a read/write open may repair.
  if (repairs) {
    if (newCount != recordCount) {
      uint8_t c[4];
      putI32(c, newCount);
      putI32(hdr + 16, newCount);
      if (data.seek(kRecordCountOffset) != FileCause::None || data.write(c, 4) != FileCause::None)
        return kErrOpenFailed;
    }
    if (data.setLength(int64_t(start) + int64_t(newCount) * recordSize) != FileCause::None) return kErrOpenFailed;
    if (memoBlocks >= 0) {
      uint8_t b[4];
      putI32(b, memoBlocks);
      if (st.memo->seek(kMemoBlockCountAt) != FileCause::None || st.memo->write(b, 4) != FileCause::None)
        return kErrOpenFailed;
    }
    if (memoCut && st.memo->setLength(int64_t(memoBlocksKept) * kMemoBlockSize) != FileCause::None)
      return kErrOpenFailed;
  }
  if (st.memo) lockRange(*st.memo, kWholeFile, false);
  // The headers and, when it was taken, the writer's lock.
  if (headerLock)
    if (DbError rc = lockRange(data, kWholeFile, false)) return rc;

  closeFiles();
  dataFile = std::move(st.data);
  wholeLockDepth = (share != 0 && share != 2) ? 1 : 0;
  fullPath = dataFile->path();
  fileTitle = fileTitleOf(fullPath);
  alias = std::string(aliasIn);
  std::memcpy(header.data(), hdr, kHeaderSize);
  fields = std::move(descriptors);
  fieldCount = count;
  dataStart = start;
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
  DbError rc;
  {
    CountLockWait wait;
    rc = lockByte(kRecordCountOffset, true);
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
