// A fixture for tests that drive the editor window: boxes answered from a
// script, a window on screen and a new bank open in a folder of its own.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/program_state.h"
#include "authoring/ui/editor_window.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "recordstore/commands.h"
#include "tests/authoring/gui/input_watch.h"

namespace authoring::test_support {

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    init_globals();
    w = new ui::EditorWindow();
    w->Show();
    platform::pump_wait(30);
    char tmpl[] = "/tmp/qs-editor-gui-XXXXXX";
    dir = mkdtemp(tmpl);
    bank = dir + "/a.tk";
    boxes.push_text(bank);
    boxes.push_answer(platform::Answer::Yes);
    click(w->按钮_新建题库);
    ASSERT_TRUE(state().bankIsOpen);
    boxes.shown.clear();
  }
  void TearDown() override {
    if (w) w->Destroy();  // a test may have closed it
    platform::pump_wait(20);
    free_globals();
    platform::set_dialogs(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  void click(wxButton* b) {
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
  }
  void menu(int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  }
  // Brings the window to the front and waits until it holds the keyboard:
  // a window manager gives the focus when it gets round to it. Without one
  // the keyboard follows the pointer.
  void activate() {
    w->Raise();
    wxUIActionSimulator sim;
    sim.MouseMove(w->GetScreenPosition() + wxPoint(40, 40));
    for (int i = 0; i < 300 && !w->IsActive(); ++i) platform::pump_wait(10);
    platform::pump_wait(10);
  }
  // A key pressed on the real (virtual) keyboard; returns once the window
  // has handled the press.
  void press(int key, int modifiers = wxMOD_NONE) {
    activate();
    InputWatch keys;
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    if (!keys.wait_for_press(key)) ADD_FAILURE() << "the key " << key << " did not reach the window";
  }
  // The questions' stored contents, in the order the rows were written,
  // read from the bank file as another program would.
  std::vector<std::string> contents() {
    commit_transaction(state());
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(bank.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT content FROM t_question ORDER BY rowid", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out.emplace_back(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  platform::ScriptedDialogs boxes;
  ui::EditorWindow* w = nullptr;
  std::string dir, bank;
};

// The window with a shared exam-bank password, for tests that make or fill
// exam banks; every record file is closed at the end.
class ExamBankWindowTest : public EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    state().sharedBankPassword = "pw";
  }
  void TearDown() override {
    recordstore::DbCloseAll();
    EditorWindowTest::TearDown();
  }
};

}  // namespace authoring::test_support
