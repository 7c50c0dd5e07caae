// INI files: "[section]" lines and "key=value" lines, read and written as
// bytes (GBK or ASCII as the file holds them). Lookups of sections and keys
// ignore ASCII case.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
 public:
  IniFile() = default;
  // Parses text; lines that are neither a section nor a key are kept only as
  // far as they matter for nothing (comments start with ";" or "#").
  static IniFile parse(const std::string& text);
  // nullopt when the file cannot be read.
  static std::optional<IniFile> load(const std::string& path);

  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string get_or(const std::string& section, const std::string& key, const std::string& fallback) const {
    return get(section, key).value_or(fallback);
  }

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

// The suite's own settings file "suite.ini" beside the program, or nullopt
// when it is missing or unreadable.
std::optional<IniFile> load_suite_settings();

}  // namespace platform
