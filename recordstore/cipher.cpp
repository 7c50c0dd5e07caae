#include "recordstore/cipher.h"

#include "recordstore/db_error.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace recordstore {
namespace {

constexpr int64_t kPage = 4096;
constexpr size_t kChunk = 10240;
// Keystreams kept per key (4 KB each): a whole exam bank's data file of a
// thousand questions fits, so repeated walks make no keystream again, while
// a large memo file cannot make the cache grow without bound.
constexpr size_t kCachedPages = 256;
// Writes from this size on are enciphered on several threads.
constexpr size_t kParallelBytes = 256 * 1024;

using FileFault = std::function<platform::FileCause(const std::string&, int64_t)>;

FileFault& writeFault() {
  static FileFault f;
  return f;
}

FileFault& lengthOrSyncFault() {
  static FileFault f;
  return f;
}

// --- MD5 (RFC 1321) ---
struct Md5 {
  uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

  static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void block(const uint8_t* p) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
             uint32_t(p[4 * i + 3]) << 24;
    uint32_t A = a, B = b, C = c, D = d;
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (B & C) | (~B & D);
        g = i;
      } else if (i < 32) {
        f = (D & B) | (~D & C);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = B ^ C ^ D;
        g = (3 * i + 5) % 16;
      } else {
        f = C ^ (B | ~D);
        g = (7 * i) % 16;
      }
      uint32_t t = D;
      D = C;
      C = B;
      B = B + rotl(A + f + k[i] + m[g], r[i]);
      A = t;
    }
    a += A;
    b += B;
    c += C;
    d += D;
  }
};

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// --- RC4 ---
// The loops keep i, j and the swapped values in full-width registers; the
// key position is a counter rather than a division per step.
void rc4Init(const uint8_t* key, size_t length, Rc4State& st) {
  st = Rc4State{};
  if (length == 0) return;
  uint8_t* s = st.s.data();
  for (unsigned k = 0; k < 256; ++k) s[k] = uint8_t(k);
  unsigned j = 0;
  size_t at = 0;
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned si = s[i];
    j = (j + si + key[at]) & 255;
    s[i] = s[j];
    s[j] = uint8_t(si);
    if (++at == length) at = 0;
  }
  st.i = st.j = 0;
}

namespace {

// n steps of the output generation; `use` gets each step's number and
// keystream byte.
template <typename Use>
void rc4Steps(size_t n, Rc4State& st, Use use) {
  uint8_t* s = st.s.data();
  unsigned i = st.i, j = st.j;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) & 255;
    const unsigned si = s[i];
    j = (j + si) & 255;
    const unsigned sj = s[j];
    s[i] = uint8_t(sj);
    s[j] = uint8_t(si);
    use(k, s[(si + sj) & 255]);
  }
  st.i = uint8_t(i);
  st.j = uint8_t(j);
}

// Writes the next n keystream bytes to out.
void rc4Stream(uint8_t* out, size_t n, Rc4State& st) {
  rc4Steps(n, st, [out](size_t k, uint8_t b) { out[k] = b; });
}

}  // namespace

void rc4Skip(size_t n, Rc4State& st) {
  rc4Steps(n, st, [](size_t, uint8_t) {});
}

void rc4Xor(uint8_t* buffer, size_t n, Rc4State& st) {
  rc4Steps(n, st, [buffer](size_t k, uint8_t b) { buffer[k] ^= b; });
}

