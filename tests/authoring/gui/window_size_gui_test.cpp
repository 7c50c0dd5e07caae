// bankeditor's window at the sizes a user gives it through the window
// manager, on the virtual desktop.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "platform/wx_app.h"
#include "platform/wx_toolkit.h"

// Last: the X headers define macros (None, Bool) that clash with the others.
#include <X11/Xlib.h>

namespace {

using namespace authoring;

class EditorWindowSizeTest : public test_support::EditorWindowTest {};

// The window manager is asked, as a user's drag would, for a window smaller
// than the layout: it keeps every control inside the window.
TEST_F(EditorWindowSizeTest, TheWindowKeepsEveryControlInReach) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  activate();
  const wxPoint before = w->GetScreenPosition();
  // The frame's X window, as the window manager knows it.
  auto xid = [this]() -> Window {
    auto get_window = platform::toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
    auto xid_of = platform::toolkit_function<Window (*)(void*)>("gdk_x11_window_get_xid");
    return get_window && xid_of ? xid_of(get_window(w->GetHandle())) : 0;
  }();
  ASSERT_NE(xid, 0u);
  // _NET_MOVERESIZE_WINDOW with x, y, width and height, from a pager.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  const long gravity_static = 10, x_y_w_h = 0xf << 8, from_pager = 2 << 12;
  e.xclient.data.l[0] = gravity_static | x_y_w_h | from_pager;
  e.xclient.data.l[1] = before.x + 30;
  e.xclient.data.l[2] = before.y;
  e.xclient.data.l[3] = 700;
  e.xclient.data.l[4] = 450;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  // The move in the same request shows that the manager has dealt with it.
  for (int i = 0; i < 300 && w->GetScreenPosition() == before; ++i) platform::pump_wait(10);
  ASSERT_NE(w->GetScreenPosition(), before) << "the window manager did not answer";
  // The size the manager gave, as the X server holds it; the status bar takes the bottom.
  XWindowAttributes given{};
  ASSERT_TRUE(XGetWindowAttributes(d, xid, &given));
  const wxRect room(0, 0, given.width, given.height - w->状态条1->GetSize().y);
  for (wxWindow* c : w->root->GetChildren()) {
    if (c->IsShown()) {
      EXPECT_TRUE(room.Contains(c->GetRect())) << c->GetRect().GetRight() << "," << c->GetRect().GetBottom();
    }
  }
  XCloseDisplay(d);
}

}  // namespace
