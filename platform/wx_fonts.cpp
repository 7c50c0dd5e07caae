#include "platform/wx_fonts.h"

#include "platform/wx_toolkit.h"

namespace platform {

std::string matched_font_face(const std::string& face_utf8) {
  // fontconfig is loaded with the toolkit; it is reached at run time.
  auto name_parse = toolkit_function<void* (*)(const unsigned char*)>("FcNameParse");
  auto add_string = toolkit_function<int (*)(void*, const char*, const unsigned char*)>("FcPatternAddString");
  auto substitute = toolkit_function<int (*)(void*, void*, int)>("FcConfigSubstitute");
  auto default_substitute = toolkit_function<void (*)(void*)>("FcDefaultSubstitute");
  auto font_match = toolkit_function<void* (*)(void*, void*, int*)>("FcFontMatch");
  auto get_string = toolkit_function<int (*)(void*, const char*, int, unsigned char**)>("FcPatternGetString");
  auto destroy = toolkit_function<void (*)(void*)>("FcPatternDestroy");
  if (!name_parse || !add_string || !substitute || !default_substitute || !font_match || !get_string || !destroy)
    return {};
  // A pattern names its family before any ':', so a face with one cannot be asked for.
  if (face_utf8.find_first_of(":\\-,") != std::string::npos) return {};
  void* pattern = name_parse(reinterpret_cast<const unsigned char*>(face_utf8.c_str()));
  if (!pattern) return {};
  add_string(pattern, "lang", reinterpret_cast<const unsigned char*>("zh-cn"));
  substitute(nullptr, pattern, 0);  // FcMatchPattern
  default_substitute(pattern);
  int result = 0;
  void* match = font_match(nullptr, pattern, &result);
  std::string family;
  unsigned char* text = nullptr;
  if (match && get_string(match, "family", 0, &text) == 0 && text) family = reinterpret_cast<const char*>(text);
  if (match) destroy(match);
  destroy(pattern);
  return family;
}

}  // namespace platform
