#include "contentkit/question_html.h"

#include <sys/stat.h>

#include <map>

#include "contentkit/base64.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace contentkit {
namespace {

// The three element forms, found in either case of the tag name as every
// editor writes them (attribute names lower-case):
// - Picture:    <img ... src="VALUE" ... >  (the element closed by a later ">")
// - PictureSrc: <img ... src="VALUE"        (what unpacking looks for)
// - Attachment: <a href="file:///VALUE">    (one white-space character after
//   the tag name, href first, the tag ending right after the value)
// Matches are found from the start of the text, each after the end of the
// one before, taking the first "src=\"" after the tag name and the first
// quote after it, as the perl-style lazy patterns
// <IMG(.*?)src="(.*?)"(.*?)> and <A(\s)href="file:///(.*?)"> do. Every
// character searched for is ASCII below 0x40, so no match starts inside a
// double-byte GBK character. The scan is plain byte searching: one pass, no
// copies, whatever the size of the pictures held inline.
enum class Element { Picture, PictureSrc, Attachment };

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

struct Match {
  size_t begin, end;  // the value: html[begin, end)
};

bool is_regex_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<Match> find_matches(std::string_view html, Element element) {
  std::vector<Match> out;
  constexpr std::string_view kHref = "href=\"file:///";
  size_t pos = 0;
  for (;;) {
    const size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (element == Element::Attachment) {
      const bool start = lt + 3 + kHref.size() <= html.size() && (html[lt + 1] | 0x20) == 'a' &&
                         is_regex_space(html[lt + 2]) && html.substr(lt + 3, kHref.size()) == kHref;
      if (!start) {
        pos = lt + 1;
        continue;
      }
      const size_t begin = lt + 3 + kHref.size();
      const size_t end = html.find("\">", begin);
      if (end == std::string_view::npos) break;  // no later start can close either
      out.push_back({begin, end});
      pos = end + 2;
      continue;
    }
    if (lt + 4 > html.size() || (html[lt + 1] | 0x20) != 'i' || (html[lt + 2] | 0x20) != 'm' ||
        (html[lt + 3] | 0x20) != 'g') {
      pos = lt + 1;
      continue;
    }
    const size_t src = html.find("src=\"", lt + 4);
    if (src == std::string_view::npos) break;
    const size_t quote = html.find('"', src + 5);
    if (quote == std::string_view::npos) break;
    size_t next = quote + 1;
    if (element == Element::Picture) {
      const size_t gt = html.find('>', quote + 1);
      if (gt == std::string_view::npos) break;
      next = gt + 1;
    }
    out.push_back({src + 5, quote});
    pos = next;
  }
  return out;
}

// Builds the text once: each match whose value has a replacement (given by
// `replacement_of(i)` for match i as the text to put, or nullptr to keep the
// value) is replaced, everything else copied. `extra(i)` appends more after
// the replacement text (the Base64 of a picture) and `extra_size(i)` says how
// much, so the result is allocated once at its final size.
template <typename Replacement, typename Extra, typename ExtraSize>
void rebuild(std::string& html, const std::vector<Match>& matches, Replacement replacement_of, Extra extra,
             ExtraSize extra_size) {
  size_t size = html.size();
  bool changed = false;
  for (size_t i = 0; i < matches.size(); ++i)
    if (const std::string* with = replacement_of(i)) {
      size = size - (matches[i].end - matches[i].begin) + with->size() + extra_size(i);
      changed = true;
    }
  if (!changed) return;
  std::string out;
  out.reserve(size);
  size_t copied = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const std::string* with = replacement_of(i);
    if (!with) continue;
    out.append(html, copied, matches[i].begin - copied);
    out += *with;
    extra(i, out);
    copied = matches[i].end;
  }
  out.append(html, copied, std::string::npos);
  html = std::move(out);
}

