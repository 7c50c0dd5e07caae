#include "platform/wx_webview.h"

#include <wx/defs.h>
#include <wx/weakref.h>

#include <deque>
#include <memory>
#include <string>

#include "platform/datetime.h"
#include "platform/wx_app.h"
#include "platform/wx_toolkit.h"

namespace platform {

namespace {

using SetProperties = void (*)(void*, const char*, ...);

// WebKitGTK's settings object of the view, reached through the symbols the
// engine has loaded; null when it cannot be reached.
void* engine_settings(wxWebView* view) {
  using GetSettings = void* (*)(void*);
  auto get_settings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
  void* engine = view ? view->GetNativeBackend() : nullptr;
  return engine && get_settings ? get_settings(engine) : nullptr;
}

SetProperties property_setter() { return reinterpret_cast<SetProperties>(dlsym(RTLD_DEFAULT, "g_object_set")); }

}  // namespace

bool block_document_scripts(wxWebView* view) {
  if (!view) return false;
  view->EnableContextMenu(false);
  view->EnableAccessToDevTools(false);
  void* settings = engine_settings(view);
  auto set_properties = property_setter();
  if (!settings || !set_properties) return false;
  set_properties(settings, "enable-javascript-markup", 0, "enable-developer-extras", 0, static_cast<char*>(nullptr));
  return true;
}

bool enable_caret_browsing(wxWebView* view) {
  void* settings = engine_settings(view);
  auto set_properties = property_setter();
  if (!settings || !set_properties) return false;
  set_properties(settings, "enable-caret-browsing", 1, static_cast<char*>(nullptr));
  return true;
}

namespace {

// Each handler lives on the engine's own object, so it goes with the engine
// and a new engine never meets an old one's.
const char* const kFilterKey = "qs-navigation-filter";
const char* const kKeyFilterKey = "qs-key-filter";
const char* const kFocusKey = "qs-after-focus";
const char* const kBeforeFocusKey = "qs-before-focus";
const char* const kTabKey = "qs-tab-press";

const unsigned kTab = 0xff09, kLeftTab = 0xfe20;  // key values; Shift+Tab arrives as the second

using GetData = void* (*)(void*, const char*);
using SetData = void (*)(void*, const char*, void*, void (*)(void*));
using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
using ConnectObject = unsigned long (*)(void*, const char*, void*, void*, int);

// The handler of type T kept on `object` under `key`; null when none.
template <typename T>
T* held(void* object, const char* key) {
  static auto get_data = toolkit_function<GetData>("g_object_get_data");
  auto* h = get_data && object ? static_cast<T*>(get_data(object, key)) : nullptr;
  return h && *h ? h : nullptr;
}

// Keeps `handler` on `object` under `key`, and the first time connects
// `callback` to its `signal` (the callback finds the handler by its key).
template <typename T>
bool keep(void* object, const char* key, T handler, const char* signal, void* callback) {
  auto connect = toolkit_function<Connect>("g_signal_connect_data");
  auto get_data = toolkit_function<GetData>("g_object_get_data");
  auto set_data = toolkit_function<SetData>("g_object_set_data_full");
  if (!object || !connect || !get_data || !set_data) return false;
  if (auto* h = static_cast<T*>(get_data(object, key))) {
    *h = std::move(handler);
    return true;
  }
  if (!handler) return true;
  set_data(object, key, new T(std::move(handler)), [](void* h) { delete static_cast<T*>(h); });
  connect(object, signal, callback, nullptr, nullptr, 0);
  return true;
}

// WebKitGTK's "decide-policy" handler, run after wx's own (which stops the
// signal only when it refuses). Decision type 0 is a navigation; navigation
// type 0 a click on a link.
int on_decide_policy(void* engine, void* decision, int type, void*) {
  if (type != 0) return 0;
  auto* filter = held<NavigationFilter>(engine, kFilterKey);
  if (!filter) return 0;
  using Get = void* (*)(void*);
  using GetText = const char* (*)(void*);
  using GetInt = int (*)(void*);
  static auto get_action = toolkit_function<Get>("webkit_navigation_policy_decision_get_navigation_action");
  static auto get_request = toolkit_function<Get>("webkit_navigation_action_get_request");
  static auto get_uri = toolkit_function<GetText>("webkit_uri_request_get_uri");
  static auto get_type = toolkit_function<GetInt>("webkit_navigation_action_get_navigation_type");
  static auto ignore = toolkit_function<void (*)(void*)>("webkit_policy_decision_ignore");
  if (!get_action || !get_request || !get_uri || !get_type || !ignore) return 0;
  void* action = get_action(decision);
  if (!action) return 0;
  const char* uri = get_uri(get_request(action));
  if ((*filter)(uri ? uri : "", get_type(action) == 0)) return 0;
  ignore(decision);
  return 1;
}

// The widget's "key-press-event" handler, run before the engine's own.
int on_key_press(void* widget, void* event, void*) {
  static auto get_keyval = toolkit_function<int (*)(void*, unsigned*)>("gdk_event_get_keyval");
  static auto get_state = toolkit_function<int (*)(void*, unsigned*)>("gdk_event_get_state");
  auto* filter = held<KeyFilter>(widget, kKeyFilterKey);
  unsigned keyval = 0, state = 0;
  if (!filter || !get_keyval || !get_state || !get_keyval(event, &keyval) || !get_state(event, &state)) return 0;
  const unsigned kShift = 1, kControl = 4, kAlt = 8;
  int code = 0;
  if (keyval == kTab || keyval == kLeftTab) code = WXK_TAB;
  else if (keyval >= 'a' && keyval <= 'z') code = static_cast<int>(keyval - 'a' + 'A');
  else if (keyval >= 'A' && keyval <= 'Z') code = static_cast<int>(keyval);
  else return 0;
  int modifiers = wxMOD_NONE;
  if (state & kShift) modifiers |= wxMOD_SHIFT;
  if (state & kControl) modifiers |= wxMOD_CONTROL;
  if (state & kAlt) modifiers |= wxMOD_ALT;
  return (*filter)(code, modifiers) ? 1 : 0;
}

// The toolkit tells screen readers of a new focus from an idle callback; one
// of lower priority runs after it.
int after_focus_idle(void* widget) {
  if (auto* after = held<std::function<void()>>(widget, kFocusKey)) (*after)();
  return 0;  // once
}

int on_focus_in(void* widget, void*, void*) {
  static auto ref = toolkit_function<void* (*)(void*)>("g_object_ref");
  static auto unref = toolkit_function<void (*)(void*)>("g_object_unref");
  static auto idle = toolkit_function<unsigned (*)(int, int (*)(void*), void*, void (*)(void*))>("g_idle_add_full");
  const int kLowPriority = 300;  // G_PRIORITY_LOW; the toolkit's is G_PRIORITY_DEFAULT_IDLE
  if (ref && unref && idle && held<std::function<void()>>(widget, kFocusKey))
    idle(kLowPriority, after_focus_idle, ref(widget), unref);
  return 0;
}

// The widget's "focus-in-event" handler, run before the engine's own.
int on_focus_coming(void* widget, void*, void*) {
  if (auto* before = held<std::function<void()>>(widget, kBeforeFocusKey)) (*before)();
  return 0;
}

// The time of the last Tab press the view's page was given.
struct TabPress {
  unsigned time = 0;
  bool given = false;
};

bool is_tab(void* event) {
  static auto get_keyval = toolkit_function<int (*)(void*, unsigned*)>("gdk_event_get_keyval");
  unsigned keyval = 0;
  return get_keyval && get_keyval(event, &keyval) && (keyval == kTab || keyval == kLeftTab);
}

unsigned event_time(void* event) {
  static auto get_time = toolkit_function<unsigned (*)(void*)>("gdk_event_get_time");
  return get_time ? get_time(event) : 0;
}

// The engine's "key-press-event" handler: a Tab going to the page.
int on_tab_into_page(void* engine, void* event, void*) {
  static auto get_data = toolkit_function<GetData>("g_object_get_data");
  auto* press = get_data ? static_cast<TabPress*>(get_data(engine, kTabKey)) : nullptr;
  if (press && is_tab(event)) *press = {event_time(event), true};
  return 0;
}

// The window's "event" handler, run before any of its key handlers (wx's
// hands the key to the focused control). The engine hands a press back with
// its own time; once the focus has left the page, the page has moved it on
// already.
int on_tab_handed_back(void* window, void* event, void* engine) {
  static auto get_data = toolkit_function<GetData>("g_object_get_data");
  static auto type_of = toolkit_function<int (*)(void*)>("gdk_event_get_event_type");
  static auto focus_of = toolkit_function<void* (*)(void*)>("gtk_window_get_focus");
  static auto is_ancestor = toolkit_function<int (*)(void*, void*)>("gtk_widget_is_ancestor");
  const int kKeyPress = 8;  // GDK_KEY_PRESS
  auto* press = get_data ? static_cast<TabPress*>(get_data(engine, kTabKey)) : nullptr;
  if (!press || !press->given || !type_of || type_of(event) != kKeyPress || !is_tab(event) ||
      event_time(event) != press->time || !focus_of || !is_ancestor)
    return 0;
  press->given = false;
  void* focus = focus_of(window);
  return focus && focus != engine && !is_ancestor(focus, engine) ? 1 : 0;
}

}  // namespace

bool tab_moves_focus_once(wxWebView* view) {
  static auto connect = toolkit_function<Connect>("g_signal_connect_data");
  static auto connect_object = toolkit_function<ConnectObject>("g_signal_connect_object");
  static auto get_data = toolkit_function<GetData>("g_object_get_data");
  static auto set_data = toolkit_function<SetData>("g_object_set_data_full");
  static auto toplevel = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
  void* engine = view ? view->GetNativeBackend() : nullptr;
  void* window = engine && toplevel ? toplevel(engine) : nullptr;
  if (!engine || !window || window == engine || !connect || !connect_object || !get_data || !set_data) return false;
  if (get_data(engine, kTabKey)) return true;
  set_data(engine, kTabKey, new TabPress, [](void* p) { delete static_cast<TabPress*>(p); });
  connect(engine, "key-press-event", reinterpret_cast<void*>(&on_tab_into_page), nullptr, nullptr, 0);
  // Goes with the engine, whichever of the two goes first.
  connect_object(window, "event", reinterpret_cast<void*>(&on_tab_handed_back), engine, 0);
  return true;
}

bool filter_navigation(wxWebView* view, NavigationFilter filter) {
  return view && keep(view->GetNativeBackend(), kFilterKey, std::move(filter), "decide-policy",
                      reinterpret_cast<void*>(&on_decide_policy));
}

bool filter_keys(wxWebView* view, KeyFilter filter) {
  return view && keep(view->GetNativeBackend(), kKeyFilterKey, std::move(filter), "key-press-event",
                      reinterpret_cast<void*>(&on_key_press));
}

bool after_focus_told(wxWebView* view, std::function<void()> after) {
  return view && keep(view->GetNativeBackend(), kFocusKey, std::move(after), "focus-in-event",
                      reinterpret_cast<void*>(&on_focus_in));
}

bool before_focus_given(wxWebView* view, std::function<void()> before) {
  return view && keep(view->GetNativeBackend(), kBeforeFocusKey, std::move(before), "focus-in-event",
                      reinterpret_cast<void*>(&on_focus_coming));
}

namespace {

// One script's answer. The engine's callback and the waiting call share it,
// so an answer that comes after the call gave up has somewhere to go.
struct ScriptAnswer {
  bool done = false;
  bool ok = false;
  std::string text;
};
using SharedAnswer = std::shared_ptr<ScriptAnswer>;

// The engine's value (a JSCValue) as text into `answer`.
void take_value(void* value, ScriptAnswer& answer) {
  static auto to_string = toolkit_function<char* (*)(void*)>("jsc_value_to_string");
  static auto g_free = toolkit_function<void (*)(void*)>("g_free");
  if (!value || !to_string || !g_free) return;
  if (char* text = to_string(value)) {
    answer.text = text;
    answer.ok = true;
    g_free(text);
  }
}

void free_error(void* error) {
  static auto error_free = toolkit_function<void (*)(void*)>("g_error_free");
  if (error && error_free) error_free(error);
}

void on_script_evaluated(void* engine, void* result, void* data) {
  std::unique_ptr<SharedAnswer> answer(static_cast<SharedAnswer*>(data));
  static auto finish = toolkit_function<void* (*)(void*, void*, void**)>("webkit_web_view_evaluate_javascript_finish");
  static auto unref = toolkit_function<void (*)(void*)>("g_object_unref");
  void* error = nullptr;
  void* value = finish ? finish(engine, result, &error) : nullptr;
  take_value(value, **answer);
  if (value && unref) unref(value);
  free_error(error);
  (*answer)->done = true;
}

// Engines before 2.40 answer with a result object around the value.
void on_script_run(void* engine, void* result, void* data) {
  std::unique_ptr<SharedAnswer> answer(static_cast<SharedAnswer*>(data));
  static auto finish = toolkit_function<void* (*)(void*, void*, void**)>("webkit_web_view_run_javascript_finish");
  static auto get_value = toolkit_function<void* (*)(void*)>("webkit_javascript_result_get_js_value");
  static auto unref = toolkit_function<void (*)(void*)>("webkit_javascript_result_unref");
  void* error = nullptr;
  void* js_result = finish ? finish(engine, result, &error) : nullptr;
  if (js_result && get_value) take_value(get_value(js_result), **answer);
  if (js_result && unref) unref(js_result);
  free_error(error);
  (*answer)->done = true;
}

}  // namespace

bool run_script(wxWebView* view, const std::string& js, std::string* result) {
  using Evaluate = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  using Run = void (*)(void*, const char*, void*, void*, void*);
  static auto evaluate = toolkit_function<Evaluate>("webkit_web_view_evaluate_javascript");
  static auto run = toolkit_function<Run>("webkit_web_view_run_javascript");
  void* engine = view ? view->GetNativeBackend() : nullptr;
  if (!engine || (!evaluate && !run)) return false;
  auto answer = std::make_shared<ScriptAnswer>();
  if (evaluate)
    evaluate(engine, js.c_str(), -1, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&on_script_evaluated),
             new SharedAnswer(answer));
  else
    run(engine, js.c_str(), nullptr, reinterpret_cast<void*>(&on_script_run), new SharedAnswer(answer));
  wxWeakRef<wxWebView> alive(view);
  InputHold hold;
  while (!answer->done && alive) {
    pump_messages();
    if (!answer->done) sleep_ms(1);
  }
  if (!answer->done || !answer->ok) return false;
  if (result) *result = answer->text;
  return true;
}