namespace {

// Two independent streams side by side. Each RC4 step waits on the one
// before it; interleaving two chains lets the processor run them in about
// the time of one.
void rc4Stream2(uint8_t* outA, Rc4State& a, uint8_t* outB, Rc4State& b, size_t n) {
  uint8_t* sa = a.s.data();
  uint8_t* sb = b.s.data();
  unsigned ia = a.i, ja = a.j, ib = b.i, jb = b.j;
  for (size_t k = 0; k < n; ++k) {
    ia = (ia + 1) & 255;
    ib = (ib + 1) & 255;
    const unsigned xa = sa[ia];
    const unsigned xb = sb[ib];
    ja = (ja + xa) & 255;
    jb = (jb + xb) & 255;
    const unsigned ya = sa[ja];
    const unsigned yb = sb[jb];
    sa[ia] = uint8_t(ya);
    sb[ib] = uint8_t(yb);
    sa[ja] = uint8_t(xa);
    sb[jb] = uint8_t(xb);
    outA[k] = sa[(xa + ya) & 255];
    outB[k] = sb[(xb + yb) & 255];
  }
  a.i = uint8_t(ia);
  a.j = uint8_t(ja);
  b.i = uint8_t(ib);
  b.j = uint8_t(jb);
}

// buffer ^= keystream, eight bytes at a time where it can.
void xorBytes(uint8_t* buffer, const uint8_t* ks, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t a, b;
    std::memcpy(&a, buffer + k, 8);
    std::memcpy(&b, ks + k, 8);
    a ^= b;
    std::memcpy(buffer + k, &a, 8);
  }
  for (; k < n; ++k) buffer[k] ^= ks[k];
}

}  // namespace

std::string md5HexDigest(const void* bytes, size_t length) {
  Md5 md;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t whole = length / 64 * 64;
  for (size_t off = 0; off < whole; off += 64) md.block(p + off);
  uint8_t tail[128] = {};
  size_t rest = length - whole;
  if (rest) std::memcpy(tail, p + whole, rest);
  tail[rest] = 0x80;
  size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = uint8_t(bits >> (8 * i));
  md.block(tail);
  if (tailLen == 128) md.block(tail + 64);
  uint8_t digest[16];
  putLe32(digest, md.a);
  putLe32(digest + 4, md.b);
  putLe32(digest + 8, md.c);
  putLe32(digest + 12, md.d);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : digest) {
    out += hex[x >> 4];
    out += hex[x & 15];
  }
  return out;
}

std::string passwordCheckText(std::string_view password) {
  std::string d = md5HexDigest(password.data(), password.size());
  for (size_t i = 0; i + 1 < d.size(); i += 2) std::swap(d[i], d[i + 1]);
  std::reverse(d.begin(), d.end());
  return d;
}

// --- Page keystreams ---

namespace {

// The seeds of the pages up to `pages`, each the next 4 bytes of the
// password's own stream.
void extendSeeds(std::vector<uint32_t>& seeds, size_t pages, Rc4State& seedState) {
  size_t from = seeds.size();
  seeds.resize(pages);
  for (size_t k = from; k < pages; ++k) {
    uint8_t b[4] = {};
    rc4Xor(b, 4, seedState);
    seeds[k] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
}

// The page seeds of a key as far as they have been made, with the stream's
// state after them. Never changed once shared: a longer table is a new one.
struct Seeds {
  std::vector<uint32_t> seeds;
  Rc4State next;
};

// The seeds of the last few keys, for the whole process: a bank reopened,
// or one record read near the end of a large file, finds its seeds made
// rather than walking the password's stream from page 0 again.
std::shared_ptr<const Seeds> seedsUpTo(const CipherKey& key, size_t pages) {
  struct Entry {
    std::array<char, 33> checkText;
    Rc4State state;
    std::shared_ptr<const Seeds> seeds;
  };
  static std::mutex mutex;
  static std::vector<Entry> entries;  // the key used last at the back
  constexpr size_t kKeys = 4;
  std::lock_guard<std::mutex> hold(mutex);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.checkText == key.checkText && e.state == key.state; });
  Entry entry;
  if (it != entries.end()) {
    entry = std::move(*it);
    entries.erase(it);
  } else {
    auto fresh = std::make_shared<Seeds>();
    fresh->next = key.state;
    entry = {key.checkText, key.state, std::move(fresh)};
  }
  if (entry.seeds->seeds.size() < pages) {
    // Grown by at least half again, so a walk page by page copies little.
    auto longer = std::make_shared<Seeds>(*entry.seeds);
    const size_t have = longer->seeds.size();
    extendSeeds(longer->seeds, std::max({pages, have + have / 2, size_t(256)}), longer->next);
    entry.seeds = std::move(longer);
  }
  if (entries.size() >= kKeys) entries.erase(entries.begin());
  entries.push_back(entry);
  return entry.seeds;
}