// ---- packing ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The entities WebKit writes inside attribute values.
std::string decode_attribute(std::string_view v) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < v.size();) {
    bool done = false;
    if (v[i] == '&') {
      for (const auto& [name, ch] : entities) {
        if (v.substr(i, name.size()) == name) {
          out += ch;
          i += name.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += v[i++];
  }
  return out;
}

std::string percent_decode(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The UTF-8 file path a URL path or plain path (GBK, as in the HTML) names.
std::string file_path_from_url_path(std::string_view url_path) {
  return percent_decode(platform::gbk_to_utf8(decode_attribute(url_path)));
}

// A picture's src as a local file path, or nullopt when it is no local file.
std::optional<std::string> local_picture_path(std::string_view src) {
  if (starts_with_nocase(src, "file://")) {
    src.remove_prefix(7);
    if (starts_with_nocase(src, "localhost/")) src.remove_prefix(9);
  }
  if (src.empty() || src.front() != '/') return std::nullopt;
  return file_path_from_url_path(src);
}

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool usable_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (unsigned char c : ext)
    if (!is_ascii_alnum(c)) return false;
  return true;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The lower-cased text after the last "." of the path's last component, or
// `fallback` when there is none or it is not plain letters and digits.
std::string extension_of(const std::string& path, const std::string& fallback) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return fallback;
  const std::string ext = name.substr(dot + 1);
  return usable_extension(ext) ? lower_ascii(ext) : fallback;
}

// The bytes of a regular file, read once; nullopt when it is not a regular
// file, cannot be read or is empty. Devices, FIFOs and folders are refused
// before they are opened.
std::optional<std::string> read_regular_file(const std::string& path) {
  struct stat st {};
  // A zero byte (an escaped "%00") would end the path early, at another file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = platform::read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void note_once(std::vector<std::string>& list, const std::string& item) {
  for (const auto& s : list)
    if (s == item) return;
  list.push_back(item);
}

// Packs each match's value. `path_of` gives the local file of a value (or
// nullopt when it is none, which is left alone silently) and `prefix` the
// stored value's text before the Base64 data for a file path. Each file is
// read once, however often it is named, and encoded straight into the result.
template <typename PathOf, typename Prefix>
std::vector<std::string> pack(std::string& html, Element element, PathOf path_of, Prefix prefix) {
  struct Item {
    std::string prefix, bytes;
    bool packed = false;
  };
  const auto matches = find_matches(html, element);
  std::vector<std::string> not_packed;
  std::vector<Item> items;
  std::map<std::string, size_t> by_value;
  std::vector<size_t> item_of(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    std::string value = html.substr(matches[i].begin, matches[i].end - matches[i].begin);
    auto [at, added] = by_value.emplace(value, items.size());
    item_of[i] = at->second;
    if (!added) continue;
    Item item;
    if (auto path = path_of(value)) {
      if (auto bytes = read_regular_file(*path)) {
        item.prefix = prefix(*path);
        item.bytes = std::move(*bytes);
        item.packed = true;
      } else {
        note_once(not_packed, value);
      }
    }
    items.push_back(std::move(item));
  }
  rebuild(
      html, matches,
      [&](size_t i) { return items[item_of[i]].packed ? &items[item_of[i]].prefix : nullptr; },
      [&](size_t i, std::string& out) { base64_encode_append(items[item_of[i]].bytes, out); },
      [&](size_t i) { return (items[item_of[i]].bytes.size() + 2) / 3 * 4; });
  return not_packed;
}

// ---- unpacking ----

std::string url_from_path(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (is_ascii_alnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Writes the data of an inline value (`marker` + extension + ";base64," +
// data) to a new temporary file and gives its path in URL form, or nullopt
// when the value is not of that kind or the file cannot be written.
// Extensions other than letters and digits become `fallback`. The data is
// what stands between the first ";base64," and the next one (or the end).
std::optional<std::string> unpack_value(std::string_view value, std::string_view marker,
                                        const std::string& fallback, std::vector<std::string>* written) {
  constexpr std::string_view kBase64 = ";base64,";
  const size_t mark = value.find(kBase64);
  if (mark == std::string_view::npos || mark + kBase64.size() == value.size()) return std::nullopt;
  std::string_view data = value.substr(mark + kBase64.size());
  data = data.substr(0, data.find(kBase64));
  const std::string_view head = value.substr(0, mark);
  const size_t at = head.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string ext(head.substr(at + marker.size()));
  if (!usable_extension(ext)) ext = fallback;
  const std::string suffix = ext.empty() ? "" : "." + ext;
  auto path = platform::write_temp_file(suffix, base64_decode(data));
  if (!path) return std::nullopt;
  if (written) written->push_back(*path);
  return url_from_path(*path);
}

// Replaces each value that `unpack_one` gives a link for; the same value
// twice is written out once.
template <typename Unpack>
void unpack(std::string& html, Element element, Unpack unpack_one) {
  const auto matches = find_matches(html, element);
  std::map<std::string_view, std::optional<std::string>> done;
  std::vector<const std::optional<std::string>*> link_of(matches.size());
  const std::string_view text(html);
  for (size_t i = 0; i < matches.size(); ++i) {
    const std::string_view value = text.substr(matches[i].begin, matches[i].end - matches[i].begin);
    auto found = done.find(value);
    if (found == done.end()) found = done.emplace(value, unpack_one(value)).first;
    link_of[i] = &found->second;
  }
  rebuild(
      html, matches, [&](size_t i) { return link_of[i]->has_value() ? &**link_of[i] : nullptr; },
      [](size_t, std::string&) {}, [](size_t) { return size_t{0}; });
}

// The first "</body>" at or after `from`, letters in any case.
size_t find_body_end(std::string_view text, size_t from) {
  constexpr std::string_view kEnd = "</body>";
  for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1))
    if (platform::equals_ignore_ascii_case(text.substr(at, kEnd.size()), kEnd)) return at;
  return std::string_view::npos;
}

}  // namespace

std::string get_editor_body_html(const BodyHtmlReader& read_body_outer_html) {
  const std::string outer = read_body_outer_html ? read_body_outer_html().value_or("") : "";
  // The body's start tag is the first "<...>"; what the patterns <(.*?)> and
  // <tag>(.*?)</BODY> find is then the text from its ">" to the first
  // "</body>" in any case. Scanned by hand: a body holding pictures inline
  // is megabytes long.
  const size_t lt = outer.find('<');
  const size_t gt = lt == std::string::npos ? lt : outer.find('>', lt + 1);
  if (gt == std::string::npos) {
    platform::dialogs().message("不是网页内容。", "信息：", platform::Buttons::Ok, platform::Icon::Warning);
    return "errer";
  }
  const size_t end = find_body_end(outer, gt + 1);
  if (end == std::string::npos) {
    platform::dialogs().message("没有找到body", "信息：", platform::Buttons::Ok, platform::Icon::Warning);
    return "error";
  }
  return outer.substr(gt + 1, end - gt - 1);
}

std::vector<std::string> inline_images(std::string& html) {
  return pack(html, Element::Picture, local_picture_path,
              [](const std::string& path) { return "data:image/" + extension_of(path, "jpg") + ";base64,"; });
}

std::vector<std::string> inline_attachments(std::string& html) {
  return pack(
      html, Element::Attachment,
      [](const std::string& value) -> std::optional<std::string> {
        if (starts_with_nocase(value, "data:")) return std::nullopt;
        return file_path_from_url_path("/" + value);
      },
      [](const std::string& path) { return "data:myfile/" + extension_of(path, "") + ";base64,"; });
}

void extract_inline_images(std::string& html, std::vector<std::string>* written) {
  unpack(html, Element::PictureSrc, [written](std::string_view src) -> std::optional<std::string> {
    auto url = unpack_value(src, "image/", "jpg", written);
    if (!url) return std::nullopt;
    return "file://" + *url;
  });
}

void extract_inline_attachments(std::string& html, std::vector<std::string>* written) {
  unpack(html, Element::Attachment, [written](std::string_view entry) -> std::optional<std::string> {
    auto url = unpack_value(entry, "myfile/", "", written);
    if (!url) return std::nullopt;
    return url->substr(1);  // the href keeps its "file:///"
  });
}

void unpack_for_display(std::string& html, int browser_major_version, std::vector<std::string>* written) {
  if (browser_major_version < 9) extract_inline_images(html, written);
  extract_inline_attachments(html, written);
}

}  // namespace contentkit