bool leave_focus_news_to_page(wxWebView* view) {
  static auto accessible_of = toolkit_function<void* (*)(void*)>("gtk_widget_get_accessible");
  static auto set_role = toolkit_function<void (*)(void*, int)>("atk_object_set_role");
  static auto role = toolkit_function<int (*)(const char*)>("atk_role_for_name");
  void* engine = view ? view->GetNativeBackend() : nullptr;
  void* outer = engine && accessible_of ? accessible_of(engine) : nullptr;
  // The toolkit reports no focus on a redundant object.
  const int redundant = role ? role("redundant object") : 0;
  if (!outer || !set_role || redundant <= 0) return false;
  set_role(outer, redundant);
  return true;
}

bool run_script_unanswered(wxWebView* view, const std::string& js) {
  using Evaluate = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  using Run = void (*)(void*, const char*, void*, void*, void*);
  static auto evaluate = toolkit_function<Evaluate>("webkit_web_view_evaluate_javascript");
  static auto run = toolkit_function<Run>("webkit_web_view_run_javascript");  // engines before 2.40
  void* engine = view ? view->GetNativeBackend() : nullptr;
  if (!engine) return false;
  if (evaluate) evaluate(engine, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  else if (run) run(engine, js.c_str(), nullptr, nullptr, nullptr);
  else return false;
  return true;
}

}  // namespace platform

