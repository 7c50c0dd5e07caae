/*
 * Defines the stored layout of a field descriptor and the rules for field names and file names,
 * and builds a new empty database from a list of fields. createDatabase checks the fields and adds
 * up the record size. Before writing anything it makes sure the memo file's name is not the data
 * file's own and not held by another bank's data file (memoNameTakenByAnother). It then writes the
 * data file's header and descriptors and, when a field keeps its value in the memo file, a
 * one-block memo file. Both files get the same creation time.
 */
#include "recordstore/data_file.h"

#include <dirent.h>

#include <algorithm>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "recordstore/locks.h"

namespace recordstore {

using platform::FileCause;

std::string FieldDescriptor::name() const { return std::string(nameView()); }
std::string_view FieldDescriptor::nameView() const {
  const char* p = reinterpret_cast<const char*>(raw);
  // The slot is 17 bytes but names are at most 16, so a slot written by createDatabase always
  // holds a NUL terminator.
  return std::string_view(p, strnlen(p, kFieldNameSlot));
}
int32_t FieldDescriptor::type() const { return getI32(raw + 20); }
int32_t FieldDescriptor::offset() const { return getI32(raw + 24); }
int32_t FieldDescriptor::width() const { return getI32(raw + 28); }
int32_t FieldDescriptor::size() const {
  // Text takes its stored width. Every other type takes the fixed size of its code, so a Text
  // descriptor written by createDatabase is the only one with a nonzero width.
  return type() == int32_t(FieldType::Text) ? width() : fieldTypeSize(type());
}
bool FieldDescriptor::isMemo() const {
  return type() == int32_t(FieldType::Bytes) || type() == int32_t(FieldType::Memo);
}

int32_t fieldTypeSize(int32_t type) {
  static const int32_t sizes[] = {1, 2, 4, 8, 4, 8, 1, 8, 4, 0, 4, 4};
  // The code indexes the table at type - 1. For example, type 10 (Text) reads sizes[9] = 0, which
  // is why callers add the width themselves.
  return type >= 1 && type <= 12 ? sizes[type - 1] : -1;
}

bool checkIdentifier(std::string_view text) {
  if (text.empty()) return false;
  auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
  uint8_t first = byte(0);
  if ((first >= '0' && first <= '9') || first == '.') return false;
  // The loop below accepts this pair, so it is refused only as the first character, alongside the
  // ASCII digits and ".".
  if (first == 0xA3 && byte(1) >= 0xB0 && byte(1) <= 0xB9) return false;
  // Bytes below 0x80 are single characters. Any other byte is taken as a lead byte and judged
  // together with the next byte as a two-byte pair.
  for (size_t i = 0; i < text.size();) {
    uint8_t c = byte(i);
    if (c < 0x80) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
      ++i;
      continue;
    }
    uint8_t t = byte(i + 1);  // a lone lead byte at the end is judged with a trail of 0
    bool ok = false;
    if (c == 0xA3)
      ok = (t >= 0xB0 && t <= 0xB9) || (t >= 0xC1 && t <= 0xDA) || (t >= 0xE1 && t <= 0xFA) || t == 0xDF;
    else if ((c >= 0x81 && c <= 0xA0) || c >= 0xAA)
      ok = true;
    else if (c == 0xA9)
      ok = t == 0x60;
    else if (c == 0xA4)
      ok = t >= 0xA1 && t <= 0xF3;
    else if (c == 0xA5)
      ok = t >= 0xA1 && t <= 0xF6;
    if (!ok) return false;
    i += 2;
  }
  return true;
}

namespace {
// Position of the "." that starts the extension of the last path part, or npos.
size_t extensionDot(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot that lies before the last "/" belongs to a directory. For example, "a.b/c" has no
  // extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}
}  // namespace

void addDefaultExtension(std::string& name, std::string_view ext) {
  // For example, "bank" becomes "bank.EDB" and "bank." becomes "bank.EDB", while "bank.txt" keeps
  // its own extension.
  if (name.empty()) return;
  size_t dot = extensionDot(name);
  if (dot == std::string::npos)
    name += "." + std::string(ext);
  else if (dot + 1 == name.size())
    name += ext;
}

std::string replaceExtension(const std::string& path, std::string_view ext) {
  size_t dot = extensionDot(path);
  // For example, "dir/bank.EDB" gives "dir/bank.EDT" and "bank" gives "bank.EDT".
  return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + std::string(ext);
}

std::string fileTitleOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = title.rfind('.');
  return dot == std::string::npos ? title : title.substr(0, dot);
}

