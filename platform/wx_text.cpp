/*
 * GBK conversions go through UTF-8 in both directions, between GBK bytes and wxString.
 */
#include "platform/wx_text.h"

#include "platform/gbk.h"

namespace platform {

wxString wx_gbk(const std::string& gbk) { return wx_utf8(gbk_to_utf8(gbk)); }
std::string gbk_of(const wxString& s) { return utf8_to_gbk(utf8_of(s)); }

}  // namespace platform
