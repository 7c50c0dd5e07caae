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

// Lets the arrow keys and Page Down move a caret through the page's text,
// so that a screen reader reads the page line by line where the caret goes.
// False when the engine's settings could not be reached.
bool enable_caret_browsing(wxWebView* view);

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

// Answers whether the program takes a key pressed in the view for itself
// (`key_code` as wx names keys: WXK_TAB, 'Z'; `modifiers` wxMOD_* flags).
using KeyFilter = std::function<bool(int key_code, int modifiers)>;

// Asks `filter` about every key pressed while the view has the keyboard
// focus, before the page sees it; a key it takes never reaches the page. wx
// reports no keys from inside the view. False when the engine could not be
// reached (the page then gets every key).
bool filter_keys(wxWebView* view, KeyFilter filter);

// Runs `after` each time the view gets the keyboard focus, once the toolkit
// has told screen readers that the view has it. What the page does with the
// focus then is told after the view's news, not overtaken by it (the page's
// news comes from the engine's own process, the view's at the toolkit's
// leisure). An empty `after` stops it. False when the engine could not be
// reached.
bool after_focus_told(wxWebView* view, std::function<void()> after);

// Runs `before` each time the view gets the keyboard focus, before the engine
// hands the focus to its page: a script run from it reaches the page first.
// An empty `before` stops it. False when the engine could not be reached.
bool before_focus_given(wxWebView* view, std::function<void()> before);

// Makes a Tab or Shift+Tab pressed in the view move the keyboard focus one
// stop, as in every other control. When the page has nowhere further to go,
// the engine passes the focus on itself and then hands the same press back
// to the window as unused, which would move the focus once more and skip a
// control. Presses the page keeps (from link to link) are left as they are.
// False when the engine could not be reached (the press then moves twice).
bool tab_moves_focus_once(wxWebView* view);

// Runs the script `js` (UTF-8) in the view's page and waits for its answer,
// given as text in `result` (UTF-8: a string as it is, true as "true", 3 as
// "3"). Every call waits for its own answer, also when a handler that runs
// during the wait runs scripts of its own (wx's RunScript keeps one answer for
// all, so such calls took each other's); the user's clicks and keys wait
// meanwhile (InputHold). False when the script failed or threw, the engine
// could not be reached or the view went away during the wait.
bool run_script(wxWebView* view, const std::string& js, std::string* result = nullptr);

// Leaves the news of the view getting the keyboard focus to its page: the
// engine's object around the page, which the toolkit would name as focused
// first, is marked as one that screen readers pass over. That object has no
// states of its own (the accessibility bridge asks the page's root for them,
// which has none), so readers called it dimmed. False when the toolkit's
// accessibility could not be reached.
bool leave_focus_news_to_page(wxWebView* view);

// Runs the script `js` (UTF-8) in the view's page and goes on at once; its
// result is not heard (wx's own asynchronous run hands the result to the
// view, which may be gone by then). False when the engine could not be
// reached.
bool run_script_unanswered(wxWebView* view, const std::string& js);

}  // namespace platform

namespace platform {

// Counts the keys the view hands to its page and the keys the page has
// taken in, for keys_reach_page: WebKitGTK hands the page one key at a time,
// each once the last is handled, and keeps the rest, so a script run
// meanwhile goes ahead of them. Keys taken by a handler before the engine
// (filter_keys) never reach the page: call this after setting those up.
// False when the engine could not be reached (nothing is then counted).
bool count_keys_for_page(wxWebView* view);

// Waits, with the event loop running and the user's input held (InputHold),
// until the page has taken in every key the view handed it, so that a script
// run next comes after them. Gives up once the page has taken none for
// `stall_ms` (its process does not answer, or a key never reaches it): the
// keys still out are then forgotten, so that no later wait waits for them,
// and the answer is false. True at once when nothing is counted.
bool keys_reach_page(wxWebView* view, int stall_ms);

}  // namespace platform
