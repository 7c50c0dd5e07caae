/*
 * Shrinks a toolbar's buttons by naming its widget qs-compact-toolbar and installing the matching
 * style sheet once through style_by_name.
 */
#include "platform/wx_compact_toolbar.h"

#include "platform/wx_style.h"

namespace platform {

namespace {

const char* const kName = "qs-compact-toolbar";
const char* const kStyle =
    "#qs-compact-toolbar { padding: 0; }"
    "#qs-compact-toolbar toolbutton > button { padding: 1px 2px; min-height: 0; min-width: 0; margin: 0; }";

}  // namespace

bool make_toolbar_compact(wxToolBar* bar) {
  return style_by_name(bar, kName, kStyle);
}

}  // namespace platform