bool readExactly(CipherFile& file, void* buffer, int64_t n) {
  // A zero or negative count reads nothing and counts as success.
  if (n <= 0) return true;
  size_t got = 0;
  return file.read(buffer, size_t(n), &got) == FileCause::None && got == size_t(n);
}

FileCause writeBytes(CipherFile& file, const void* bytes, int64_t n) {
  if (n <= 0) return FileCause::None;
  if (bytes) return file.write(bytes, size_t(n));
  // With null bytes, the zeros are written in 1024-byte pieces. For example, the 480 bytes after a
  // memo header go out as one piece.
  static const uint8_t zeros[1024] = {};
  while (n > 0) {
    size_t part = size_t(std::min<int64_t>(n, sizeof zeros));
    FileCause c = file.write(zeros, part);
    if (c != FileCause::None) return c;
    n -= int64_t(part);
  }
  return FileCause::None;
}

bool writeBytesSafe(CipherFile& file, const void* bytes, int64_t n) {
  return writeBytes(file, bytes, n) == FileCause::None;
}

namespace {

bool hasMagicOfData(const std::string& path) {
  CipherFile f;
  platform::SharedFile::OpenFlags flags;
  if (f.open(path, flags) != FileCause::None) return false;
  char magic[4] = {};
  if (!readExactly(f, magic, 4)) return false;
  // Either a plain or a password-protected data file counts.
  return std::memcmp(magic, kDataMagic, 4) == 0 || std::memcmp(magic, kProtectedMagic, 4) == 0;
}

}  // namespace

bool memoNameTakenByAnother(const std::string& dataPath, const std::string& memoPath) {
  std::string existing = platform::find_ignoring_case(memoPath);
  // A memo file that does not exist yet, under any letter case, cannot be taken by anyone.
  if (!platform::file_exists(existing)) return false;
  std::string full = platform::absolute_path(dataPath);
  size_t slash = full.rfind('/');
  // A data file directly under "/" has its slash at 0, so the directory is kept as "/" rather than
  // becoming empty.
  std::string dir = full.substr(0, slash == 0 ? 1 : slash);
  std::string ownName = full.substr(slash + 1);
  std::string stem = fileTitleOf(full);
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> candidates;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Entries are kept when their title matches ignoring case but their name differs from the data
    // file's own. Memo and index files of the same title are skipped, since they are not another
    // bank's data file.
    if (name == ownName || !platform::equals_ignore_ascii_case(fileTitleOf(name), stem)) continue;
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (platform::equals_ignore_ascii_case(ext, kMemoExtension) ||
        platform::equals_ignore_ascii_case(ext, kIndexExtension))
      continue;
    candidates.push_back(dir + "/" + name);
  }
  closedir(d);
  for (const auto& c : candidates)
    if (!platform::same_file(c, full) && hasMagicOfData(c)) return true;
  return false;
}

namespace {

platform::SharedFile::OpenFlags createFlags() {
  platform::SharedFile::OpenFlags f;
  f.access = platform::FileAccess::ReadWrite;
  f.share = platform::FileShare::Exclusive;
  f.create = true;
  // An existing file at the name is emptied and rewritten, and no other opener may share it
  // meanwhile.
  f.truncate = true;
  return f;
}

}  // namespace

std::string fileCreatedOver(const std::string& fileName, bool withMemo, const std::vector<std::string>& keep) {
  std::string data = fileName;
  addDefaultExtension(data, kDataExtension);
  std::vector<std::string> made{data};
  // The memo name comes from the name as given, while the data name gets the default extension.
  if (withMemo) made.push_back(replaceExtension(fileName, kMemoExtension));
  for (const auto& k : keep)
    for (const auto& m : made)
      if (!k.empty() && platform::names_file_in_any_case(m, k)) return k;
  return {};
}

