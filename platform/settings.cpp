/*
 * Parses INI text into ordered sections of key/value pairs and looks keys up by section and key
 * name, ignoring ASCII case. Repeated sections and keys are all kept as written, and get returns
 * the first match in file order.
 */
#include "platform/settings.h"

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

}  // namespace

IniFile IniFile::parse(const std::string& text) {
  IniFile ini;
  ini.sections_.push_back(Section{});  // keys before any section header
  size_t pos = 0;
  // The loop runs while pos <= size, so the last line counts even without a newline: for "a=1" the
  // line is read, pos becomes 4 and the loop ends.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      ini.sections_.push_back(Section{trim(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    // Only the first '=' splits the line, so "k=a=b" gives the value "a=b". A line with no '=' is
    // dropped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    ini.sections_.back().entries.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return ini;
}

std::optional<IniFile> IniFile::load(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
  for (const auto& s : sections_) {
    if (!equals_ignore_ascii_case(s.name, section)) continue;
    for (const auto& [k, v] : s.entries)
      if (equals_ignore_ascii_case(k, key)) return v;
  }
  return std::nullopt;
}

std::optional<IniFile> load_suite_settings() { return IniFile::load(program_dir() + "/suite.ini"); }

}  // namespace platform
