/*
 * Builds the font box's face list: each enumeration step appends a name to a shared text, which is
 * later split, sorted and searched for the default face.
 */
#include "authoring/fonts.h"

#include "platform/gbk.h"
#include "platform/text.h"

namespace authoring {

int append_font_name(ProgramState& s, const std::string& face_gbk) {
  // With no zero byte, find gives npos, so the whole name is kept.
  s.fontListText += face_gbk.substr(0, face_gbk.find('\0'));
  s.fontListText += ";";
  return 1;
}

std::vector<std::string> sorted_font_names(const std::string& font_list_text) {
  auto names = platform::split_text(font_list_text, ";");
  sort_texts(names);
  return names;
}

int default_font_index(const std::vector<std::string>& names) {
  const std::string song = platform::gbk("宋体");
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].compare(0, song.size(), song) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace authoring