// The RC4 state at the start of page q's keystream.
void keyPage(uint64_t q, uint32_t seed, const std::array<char, 33>& checkText, Rc4State& state) {
  uint8_t key[40];
  putLe32(key, seed);
  std::memcpy(key + 4, checkText.data(), 32);
  putLe32(key + 36, seed ^ uint32_t(q));
  rc4Init(key, sizeof key, state);
  rc4Skip(36, state);
}

}  // namespace

// What depends only on the key and the page: the seed of each page (from the
// password's own stream) and the page's keystream after the 36 dropped bytes.
// A page's keystream is made only as far as a read or write has needed it;
// the page's RC4 state is kept to go on from there. When a new page follows
// the last new one (a walk through the file), it is made whole together with
// the page after it, the two streams side by side.
class PageKeystreams {
 public:
  explicit PageKeystreams(const CipherKey& key) : key_(key) {}

  // The keystream of page q, valid for at least the first `end` bytes.
  const uint8_t* page(uint64_t q, size_t end) {
    size_t at;
    if (last_ < pages_.size() && pages_[last_].page == q) {
      at = last_;
    } else if (auto it = where_.find(q); it != where_.end()) {
      at = it->second;
    } else {
      const bool onward = walking_ && q == lastNew_ + 1;
      at = fresh(q);
      lastNew_ = q;
      walking_ = true;
      if (onward && !where_.count(q + 1)) {
        const size_t next = fresh(q + 1);
        Slot& a = pages_[at];
        Slot& b = pages_[next];
        rc4Stream2(a.bytes.data(), a.state, b.bytes.data(), b.state, size_t(kPage));
        a.made = b.made = size_t(kPage);
        lastNew_ = q + 1;
      }
    }
    last_ = at;
    Slot& slot = pages_[at];
    slot.used = ++clock_;
    if (slot.made < end) {
      rc4Stream(slot.bytes.data() + slot.made, end - slot.made, slot.state);
      slot.made = end;
    }
    return slot.bytes.data();
  }

 private:
  struct Slot {
    uint64_t page = 0;
    uint64_t used = 0;
    size_t made = 0;  // keystream bytes made so far
    Rc4State state;   // where the page's stream goes on
    std::array<uint8_t, kPage> bytes;
  };

  // The slot of page q, keyed, with nothing made yet: a new slot, or the one
  // used longest ago.
  size_t fresh(uint64_t q) {
    size_t at;
    if (pages_.size() < kCachedPages) {
      at = pages_.size();
      if (pages_.empty()) pages_.reserve(kCachedPages);  // slots (4 KB each) are never moved
      pages_.emplace_back();
    } else {
      at = size_t(std::min_element(pages_.begin(), pages_.end(),
                                   [](const Slot& x, const Slot& y) { return x.used < y.used; }) -
                  pages_.begin());
      where_.erase(pages_[at].page);
    }
    where_[q] = at;
    Slot& slot = pages_[at];
    keyPage(q, seed(q), key_.checkText, slot.state);
    slot.page = q;
    slot.made = 0;
    slot.used = ++clock_;  // so a second fresh page does not take this slot
    return at;
  }

  uint32_t seed(uint64_t q) {
    if (!seeds_ || q >= seeds_->seeds.size()) seeds_ = seedsUpTo(key_, size_t(q + 1));
    return seeds_->seeds[q];
  }

  CipherKey key_;  // its material only; its own cache is not kept
  std::shared_ptr<const Seeds> seeds_;
  std::vector<Slot> pages_;
  std::unordered_map<uint64_t, size_t> where_;  // page -> slot
  size_t last_ = SIZE_MAX;                      // slot of the page used last
  uint64_t lastNew_ = 0;                        // the page keyed last
  bool walking_ = false;                        // whether lastNew_ holds a page
  uint64_t clock_ = 0;
};

