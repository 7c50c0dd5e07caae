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

#include <functional>
#include <string>

namespace platform {

// Answers whether the view may go to `url` (UTF-8); `clicked` tells a click
// on a link from anything else (a frame of the page, a refresh, a form).
using NavigationFilter = std::function<bool(const std::string& url, bool clicked)>;

// Asks `filter` before each navigation of the view (its page and the frames
// in it) and refuses those it answers false. wx's own event does not say why
// a navigation happens, the engine's decision does. An empty filter lets
// every navigation through again. False when the engine could not be reached.
bool filter_navigation(wxWebView* view, NavigationFilter filter);

}  // namespace platform
