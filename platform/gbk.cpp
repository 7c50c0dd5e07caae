#include "platform/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// iconv descriptors are not thread-safe; one pair per thread keeps conversion
// free of locks and of per-call iconv_open cost.
struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

// Converts in, replacing each unconvertible input unit by `bad`. `unit` tells how
// many input bytes to skip for one bad unit.
template <class SkipFn>
std::string convert(Converter& c, std::string_view in, std::string_view bad, SkipFn skip) {
  std::string out;
  out.reserve(in.size() * 3 / 2 + 4);
  iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(c.cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end): replace one unit.
      size_t n = skip(std::string_view(src, left));
      out.append(bad);
      src += n;
      left -= n;
      iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(c.cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
  return out;
}

size_t utf8_unit(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > s.size()) return s.size();
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  return n;
}

}  // namespace

std::string gbk_to_utf8(std::string_view gbk) {
  thread_local Converter c("UTF-8", "CP936");
  // A lead byte takes the next byte with it only when that is a trail byte
  // (0x40-0xFE except 0x7F); otherwise the next byte is a character of its own.
  return convert(c, gbk, "\xEF\xBF\xBD", [](std::string_view s) -> size_t {
    if (gbk_char_len(s, 0) == 1) return 1;
    const auto t = static_cast<unsigned char>(s[1]);
    return t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
  });
}

Gbk utf8_to_gbk(std::string_view utf8) {
  thread_local Converter c("CP936", "UTF-8");
  return convert(c, utf8, "?", utf8_unit);
}

}  // namespace platform
