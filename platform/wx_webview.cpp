#include "platform/wx_webview.h"

#include <dlfcn.h>

namespace platform {

bool block_document_scripts(wxWebView* view) {
  if (!view) return false;
  view->EnableContextMenu(false);
  view->EnableAccessToDevTools(false);
  // WebKitGTK's settings object and GObject's property setter, both already
  // loaded with the engine.
  using GetSettings = void* (*)(void*);
  using SetProperties = void (*)(void*, const char*, ...);
  auto get_settings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
  auto set_properties = reinterpret_cast<SetProperties>(dlsym(RTLD_DEFAULT, "g_object_set"));
  void* engine = view->GetNativeBackend();
  if (!get_settings || !set_properties || !engine) return false;
  void* settings = get_settings(engine);
  if (!settings) return false;
  set_properties(settings, "enable-javascript-markup", 0, "enable-developer-extras", 0, static_cast<char*>(nullptr));
  return true;
}

}  // namespace platform