CipherKey CipherKey::fromPassword(std::string_view password) {
  CipherKey k;
  if (password.empty()) return k;
  rc4Init(reinterpret_cast<const uint8_t*>(password.data()), password.size(), k.state);
  std::string check = passwordCheckText(password);
  std::memcpy(k.checkText.data(), check.data(), 32);
  k.checkText[32] = 0;
  return k;
}

void CipherKey::xorAt(int64_t position, uint8_t* buffer, size_t n) const {
  if (empty() || n == 0) return;
  if (!cache_) {
    CipherKey material;
    material.checkText = checkText;
    material.state = state;
    cache_ = std::make_shared<PageKeystreams>(material);
  }
  while (n > 0) {
    uint64_t q = uint64_t(position) / kPage;
    size_t o = size_t(uint64_t(position) % kPage);
    size_t take = std::min(n, size_t(kPage) - o);
    xorBytes(buffer, cache_->page(q, o + take) + o, take);
    buffer += take;
    position += int64_t(take);
    n -= take;
  }
}

void PageCipher::apply(int64_t position, int32_t cipherStart, uint8_t* buffer, size_t n, const CipherKey& key) {
  int64_t start = std::max<int32_t>(cipherStart, 0);
  if (position < start) {
    int64_t skip = start - position;
    if (int64_t(n) <= skip) return;
    buffer += skip;
    n -= size_t(skip);
    position = start;
  }
  key.xorAt(position, buffer, n);
}

// --- Spans ---

// A few threads: where a class of clients reads one bank on one machine,
// more would only crowd out the readers that hold the bank's locks.
unsigned cipherThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

namespace {

// The bytes of one page that spans cover.
struct PagePiece {
  size_t offset;
  uint8_t* bytes;
  size_t size;
};

// Walks spans[i..end) page by page: next() gathers the pieces of the next
// page the spans touch.
class PageWalk {
 public:
  PageWalk(CipherSpan* spans, size_t end) : spans_(spans), end_(end) {}

  bool next(uint64_t& page, std::vector<PagePiece>& pieces) {
    pieces.clear();
    if (i_ >= end_) return false;
    page = uint64_t(spans_[i_].position + int64_t(done_)) / kPage;
    while (i_ < end_) {
      const CipherSpan& s = spans_[i_];
      const uint64_t at = uint64_t(s.position) + done_;
      if (at / kPage != page) break;
      const size_t offset = size_t(at % kPage);
      const size_t take = std::min(s.size - done_, size_t(kPage) - offset);
      pieces.push_back({offset, s.bytes + done_, take});
      done_ += take;
      if (done_ == s.size) {
        ++i_;
        done_ = 0;
      }
    }
    return true;
  }
  void save() { mark_ = {i_, done_}; }
  void restore() { std::tie(i_, done_) = mark_; }

 private:
  CipherSpan* spans_;
  size_t end_;
  size_t i_ = 0, done_ = 0;
  std::pair<size_t, size_t> mark_;
};

size_t piecesEnd(const std::vector<PagePiece>& pieces) { return pieces.back().offset + pieces.back().size; }

void xorPieces(const std::vector<PagePiece>& pieces, const uint8_t* keystream) {
  for (const auto& p : pieces) xorBytes(p.bytes, keystream + p.offset, p.size);
}

// Deciphers the spans, keying each page they touch afresh; two neighbouring
// pages are made side by side.
void applyToRun(const std::array<char, 33>& checkText, const std::vector<uint32_t>& seeds, CipherSpan* spans,
                size_t n) {
  PageWalk walk(spans, n);
  std::vector<PagePiece> a, b;
  std::vector<uint8_t> ka(kPage), kb(kPage);
  Rc4State sa, sb;
  uint64_t pa = 0, pb = 0;
  while (walk.next(pa, a)) {
    walk.save();
    keyPage(pa, seeds[pa], checkText, sa);
    if (walk.next(pb, b) && pb == pa + 1) {
      keyPage(pb, seeds[pb], checkText, sb);
      rc4Stream2(ka.data(), sa, kb.data(), sb, std::max(piecesEnd(a), piecesEnd(b)));
      xorPieces(a, ka.data());
      xorPieces(b, kb.data());
    } else {
      walk.restore();
      rc4Stream(ka.data(), piecesEnd(a), sa);
      xorPieces(a, ka.data());
    }
  }
}

}  // namespace

