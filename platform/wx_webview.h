// Settings of the embedded web engine (WebKitGTK) that wxWebView does not
// reach. The engine is found at run time, so nothing here needs its headers.
#pragma once
#include <wx/webview.h>

namespace platform {

// Stops the document's own scripts: script elements and event-handler
// attributes in content are dropped when it is parsed, while the program's
// RunScript calls keep working. Also turns off the developer tools. False when
// the engine's settings could not be reached (scripts in content then still run).
bool block_document_scripts(wxWebView* view);

}  // namespace platform
