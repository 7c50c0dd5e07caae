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

namespace {

// The filter lives on the engine's own object, so it goes with the engine
// and a new engine never meets an old one's.
const char* const kFilterKey = "qs-navigation-filter";

template <typename F>
F engine_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

using GetData = void* (*)(void*, const char*);

// WebKitGTK's "decide-policy" handler, run after wx's own (which stops the
// signal only when it refuses). Decision type 0 is a navigation; navigation
// type 0 a click on a link.
int on_decide_policy(void* engine, void* decision, int type, void*) {
  if (type != 0) return 0;
  static auto get_data = engine_function<GetData>("g_object_get_data");
  auto* filter = get_data ? static_cast<NavigationFilter*>(get_data(engine, kFilterKey)) : nullptr;
  if (!filter || !*filter) return 0;
  using Get = void* (*)(void*);
  using GetText = const char* (*)(void*);
  using GetInt = int (*)(void*);
  static auto get_action = engine_function<Get>("webkit_navigation_policy_decision_get_navigation_action");
  static auto get_request = engine_function<Get>("webkit_navigation_action_get_request");
  static auto get_uri = engine_function<GetText>("webkit_uri_request_get_uri");
  static auto get_type = engine_function<GetInt>("webkit_navigation_action_get_navigation_type");
  static auto ignore = engine_function<void (*)(void*)>("webkit_policy_decision_ignore");
  if (!get_action || !get_request || !get_uri || !get_type || !ignore) return 0;
  void* action = get_action(decision);
  if (!action) return 0;
  const char* uri = get_uri(get_request(action));
  if ((*filter)(uri ? uri : "", get_type(action) == 0)) return 0;
  ignore(decision);
  return 1;
}

void delete_filter(void* filter) { delete static_cast<NavigationFilter*>(filter); }

}  // namespace

bool filter_navigation(wxWebView* view, NavigationFilter filter) {
  if (!view) return false;
  void* engine = view->GetNativeBackend();
  using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
  using SetData = void (*)(void*, const char*, void*, void (*)(void*));
  auto connect = engine_function<Connect>("g_signal_connect_data");
  auto get_data = engine_function<GetData>("g_object_get_data");
  auto set_data = engine_function<SetData>("g_object_set_data_full");
  if (!engine || !connect || !get_data || !set_data) return false;
  if (auto* held = static_cast<NavigationFilter*>(get_data(engine, kFilterKey))) {
    *held = std::move(filter);
    return true;
  }
  if (!filter) return true;
  set_data(engine, kFilterKey, new NavigationFilter(std::move(filter)), delete_filter);
  connect(engine, "decide-policy", reinterpret_cast<void*>(&on_decide_policy), nullptr, nullptr, 0);
  return true;
}

}  // namespace platform