bool applyToSpans(const CipherKey& key, int32_t cipherStart, std::vector<CipherSpan>& spansIn, unsigned threads) {
  if (key.empty() || spansIn.empty()) return true;
  std::atomic<bool> failed = false;
  try {
    // Long spans are cut at page boundaries into pieces the threads share.
    constexpr size_t kPiece = 16 * kPage;
    std::vector<CipherSpan> cut;
    const bool cutting =
        std::any_of(spansIn.begin(), spansIn.end(), [](const CipherSpan& x) { return x.size > kPiece; });
    if (cutting) {
      for (const CipherSpan& x : spansIn) {
        for (size_t done = 0; done < x.size;) {
          const int64_t at = x.position + int64_t(done);
          const size_t take = std::min(x.size - done, kPiece - size_t(at % int64_t(kPiece)));
          cut.push_back({at, x.bytes + done, take});
          done += take;
        }
      }
    }
    std::vector<CipherSpan>& spans = cutting ? cut : spansIn;
    // Bytes before the cipher start stay plain.
    const int64_t start = std::max<int32_t>(cipherStart, 0);
    size_t first = 0;
    while (first < spans.size() && spans[first].position + int64_t(spans[first].size) <= start) ++first;
    if (first == spans.size()) return true;
    CipherSpan* run = spans.data() + first;
    const size_t n = spans.size() - first;
    if (run[0].position < start) {
      const size_t skip = size_t(start - run[0].position);
      run[0] = {start, run[0].bytes + skip, run[0].size - skip};
    }
    const CipherSpan& last = run[n - 1];
    const std::shared_ptr<const Seeds> seeds =
        seedsUpTo(key, size_t(uint64_t(last.position + int64_t(last.size)) / kPage + 1));
    const std::vector<uint32_t>& pageSeeds = seeds->seeds;

    // A thread is worth its start only for some pages' work.
    const size_t pages = size_t(uint64_t(last.position - run[0].position) / kPage + 1);
    const size_t parts = std::clamp<size_t>(std::min(pages / 64, n), 1, std::max(1u, threads));
    // Runs that meet inside a page each make that page's keystream.
    const auto part = [&](size_t from, size_t to) {
      try {
        memoryCheckpoint("decipher");
        applyToRun(key.checkText, pageSeeds, run + from, to - from);
      } catch (...) {
        failed = true;
      }
    };
    // Threads started so far: joined when this block is left, however it is
    // left, and before what they work on goes (a thread left joinable would
    // end the program).
    std::vector<std::thread> workers;
    const AtScopeExit joinAll([&] {
      for (auto& w : workers)
        if (w.joinable()) w.join();
    });
    workers.reserve(parts - 1);
    for (size_t p = 1; p < parts; ++p) {
      const size_t from = n * p / parts, to = n * (p + 1) / parts;
      try {
        workers.emplace_back(part, from, to);
      } catch (const std::system_error&) {
        part(from, to);  // no thread to be had: done here
      }
    }
    part(0, n / parts);
  } catch (...) {
    failed = true;
  }
  return !failed;
}

// --- CipherFile ---

CipherFile::CipherFile(std::string_view password, int32_t cipherStart) { setKey(password, cipherStart); }

void CipherFile::setKey(std::string_view password, int32_t cipherStart) {
  cipherStart_ = std::max<int32_t>(cipherStart, 0);
  readKey_ = CipherKey::fromPassword(password);
  writeKey_ = readKey_;
}

platform::FileCause CipherFile::read(void* buffer, size_t n, size_t* got) {
  int64_t p = file_.position();
  platform::FileCause c = file_.read(buffer, n, got);
  if (c == platform::FileCause::None && *got > 0 && !readKey_.empty())
    PageCipher::apply(p, cipherStart_, static_cast<uint8_t*>(buffer), *got, readKey_);
  return c;
}

