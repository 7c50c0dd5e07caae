#include "contentkit/question_html.h"

#include <sys/stat.h>

#include <boost/regex.hpp>
#include <map>

#include "contentkit/base64.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace contentkit {
namespace {

constexpr auto kSyntax = boost::regex::perl | boost::regex::mod_s;

// Tag names in either case, attribute names lower-case.
const boost::regex& picture_pattern() {
  static const boost::regex re(R"re(<[Ii][Mm][Gg](.*?)src="(.*?)"(.*?)>)re", kSyntax);
  return re;
}
const boost::regex& inline_picture_pattern() {
  static const boost::regex re(R"re(<[Ii][Mm][Gg](.*?)src="(.*?)")re", kSyntax);
  return re;
}
const boost::regex& attachment_pattern() {
  static const boost::regex re(R"re(<[Aa](\s)href="file:///(.*?)">)re", kSyntax);
  return re;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Rewrites sub-match 2 of every match of `re` with what `rewrite` gives for
// its text (nullopt keeps it). The rest of the text is copied unchanged.
// A matching failure (the engine's limits on huge texts) leaves html alone.
template <typename Rewrite>
bool rewrite_matches(std::string& html, const boost::regex& re, Rewrite rewrite) {
  try {
    std::string out;
    size_t copied = 0;
    bool changed = false;
    for (boost::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) {
      const auto& value = (*it)[2];
      std::optional<std::string> with = rewrite(value.str());
      if (!with) continue;
      const auto pos = static_cast<size_t>(value.first - html.begin());
      out.append(html, copied, pos - copied);
      out += *with;
      copied = pos + static_cast<size_t>(value.length());
      changed = true;
    }
    if (!changed) return true;
    out.append(html, copied, std::string::npos);
    html = std::move(out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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

// The Base64 text of a regular file's bytes; nullopt when it is not a
// regular file, cannot be read or is empty. Devices, FIFOs and folders are
// refused before they are opened.
std::optional<std::string> encode_regular_file(const std::string& path) {
  struct stat st {};
  // A zero byte (an escaped "%00") would end the path early, at another file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = platform::read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  return base64_encode(*bytes);
}

void note_once(std::vector<std::string>& list, const std::string& item) {
  for (const auto& s : list)
    if (s == item) return;
  list.push_back(item);
}

// Packs each match's value. `path_of` gives the local file of a value (or
// nullopt when it is none, which is left alone silently) and `stored` the
// packed value for an extension and Base64 text.
template <typename PathOf, typename Stored>
std::vector<std::string> pack(std::string& html, const boost::regex& re, PathOf path_of, Stored stored) {
  std::vector<std::string> not_packed;
  std::map<std::string, std::optional<std::string>> done;  // value -> packed value
  const bool ok = rewrite_matches(html, re, [&](const std::string& value) -> std::optional<std::string> {
    auto found = done.find(value);
    if (found != done.end()) return found->second;
    std::optional<std::string> packed;
    if (auto path = path_of(value)) {
      if (auto data = encode_regular_file(*path))
        packed = stored(*path, *data);
      else
        note_once(not_packed, value);
    }
    done.emplace(value, packed);
    return packed;
  });
  if (!ok) {
    // Nothing was changed; every local item found so far stays a link.
    for (const auto& [value, packed] : done)
      if (packed) note_once(not_packed, value);
  }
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
// Extensions other than letters and digits become `fallback`.
std::optional<std::string> unpack_value(const std::string& value, std::string_view marker,
                                        const std::string& fallback, std::vector<std::string>* written) {
  const auto pieces = platform::split_text(value, ";base64,");
  if (pieces.size() < 2) return std::nullopt;
  const size_t at = pieces[0].find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string ext = pieces[0].substr(at + marker.size());
  if (!usable_extension(ext)) ext = fallback;
  const std::string suffix = ext.empty() ? "" : "." + ext;
  auto path = platform::write_temp_file(suffix, base64_decode(pieces[1]));
  if (!path) return std::nullopt;
  if (written) written->push_back(*path);
  return url_from_path(*path);
}

template <typename Unpack>
void unpack(std::string& html, const boost::regex& re, Unpack unpack_one) {
  std::map<std::string, std::optional<std::string>> done;
  rewrite_matches(html, re, [&](const std::string& value) {
    auto found = done.find(value);
    if (found != done.end()) return found->second;
    auto link = unpack_one(value);
    done.emplace(value, link);
    return link;
  });
}

std::string escape_for_pattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|#-/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string get_editor_body_html(const BodyHtmlReader& read_body_outer_html) {
  const std::string outer = read_body_outer_html ? read_body_outer_html().value_or("") : "";
  try {
    const auto icase = kSyntax | boost::regex::icase;
    boost::smatch first_tag;
    if (!boost::regex_search(outer, first_tag, boost::regex("<(.*?)>", icase))) {
      platform::dialogs().message("不是网页内容。", "信息：", platform::Buttons::Ok, platform::Icon::Warning);
      return "errer";
    }
    const boost::regex body("<" + escape_for_pattern(first_tag[1].str()) + ">(.*?)</BODY>", icase);
    boost::smatch inner;
    if (boost::regex_search(outer, inner, body)) return inner[1].str();
  } catch (const std::exception&) {
    // Treated as a body that could not be found.
  }
  platform::dialogs().message("没有找到body", "信息：", platform::Buttons::Ok, platform::Icon::Warning);
  return "error";
}

std::vector<std::string> inline_images(std::string& html) {
  return pack(html, picture_pattern(), local_picture_path,
              [](const std::string& path, const std::string& data) {
                return "data:image/" + extension_of(path, "jpg") + ";base64," + data;
              });
}

std::vector<std::string> inline_attachments(std::string& html) {
  return pack(
      html, attachment_pattern(),
      [](const std::string& value) -> std::optional<std::string> {
        if (starts_with_nocase(value, "data:")) return std::nullopt;
        return file_path_from_url_path("/" + value);
      },
      [](const std::string& path, const std::string& data) {
        return "data:myfile/" + extension_of(path, "") + ";base64," + data;
      });
}

void extract_inline_images(std::string& html, std::vector<std::string>* written) {
  unpack(html, inline_picture_pattern(), [written](const std::string& src) -> std::optional<std::string> {
    auto url = unpack_value(src, "image/", "jpg", written);
    if (!url) return std::nullopt;
    return "file://" + *url;
  });
}

void extract_inline_attachments(std::string& html, std::vector<std::string>* written) {
  unpack(html, attachment_pattern(), [written](const std::string& entry) -> std::optional<std::string> {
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
