// Text at the wxWidgets edge. GTK leaves the C locale as "C", so a narrow
// literal never becomes a wxString implicitly: build them here.
#pragma once
#include <wx/string.h>

#include <string>

namespace platform {

inline wxString wx_utf8(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
wxString wx_gbk(const std::string& gbk);
inline std::string utf8_of(const wxString& s) {
  auto buf = s.utf8_str();
  return std::string(buf.data(), buf.length());
}
std::string gbk_of(const wxString& s);

}  // namespace platform