namespace platform {

namespace {

const char* const kKeyTallyKey = "qs-key-tally";
const char* const kKeyTakenHandler = "qsKeyTaken";

// Told by the page as it takes in each key (in every document the view loads).
const char* const kKeyTakenScript =
    "window.addEventListener(\"keydown\",function(){try{window.webkit.messageHandlers.qsKeyTaken.postMessage(0);}"
    "catch(e){}},true);";

// What tells one key press from another.
struct KeySign {
  unsigned time = 0, keyval = 0, state = 0;
  unsigned short code = 0;
  bool operator==(const KeySign&) const = default;
};

// The keys handed to the page and those it has taken in. A key the page
// leaves unused comes back from the engine to the window as the same press,
// right after the page has taken it; it is not handed over again.
struct KeyTally {
  unsigned long given = 0, taken = 0;
  std::deque<KeySign> out;  // handed over, not yet taken in
  KeySign last_taken;
  bool may_come_back = false;
  void forget_outstanding() {
    given = taken;
    out.clear();
    may_come_back = false;
  }
};

KeyTally* tally_of(void* engine) {
  static auto get_data = toolkit_function<GetData>("g_object_get_data");
  return engine && get_data ? static_cast<KeyTally*>(get_data(engine, kKeyTallyKey)) : nullptr;
}

KeySign sign_of(void* event) {
  static auto get_keyval = toolkit_function<int (*)(void*, unsigned*)>("gdk_event_get_keyval");
  static auto get_state = toolkit_function<int (*)(void*, unsigned*)>("gdk_event_get_state");
  static auto get_code = toolkit_function<int (*)(void*, unsigned short*)>("gdk_event_get_keycode");
  KeySign s;
  s.time = event_time(event);
  if (get_keyval) get_keyval(event, &s.keyval);
  if (get_state) get_state(event, &s.state);
  if (get_code) get_code(event, &s.code);
  return s;
}

// The engine's "key-press-event" handler, after every other of the program's.
int on_key_given(void* engine, void* event, void*) {
  KeyTally* tally = tally_of(engine);
  if (!tally) return 0;
  const KeySign sign = sign_of(event);
  if (tally->may_come_back && sign == tally->last_taken) {
    tally->may_come_back = false;
    return 0;
  }
  ++tally->given;
  tally->out.push_back(sign);
  return 0;
}

// The page's word that it took in a key. Keys the page makes up itself (an
// input method's) are not the program's: they earn nothing.
void on_key_taken(void*, void*, void* engine) {
  KeyTally* tally = tally_of(engine);
  if (!tally || tally->taken >= tally->given) return;
  ++tally->taken;
  tally->last_taken = tally->out.front();
  tally->out.pop_front();
  tally->may_come_back = true;
}

// A new document starts with no key outstanding: keys the old one did not
// take in are gone with it.
void on_load_changed(void* engine, int load_event, void*) {
  const int kCommitted = 2;  // WEBKIT_LOAD_COMMITTED
  if (load_event != kCommitted) return;
  if (KeyTally* tally = tally_of(engine)) tally->forget_outstanding();
}

}  // namespace

bool count_keys_for_page(wxWebView* view) {
  static auto connect = toolkit_function<Connect>("g_signal_connect_data");
  static auto connect_object = toolkit_function<ConnectObject>("g_signal_connect_object");
  static auto set_data = toolkit_function<SetData>("g_object_set_data_full");
  static auto manager_of = toolkit_function<void* (*)(void*)>("webkit_web_view_get_user_content_manager");
  static auto register_handler = toolkit_function<int (*)(void*, const char*)>(
      "webkit_user_content_manager_register_script_message_handler");
  static auto new_script =
      toolkit_function<void* (*)(const char*, int, int, const char* const*, const char* const*)>("webkit_user_script_new");
  static auto add_script = toolkit_function<void (*)(void*, void*)>("webkit_user_content_manager_add_script");
  static auto unref_script = toolkit_function<void (*)(void*)>("webkit_user_script_unref");
  void* engine = view ? view->GetNativeBackend() : nullptr;
  if (tally_of(engine)) return true;
  void* manager = engine && manager_of ? manager_of(engine) : nullptr;
  if (!manager || !connect || !connect_object || !set_data || !register_handler || !new_script || !add_script ||
      !unref_script || !register_handler(manager, kKeyTakenHandler))
    return false;
  const int kTopFrame = 1, kAtDocumentStart = 0;
  void* script = new_script(kKeyTakenScript, kTopFrame, kAtDocumentStart, nullptr, nullptr);
  add_script(manager, script);
  unref_script(script);
  set_data(engine, kKeyTallyKey, new KeyTally, [](void* t) { delete static_cast<KeyTally*>(t); });
  connect(engine, "key-press-event", reinterpret_cast<void*>(&on_key_given), nullptr, nullptr, 0);
  connect(engine, "load-changed", reinterpret_cast<void*>(&on_load_changed), nullptr, nullptr, 0);
  // Goes with the engine.
  const std::string signal = std::string("script-message-received::") + kKeyTakenHandler;
  connect_object(manager, signal.c_str(), reinterpret_cast<void*>(&on_key_taken), engine, 0);
  return true;
}

bool keys_reach_page(wxWebView* view, int stall_ms) {
  KeyTally* tally = tally_of(view ? view->GetNativeBackend() : nullptr);
  if (!tally) return true;
  wxWeakRef<wxWebView> alive(view);
  InputHold hold;
  unsigned long taken = tally->taken;
  auto since = tick_ms();
  while (alive && tally->taken < tally->given) {
    pump_messages();
    if (!alive) break;
    if (tally->taken != taken) {
      taken = tally->taken;
      since = tick_ms();
    } else if (tick_ms() - since >= static_cast<unsigned long long>(stall_ms)) {
      tally->forget_outstanding();
      return false;
    } else {
      sleep_ms(1);
    }
  }
  return static_cast<bool>(alive);
}

}  // namespace platform
