// The font-face list of the editor's font box.
#pragma once
#include <string>
#include <vector>

#include "authoring/program_state.h"

namespace authoring {

// One step of the enumeration: appends the face name (GBK, up to its first
// zero byte) and ";" to fontListText. Always 1, "go on".
int append_font_name(ProgramState& s, const std::string& face_gbk);

// The face names, sorted, from a ";"-terminated list.
std::vector<std::string> sorted_font_names(const std::string& font_list_text);

// Index of the first name beginning with "宋体", or -1.
int default_font_index(const std::vector<std::string>& names);

}  // namespace authoring
