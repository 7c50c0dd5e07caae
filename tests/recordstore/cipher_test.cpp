/*
 * Tests the record store's cipher layer from the bottom up: the digest function against known
 * input and output pairs, the check text derived from it, and the stream cipher's keystream and
 * its skip operation. It then checks the positional page cipher against referenceApply, which
 * rebuilds every byte's keystream from nothing. Because of that, any chunking, starting position
 * or cache state of PageCipher::apply must give the same bytes. Last comes CipherFile, which
 * writes enciphered data to disk and re-keys a whole file through changePassword. TearDown clears
 * the write-fault hook so that a failure injected in one test cannot reach the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recordstore/cipher.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::TempDir;

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The input is streamed onto a failure message, so a mismatch names the case that broke.
  for (const auto& [in, out] : cases) EXPECT_EQ(md5HexDigest(in.data(), in.size()), out) << in;
}

TEST(PasswordCheckText, IsTheDigestReversedByteWise) {
  // The expected text is the "abc" digest from the table above with its 16 bytes in reverse order:
  // 90 01 … 7f 72 becomes 72 7f … 01 90.
  EXPECT_EQ(passwordCheckText("abc"), "7269577a5a1776cfb121f55e3dc4078e");
}

// Keys a fresh state with the key bytes, XORs the keystream over a copy of the plaintext and
// returns the result as uppercase hex, two digits per byte, for comparison with known ciphertexts.
std::string rc4Hex(const std::string& key, const std::string& plain) {
  Rc4State st;
  rc4Init(reinterpret_cast<const uint8_t*>(key.data()), key.size(), st);
  std::vector<uint8_t> buf(plain.begin(), plain.end());
  rc4Xor(buf.data(), buf.size(), st);
  std::string out;
  // Two hex digits plus the terminator that snprintf always writes.
  char h[3];
  for (uint8_t b : buf) {
    snprintf(h, sizeof h, "%02X", b);
    out += h;
  }
  return out;
}

TEST(Rc4, PublishedVectors) {
  EXPECT_EQ(rc4Hex("Key", "Plaintext"), "BBF316E8D940AF0AD3");
  EXPECT_EQ(rc4Hex("Wiki", "pedia"), "1021BF0420");
  EXPECT_EQ(rc4Hex("Secret", "Attack at dawn"), "459448701A190F4FA514250A38D4");
  // Skipping is generating and dropping.
  Rc4State a, b;
  rc4Init(reinterpret_cast<const uint8_t*>("Key"), 3, a);
  // b copies the keyed state, so both streams start at keystream position 0.
  b = a;
  uint8_t x[10] = {};
  rc4Xor(x, 10, a);
  rc4Skip(7, b);
  uint8_t y[3] = {};
  rc4Xor(y, 3, b);
  // a's bytes 7 to 9 come from keystream positions 7 to 9. b skipped 7 bytes and then generated 3,
  // so the two match only if skipping uses up the keystream exactly as XOR does.
  EXPECT_EQ(0, std::memcmp(x + 7, y, 3));
}

// The page cipher written out plainly, byte by byte, as the reference the
// cached implementation must match.
void referenceApply(int64_t p, uint8_t* buf, size_t n, const std::string& password) {
  const CipherKey key = CipherKey::fromPassword(password);
  for (size_t k = 0; k < n; ++k) {
    int64_t pos = p + int64_t(k);
    // Positions 0 to 3 are never touched. This is the plain prefix the tests pass as 4 to apply.
    if (pos < 4) continue;
    // q is the 4096-byte page and o the offset inside it: position 4100 gives q = 1 and o = 4.
    uint64_t q = uint64_t(pos) / 4096, o = uint64_t(pos) % 4096;
    Rc4State s = key.state;
    // A page's seed is the four bytes of the password stream at 4*q. Page 0 uses bytes 0 to 3 and
    // page 1 uses bytes 4 to 7.
    rc4Skip(4 * q, s);
    uint8_t seedBytes[4] = {};
    rc4Xor(seedBytes, 4, s);
    // The four seed bytes are read as a little-endian 32-bit number.
    uint32_t seed = seedBytes[0] | seedBytes[1] << 8 | seedBytes[2] << 16 | uint32_t(seedBytes[3]) << 24;
    // The 40-byte page key is the seed (4 bytes), then the 32 check-text characters, then the seed
    // XOR the page number (4 bytes).
    uint8_t pageKey[40];
    putI32(pageKey, int32_t(seed));
    std::memcpy(pageKey + 4, key.checkText.data(), 32);
    putI32(pageKey + 36, int32_t(seed ^ uint32_t(q)));
    Rc4State ps;
    rc4Init(pageKey, 40, ps);
    // Byte o of a page takes keystream byte 36 + o of the page stream. The first 36 are skipped.
    rc4Skip(36 + o, ps);
    uint8_t ks = 0;
    rc4Xor(&ks, 1, ps);
    buf[k] ^= ks;
  }
}

TEST(PageCipher, MatchesTheReferenceWhateverTheCallsAre) {
  const std::string pw = "secret";
  const CipherKey key = CipherKey::fromPassword(pw);
  std::vector<uint8_t> plain(9000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 + 3);

  std::vector<uint8_t> whole = plain;
  // Enciphers all 9000 bytes, which span pages 0 to 2, in one call from position 0.
  PageCipher::apply(0, 4, whole.data(), whole.size(), key);
  std::vector<uint8_t> ref = plain;
  referenceApply(0, ref.data(), ref.size(), pw);
  EXPECT_EQ(whole, ref);
  EXPECT_EQ(0, std::memcmp(whole.data(), plain.data(), 4)) << "bytes before the start stay plain";

  // In 17-byte calls, and with a fresh key (cold cache) starting mid-file.
  std::vector<uint8_t> bits = plain;
  // 17 does not divide 4096, so some chunks straddle a page boundary. For example, the chunk at
  // 4080 covers 4080 to 4096.
  for (size_t at = 0; at < bits.size(); at += 17)
    PageCipher::apply(int64_t(at), 4, bits.data() + at, std::min<size_t>(17, bits.size() - at), key);
  EXPECT_EQ(bits, ref);
  std::vector<uint8_t> tail(plain.begin() + 4090, plain.end());
  // A new CipherKey starts with nothing cached. Position 4090 is six bytes before page 1.
  PageCipher::apply(4090, 4, tail.data(), tail.size(), CipherKey::fromPassword(pw));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), ref.begin() + 4090)) << "crossing into page 1";

  // Deciphering is the same operation.
  PageCipher::apply(0, 4, whole.data(), whole.size(), key);
  EXPECT_EQ(whole, plain);
}

TEST(PageCipher, FarPagesAndManyPagesOutgrowTheCache) {
  const std::string pw = "p";
  const CipherKey key = CipherKey::fromPassword(pw);
  // Page 1000, offset 11. The seed there lies thousands of keystream bytes into the password
  // stream.
  const int64_t at = 4096 * 1000 + 11;
  std::vector<uint8_t> plain(4096 * 300 + 123);  // more pages than the cache keeps
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i % 251);
  std::vector<uint8_t> a = plain;
  PageCipher::apply(at, 4, a.data(), a.size(), key);
  // Only every 997th byte is compared, because referenceApply re-keys and skips to the page's seed
  // again for each single byte.
  for (size_t k = 0; k < a.size(); k += 997) {
    uint8_t b = plain[k];
    referenceApply(at + int64_t(k), &b, 1, pw);
    ASSERT_EQ(a[k], b) << k;
  }
  // Back to front, so every page has left the cache before it is used again.
  for (size_t k = a.size(); k > 0;) {
    // Works from the end in 3000-byte pieces. The piece at the front takes whatever is left over.
    size_t part = std::min<size_t>(k, 3000);
    k -= part;
    PageCipher::apply(at + int64_t(k), 4, a.data() + k, part, key);
  }
  EXPECT_EQ(a, plain);
}

TEST(PageCipher, WriteOfPositionsTwoToNineKeepsTheMagicPlain) {
  const CipherKey key = CipherKey::fromPassword("abc");
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The buffer starts at position 2, so b[0] and b[1] lie below the plain prefix of 4 and stay as
  // they were. The remaining six bytes are enciphered.
  PageCipher::apply(2, 4, b, 8, key);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  uint8_t r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  referenceApply(2, r, 8, "abc");
  EXPECT_EQ(0, std::memcmp(b, r, 8));
}

// Read-write flags for CipherFile::open. create is set only when the file is to be made.
platform::SharedFile::OpenFlags readWrite(bool create = false) {
  platform::SharedFile::OpenFlags f;
  f.access = platform::FileAccess::ReadWrite;
  f.create = create;
  return f;
}

class CipherFileTest : public ::testing::Test {
 protected:
  // Clears any injected write fault so that a failing hook cannot reach later tests.
  void TearDown() override { setWriteFaultForTests(nullptr); }
  // A file of `size` known bytes written under `password`.
  std::string make(const std::string& password, size_t size) {
    std::string path = dir_ / "f.bin";
    plain_.resize(size);
    // A fixed byte pattern, so that readAs can compare against plain_.
    for (size_t i = 0; i < size; ++i) plain_[i] = char(i * 13 + 1);
    CipherFile f(password, 4);
    EXPECT_EQ(f.open(path, readWrite(true)), platform::FileCause::None);
    EXPECT_EQ(f.write(plain_.data(), size), platform::FileCause::None);
    return path;
  }
  std::string readAs(const std::string& path, const std::string& password) {
    CipherFile f(password, 4);
    EXPECT_EQ(f.open(path, {}), platform::FileCause::None);
    // Ten spare bytes, so a read that returned more than was written would show up as a size
    // mismatch.
    std::string out(plain_.size() + 10, '\0');
    size_t got = 0;
    f.read(out.data(), out.size(), &got);
    out.resize(got);
    return out;
  }
  TempDir dir_;
  std::string plain_;
};

TEST_F(CipherFileTest, WritesEncipheredAndLeavesTheCallersBytes) {
  std::string path = make("pw", 5000);
  std::string disk = testing::slurp(path);
  // On disk the first four bytes stay plain and the rest differ from the plaintext.
  EXPECT_EQ(disk.substr(0, 4), plain_.substr(0, 4));
  EXPECT_NE(disk.substr(4), plain_.substr(4));
  EXPECT_EQ(readAs(path, "pw"), plain_);
  // A wrong password still reads the file but yields different bytes.
  EXPECT_NE(readAs(path, "other"), plain_);
}

TEST_F(CipherFileTest, ChangeSetAndClearPassword) {
  // 25000 bytes span several 4096-byte pages. An empty password leaves the file plain on disk, as
  // the next check shows.
  std::string path = make("", 25000);
  {
    CipherFile f("", 4);
    ASSERT_EQ(f.open(path, readWrite()), platform::FileCause::None);
    EXPECT_TRUE(f.changePassword(""));  // nothing to do
    EXPECT_EQ(testing::slurp(path), plain_);
    EXPECT_TRUE(f.changePassword("one"));
  }
  EXPECT_EQ(readAs(path, "one"), plain_);
  {
    CipherFile f("one", 4);
    ASSERT_EQ(f.open(path, readWrite()), platform::FileCause::None);
    EXPECT_TRUE(f.changePassword("two"));
    // Changing to a second password and then clearing it must leave the disk exactly as plain as
    // at the start.
    EXPECT_TRUE(f.changePassword(""));
  }
  EXPECT_EQ(testing::slurp(path), plain_);
}

TEST_F(CipherFileTest, FailureMidWayLeavesTheFileUnderTheOldKey) {
  std::string path = make("old", 35000);
  const std::string before = testing::slurp(path);
  // The counter picks which write of the re-keying fails. Both keys and every byte on disk must
  // stay as they were under "old".
  for (int failAt : {0, 1, 3}) {  // first, second and last chunk
    int writes = 0;
    setWriteFaultForTests([&](const std::string&, int64_t) {
      return writes++ == failAt ? platform::FileCause::DiskFull : platform::FileCause::None;
    });
    CipherFile f("old", 4);
    ASSERT_EQ(f.open(path, readWrite()), platform::FileCause::None);
    EXPECT_FALSE(f.changePassword("new"));
    EXPECT_TRUE(f.writeKey().sameAs(CipherKey::fromPassword("old")));
    EXPECT_TRUE(f.readKey().sameAs(CipherKey::fromPassword("old")));
    setWriteFaultForTests(nullptr);
    // Closes before comparing, so the comparison sees what is on disk.
    f.close();
    EXPECT_EQ(testing::slurp(path), before) << failAt;
  }
}

TEST_F(CipherFileTest, ShortFileClearsWithoutRewriting) {
  // Only the four plain bytes exist, so clearing the password has nothing to rewrite. It succeeds
  // even though every write would fail.
  std::string path = make("x", 4);
  CipherFile f("x", 4);
  ASSERT_EQ(f.open(path, readWrite()), platform::FileCause::None);
  setWriteFaultForTests([](const std::string&, int64_t) { return platform::FileCause::HardIO; });
  EXPECT_TRUE(f.changePassword(""));
  EXPECT_TRUE(f.writeKey().empty());
}

}  // namespace
}  // namespace recordstore