platform::FileCause CipherFile::write(const void* buffer, size_t n) {
  if (writeFault()) {
    platform::FileCause c = writeFault()(file_.path(), file_.position());
    if (c != platform::FileCause::None) return c;
  }
  if (writeKey_.empty() || n == 0) return file_.write(buffer, n);
  // One copy buffer kept for the file's life: large writes come batch after
  // batch, and a fresh buffer each time would be faulted in each time.
  std::vector<uint8_t>& copy = writeCopy_;
  copy.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
  if (n >= kParallelBytes) {
    std::vector<CipherSpan> whole = {{file_.position(), copy.data(), n}};
    if (!applyToSpans(writeKey_, cipherStart_, whole, cipherThreads())) throw std::bad_alloc();
  } else {
    PageCipher::apply(file_.position(), cipherStart_, copy.data(), n, writeKey_);
  }
  return file_.write(copy.data(), n);
}

platform::FileCause CipherFile::setLength(int64_t length) {
  if (lengthOrSyncFault())
    if (platform::FileCause c = lengthOrSyncFault()(file_.path(), length); c != platform::FileCause::None) return c;
  return file_.set_length(length);
}

platform::FileCause CipherFile::sync() {
  if (lengthOrSyncFault())
    if (platform::FileCause c = lengthOrSyncFault()(file_.path(), -1); c != platform::FileCause::None) return c;
  return file_.sync();
}

bool CipherFile::changePassword(std::string_view newPassword) {
  return reencipher(CipherKey::fromPassword(newPassword));
}

// Rewrites [from, to) read under readKey_ and written under `target`.
// *done is where the rewritten part ends; on a failed write the plain bytes
// of the chunk in hand are left in *failedChunk (the chunk starts at *done).
bool CipherFile::rewrite(int64_t from, int64_t to, const CipherKey& target, int64_t* done,
                         std::string* failedChunk) {
  using platform::FileCause;
  writeKey_ = target;
  std::string buf(kChunk, '\0');
  *done = from;
  while (*done < to) {
    size_t want = size_t(std::min<int64_t>(kChunk, to - *done));
    size_t got = 0;
    if (file_.seek(*done) != FileCause::None || read(buf.data(), want, &got) != FileCause::None) return false;
    if (got == 0) break;
    if (file_.seek(*done) != FileCause::None || write(buf.data(), got) != FileCause::None) {
      failedChunk->assign(buf.data(), got);
      return false;
    }
    *done += int64_t(got);
    if (got < want) break;
  }
  return true;
}

bool CipherFile::reencipher(const CipherKey& newKey) {
  using platform::FileCause;
  if (newKey.sameAs(writeKey_)) return true;
  const CipherKey oldKey = readKey_;
  int64_t saved = file_.position();
  int64_t len = 0;
  if (file_.length(&len) != FileCause::None) {
    writeKey_ = oldKey;
    return false;
  }
  int64_t done = cipherStart_;
  std::string failedChunk;
  bool ok = len <= cipherStart_ || rewrite(cipherStart_, len, newKey, &done, &failedChunk);
  if (ok) {
    readKey_ = writeKey_ = newKey;
    file_.seek(saved);
    return true;
  }
  // Put back what was rewritten: the finished part reads under the new key,
  // the chunk that failed is still in hand in plain form.
  readKey_ = newKey;
  int64_t undone = 0;
  std::string unused;
  rewrite(cipherStart_, done, oldKey, &undone, &unused);
  if (!failedChunk.empty() && file_.seek(done) == FileCause::None) write(failedChunk.data(), failedChunk.size());
  readKey_ = writeKey_ = oldKey;
  file_.seek(saved);
  return false;
}

void setWriteFaultForTests(FileFault fault) { writeFault() = std::move(fault); }

void setLengthOrSyncFaultForTests(FileFault fault) { lengthOrSyncFault() = std::move(fault); }

}  // namespace recordstore
