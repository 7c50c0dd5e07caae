// Password protection of record files: MD5 and RC4, the password check text
// kept in the data file header, the per-page stream cipher, and CipherFile,
// the file object that enciphers everything from a start position on.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_file.h"

namespace recordstore {

// RC4 permutation with its two indices.
struct Rc4State {
  std::array<uint8_t, 256> s{};
  uint8_t i = 0;
  uint8_t j = 0;
  bool operator==(const Rc4State&) const = default;
};

// Key schedule over the key bytes (only the first 256 take part); an empty
// key gives an all-zero state.
void rc4Init(const uint8_t* key, size_t length, Rc4State& state);
void rc4Skip(size_t n, Rc4State& state);
void rc4Xor(uint8_t* buffer, size_t n, Rc4State& state);

// MD5 of the bytes as 32 lowercase hex digits.
std::string md5HexDigest(const void* bytes, size_t length);

// The 32-character text that stands for a password in the header: the MD5
// digest bytes in reverse order, in lowercase hex.
std::string passwordCheckText(std::string_view password);

class PageKeystreams;

// The key of one direction of a CipherFile. The empty key (no password)
// leaves bytes as they are. Copies share a cache of keystreams.
class CipherKey {
 public:
  CipherKey() = default;
  // The empty key for an empty password.
  static CipherKey fromPassword(std::string_view password);

  bool empty() const { return checkText[0] == 0; }
  // Same key material (check text and state); the cache does not count.
  bool sameAs(const CipherKey& other) const { return checkText == other.checkText && state == other.state; }

  std::array<char, 33> checkText{};  // 32 characters and a NUL; all zero without password
  Rc4State state{};                  // RC4 state right after the key schedule

  // XORs the keystream of the bytes at file positions [position, position + n).
  void xorAt(int64_t position, uint8_t* buffer, size_t n) const;

 private:
  mutable std::shared_ptr<PageKeystreams> cache_;
};

// The page cipher: each 4096-byte page of the file has its own RC4 key made
// from a seed taken from the password's stream and the check text, so a byte
// enciphers the same whatever call it is written in.
struct PageCipher {
  // Enciphers or deciphers n bytes lying at file position `position`; bytes
  // before `cipherStart` stay as they are.
  static void apply(int64_t position, int32_t cipherStart, uint8_t* buffer, size_t n, const CipherKey& key);
};

// A run of bytes of a file, to encipher or decipher in place.
struct CipherSpan {
  int64_t position;  // where the bytes lie in the file
  uint8_t* bytes;
  size_t size;
};

// Applies the key to the spans, which must lie in the file in ascending
// order without overlapping; bytes before cipherStart stay as they are.
// Every page's keystream stands alone, so the spans are shared out among up
// to `threads` threads. The key's cache is not used, so nothing else that
// uses the key meanwhile is disturbed. False when memory ran out, on this
// thread or another (the spans are then partly deciphered); nothing throws.
bool applyToSpans(const CipherKey& key, int32_t cipherStart, std::vector<CipherSpan>& spans, unsigned threads);
// The threads worth using for that on this machine (1 to 4).
unsigned cipherThreads();

// A shared file whose bytes from `cipherStart` on are enciphered under the
// password. Index files use it without password. Failures of the file layer
// come back as causes; nothing throws.
class CipherFile {
 public:
  explicit CipherFile(std::string_view password = {}, int32_t cipherStart = 4);

  // New keys for both directions; the file's contents are not touched.
  void setKey(std::string_view password, int32_t cipherStart);

  platform::FileCause open(const std::string& path, const platform::SharedFile::OpenFlags& flags) {
    return file_.open(path, flags);
  }
  void close() { file_.close(); }
  bool isOpen() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }
  platform::SharedFile& file() { return file_; }
  const platform::SharedFile& file() const { return file_; }

  platform::FileCause seek(int64_t position) { return file_.seek(position); }
  int64_t position() const { return file_.position(); }
  platform::FileCause length(int64_t* out) const { return file_.length(out); }
  platform::FileCause setLength(int64_t length);
  // What was written reaches the disk before this returns.
  platform::FileCause sync();
  // Reads and deciphers up to n bytes; *got as in SharedFile::read.
  platform::FileCause read(void* buffer, size_t n, size_t* got);
  // Enciphers a copy of the bytes and writes it; the caller's bytes stay.
  // Throws std::bad_alloc when there is no memory for the copy.
  platform::FileCause write(const void* buffer, size_t n);

  // Re-enciphers the whole file under the new password (empty: none). On any
  // failure the parts already rewritten are put back under the old key, both
  // keys are the old one again and the result is false.
  bool changePassword(std::string_view newPassword);
  bool reencipher(const CipherKey& newKey);

  const CipherKey& readKey() const { return readKey_; }
  const CipherKey& writeKey() const { return writeKey_; }
  int32_t cipherStart() const { return cipherStart_; }

 private:
  bool rewrite(int64_t from, int64_t to, const CipherKey& target, int64_t* done, std::string* failedChunk);

  platform::SharedFile file_;
  std::vector<uint8_t> writeCopy_;  // the enciphered copy of the last write
  int32_t cipherStart_ = 4;
  CipherKey readKey_;
  CipherKey writeKey_;
};

// For tests: called before every CipherFile write with the file's path and
// position; returning a cause other than None makes that write fail with it.
// An empty function (the default) lets every write through.
void setWriteFaultForTests(std::function<platform::FileCause(const std::string&, int64_t)> fault);
// The same before every CipherFile setLength (with the new length) and sync
// (with -1).
void setLengthOrSyncFaultForTests(std::function<platform::FileCause(const std::string&, int64_t)> fault);

}  // namespace recordstore
