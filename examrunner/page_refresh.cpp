#include "examrunner/page_refresh.h"

#include <algorithm>
#include <vector>

namespace examrunner {
namespace {

// The tag syntax follows the HTML tokenizer. Every character it looks at is
// ASCII below 0x40 or a letter after "<", and no GBK trail byte is below 0x40,
// so the bytes are read as they stand.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_nocase(std::string_view text, size_t at, std::string_view lower_word) {
  if (at > text.size() || text.size() - at < lower_word.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i)
    if (lower(text[at + i]) != lower_word[i]) return false;
  return true;
}

// The value as the parser gives it, for comparing with an ASCII word:
// numeric character references decoded, anything beyond ASCII as 0x80.
std::string decoded_ascii(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    if (v[i] == '&' && i + 2 < v.size() && v[i + 1] == '#') {
      const bool hex = v[i + 2] == 'x' || v[i + 2] == 'X';
      size_t j = i + (hex ? 3 : 2);
      unsigned long code = 0;
      const size_t digits_from = j;
      for (; j < v.size(); ++j) {
        const char c = lower(v[j]);
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        code = std::min<unsigned long>(code * (hex ? 16 : 10) + static_cast<unsigned>(d), 0x110000);
      }
      if (j > digits_from) {
        if (j < v.size() && v[j] == ';') ++j;
        out += code > 0 && code < 0x80 ? static_cast<char>(code) : '\x80';
        i = j;
        continue;
      }
    }
    out += v[i] & 0x80 ? '\x80' : v[i];
    ++i;
  }
  return out;
}

bool says_refresh(std::string_view value) {
  const std::string v = decoded_ascii(value);
  size_t b = 0, e = v.size();
  while (b < e && is_space(v[b])) ++b;
  while (e > b && is_space(v[e - 1])) --e;
  return e - b == 7 && starts_nocase(v, b, "refresh");
}

struct Tag {
  size_t end = std::string_view::npos;  // just past the ">"; npos when the text ends first
  std::string name;                     // lower-case
  bool refresh = false;                 // an http-equiv attribute says refresh
  char quote = 0;                       // the text ended inside a value quoted by it
};

// Reads the tag whose name starts at `at` (just after "<" or "</").
Tag read_tag(std::string_view s, size_t at) {
  Tag t;
  size_t i = at;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') t.name += lower(s[i++]);
  for (;;) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) return t;
    if (s[i] == '>') {
      t.end = i + 1;
      return t;
    }
    // An attribute: its name (a leading "=" belongs to it), then maybe a value.
    std::string name(1, lower(s[i++]));
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') name += lower(s[i++]);
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return t;
    std::string_view value;
    if (s[i] == '"' || s[i] == '\'') {
      const size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) {
        t.quote = s[i];
        return t;
      }
      value = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (s[i] != '>') {
      const size_t from = i;
      while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      value = s.substr(from, i - from);
    }
    if (name == "http-equiv" && says_refresh(value)) t.refresh = true;
  }
}

// Elements whose content is text up to their end tag.
bool holds_text(const std::string& name) {
  for (const char* n : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"})
    if (name == n) return true;
  return false;
}

// The first "</name" ending its name there, at or after `from`.
size_t find_end_tag(std::string_view s, size_t from, const std::string& name) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    const size_t after = at + 2 + name.size();
    if (starts_nocase(s, at + 2, name) && (after == s.size() || is_space(s[after]) || s[after] == '/' || s[after] == '>'))
      return at;
  }
  return std::string_view::npos;
}

// What a parser of the whole page meets: the refresh tags, as [begin, end),
// and, when the text ends inside something that would take in what follows
// it, what ends that (or where a PLAINTEXT tag begins, which nothing ends).
struct Scan {
  std::vector<std::pair<size_t, size_t>> refresh;
  std::string closer;
  size_t plaintext = std::string_view::npos;
};

Scan scan(std::string_view s) {
  Scan found;
  size_t pos = 0;
  for (size_t lt; (lt = s.find('<', pos)) != std::string_view::npos;) {
    const char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
    if (s.substr(lt, 4) == "<!--") {
      // Ends at the first "-->" or "--!>", which may share the opening dashes ("<!-->").
      const size_t a = s.find("-->", lt + 2), b = s.find("--!>", lt + 2);
      if (a == std::string_view::npos && b == std::string_view::npos) {
        found.closer = "-->";
        break;
      }
      pos = a < b ? a + 3 : b + 4;
    } else if (next == '!' || next == '?' ||
               (next == '/' && (lt + 2 == s.size() || (!is_letter(s[lt + 2]) && s[lt + 2] != '>')))) {
      const size_t gt = s.find('>', lt + 2);
      if (gt == std::string_view::npos) {
        found.closer = ">";
        break;
      }
      pos = gt + 1;
    } else if (next == '/' && lt + 2 < s.size() && is_letter(s[lt + 2])) {
      const Tag end = read_tag(s, lt + 2);
      if (end.end == std::string_view::npos) {
        found.closer = std::string(end.quote ? 1 : 0, end.quote) + ">";
        break;
      }
      pos = end.end;
    } else if (is_letter(next)) {
      const Tag tag = read_tag(s, lt + 1);
      if (tag.end == std::string_view::npos) {
        found.closer = std::string(tag.quote ? 1 : 0, tag.quote) + ">";
        break;
      }
      if (tag.name == "meta" && tag.refresh) found.refresh.emplace_back(lt, tag.end);
      pos = tag.end;
      if (tag.name == "plaintext") {
        found.plaintext = lt;
        break;
      }
      if (holds_text(tag.name)) {
        pos = find_end_tag(s, pos, tag.name);
        if (pos == std::string_view::npos) {
          found.closer = "</" + tag.name + ">";
          break;
        }
      }
    } else {
      pos = lt + 1;
    }
  }
  return found;
}

}  // namespace

std::string without_refresh(std::string_view page) {
  std::string out(page);
  // Leaving a tag out can join the text around it into a new one
  // ("<<meta …>meta …>"): look again until none is left, a few times at most.
  for (int round = 0; round < 8; ++round) {
    const auto tags = scan(out).refresh;
    if (tags.empty()) break;
    std::string kept;
    kept.reserve(out.size());
    size_t copied = 0;
    for (const auto& [begin, end] : tags) {
      kept.append(out, copied, begin - copied);
      copied = end;
    }
    kept.append(out, copied, std::string::npos);
    out = std::move(kept);
  }
  // Whatever "<meta" still names a refresh stands where this reading saw no
  // tag; another reading (inside SVG or MathML) could.
  std::string safe;
  size_t copied = 0;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    const size_t after = at + 5;
    if (!starts_nocase(out, at + 1, "meta") || after >= out.size() ||
        !(is_space(out[after]) || out[after] == '/' || out[after] == '>'))
      continue;
    if (!read_tag(out, at + 1).refresh) continue;
    safe.append(out, copied, at - copied);
    safe += "&lt;";
    copied = at + 1;
  }
  if (copied == 0) return out;
  safe.append(out, copied, std::string::npos);
  return safe;
}

std::string closed_off(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (char c : content)
    if (c != '\0') out += c;
  // A PLAINTEXT tag's "<" is written as "&lt;"; what followed it is markup
  // again and is looked at once more (each round leaves one tag fewer).
  for (;;) {
    const Scan found = scan(out);
    if (found.plaintext == std::string::npos) return out + found.closer;
    out.replace(found.plaintext, 1, "&lt;");
  }
}

}  // namespace examrunner