DbError createDatabase(const std::string& fileName, const std::vector<FieldInf>& fields) {
  if (fileName.empty()) return kErrFileNotFound;
  if (fields.empty()) return kErrNoFields;
  std::vector<const FieldInf*> kept;
  // Each record begins with a 4-byte status word, so the field sizes are added to 4.
  int32_t recordSize = 4;
  bool needsMemo = false;
  for (const auto& f : fields) {
    // Fields after the first one with an empty name are ignored. If the first name is empty, kept
    // stays empty and the call returns kErrNoFields.
    if (f.name.empty()) break;
    if (!checkIdentifier(f.name) || f.name.size() > 16) return kErrFieldName;
    if (f.type < 1 || f.type > 12) return kErrFieldType;
    bool text = f.type == int32_t(FieldType::Text);
    if (text && (f.width < 1 || f.width > kMaxTextWidth)) return kErrFieldWidth;
    recordSize += text ? f.width : fieldTypeSize(f.type);
    needsMemo = needsMemo || f.type == int32_t(FieldType::Bytes) || f.type == int32_t(FieldType::Memo);
    kept.push_back(&f);
  }
  if (kept.empty()) return kErrNoFields;
  // Names are compared in pairs, ignoring ASCII case.
  for (size_t i = 0; i < kept.size(); ++i)
    for (size_t j = i + 1; j < kept.size(); ++j)
      if (platform::equals_ignore_ascii_case(kept[i]->name, kept[j]->name)) return kErrDuplicateField;

  std::string dataName = fileName;
  addDefaultExtension(dataName, kDataExtension);
  std::string memoName = replaceExtension(fileName, kMemoExtension);
  if (needsMemo) {
    // The memo file must be neither the data file itself nor another bank's.
    size_t dot = dataName.rfind('.');
    // A data name whose own extension is the memo extension would make the memo file the data file
    // itself.
    if (platform::equals_ignore_ascii_case(dataName.substr(dot + 1), kMemoExtension)) return kErrMemoCreate;
    if (memoNameTakenByAnother(dataName, memoName)) return kErrMemoCreate;
  }

  // The time is taken once, so the data and memo headers carry the same stamp.
  const double now = platform::to_day_count(platform::local_now());
  CipherFile data;
  DbError rc = openWithRetry(data, dataName, createFlags());
  if (rc != kOk) return rc;

  // The buffer holds the header, a 4-byte descriptor count and the descriptors. For example, two
  // fields need 112 + 4 + 144 = 260 bytes, all zero except what is put below.
  std::vector<uint8_t> out(kHeaderSize + 4 + kDescriptorSize * kept.size(), 0);
  std::memcpy(out.data(), kDataMagic, 4);
  putI32(&out[4], kFileVersion);
  putF64(&out[8], now);
  putI32(&out[16], 0);
  putI32(&out[20], 1);
  putI32(&out[24], recordSize);
  putI32(&out[kHeaderSize], int32_t(kept.size()));
  // Offsets run from 4 in the order of the fields, with no gaps, matching the record size added up
  // above.
  int32_t offset = 4;
  for (size_t i = 0; i < kept.size(); ++i) {
    uint8_t* d = &out[kHeaderSize + 4 + kDescriptorSize * i];
    const FieldInf& f = *kept[i];
    // At most 16 name bytes go into the zeroed 17-byte slot, so the name stays NUL-terminated.
    std::memcpy(d, f.name.data(), f.name.size());
    bool text = f.type == int32_t(FieldType::Text);
    putI32(d + 20, f.type);
    putI32(d + 24, offset);
    putI32(d + 28, text ? f.width : 0);
    offset += text ? f.width : fieldTypeSize(f.type);
  }
  if (writeBytes(data, out.data(), int64_t(out.size())) != FileCause::None) return kErrCreate;

  if (needsMemo) {
    CipherFile memo;
    if (openWithRetry(memo, memoName, createFlags()) != kOk) return kErrMemoCreate;
    uint8_t header[kMemoHeaderSize] = {};
    std::memcpy(header, kMemoMagic, 4);
    putI32(header + 4, kFileVersion);
    putF64(header + 8, now);
    putI32(header + 16, 1);
    if (writeBytes(memo, header, kMemoHeaderSize) != FileCause::None) return kErrCreate;
    // The zeros after the 32-byte header fill the memo file out to one whole 512-byte block.
    if (!writeBytesSafe(memo, nullptr, kMemoBlockSize - kMemoHeaderSize)) return kErrMemoCreate;
  }
  return kOk;
}

}  // namespace recordstore
