/*
 * Sends every box to the installed Dialogs, or to a built-in ScriptedDialogs when none is
 * installed. This file also implements ScriptedDialogs: each box first records what it showed,
 * then takes the next queued reply in first-in order, whatever kind of box that reply was queued
 * for.
 */
#include "platform/dialogs.h"

namespace platform {
namespace {
Dialogs* installed = nullptr;
}

Dialogs& dialogs() {
  // It is built on first use and lives for the whole program, so dialogs() works before anything
  // is installed and again after set_dialogs(nullptr).
  static ScriptedDialogs fallback;
  return installed ? *installed : fallback;
}

void set_dialogs(Dialogs* d) { installed = d; }

std::optional<ScriptedDialogs::Reply> ScriptedDialogs::next() {
  // Counting the boxes that found no reply lets a test see that the code asked more than the test
  // scripted.
  if (replies_.empty()) {
    ++unanswered;
    return std::nullopt;
  }
  Reply r = std::move(replies_.front());
  replies_.pop_front();
  return r;
}

Answer ScriptedDialogs::message(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                                int default_button) {
  shown.push_back(Shown{"message", text, title, buttons, icon, default_button, {}, {}});
  auto r = next();
  if (r) return r->answer;
  // A closed box: Cancel where there is one, else No, else OK.
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::YesNo: return Answer::No;
    // Every other button set, OkCancel and YesNoCancel included, answers Cancel.
    default: return Answer::Cancel;
  }
}

// A timed box takes nothing from the queue, so a test must not queue a reply for it.
void ScriptedDialogs::timed_message(const std::string& text, const std::string& title, int) {
  shown.push_back(Shown{"timed", text, title, Buttons::Ok, Icon::None, 0, {}, {}});
}

std::optional<std::string> ScriptedDialogs::input(const std::string& prompt, const std::string& title,
                                                  const std::string&) {
  shown.push_back(Shown{"input", prompt, title, Buttons::OkCancel, Icon::None, 0, {}, {}});
  auto r = next();
  // A reply queued by push_answer carries no text, so an input box that takes it answers nullopt,
  // as if it had been cancelled.
  return r ? r->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::password(const std::string& prompt, const std::string& title) {
  shown.push_back(Shown{"password", prompt, title, Buttons::OkCancel, Icon::None, 0, {}, {}});
  auto r = next();
  return r ? r->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::password_prompt(const PasswordPrompt& p) {
  shown.push_back(Shown{"password_prompt", p.prompt, p.title, Buttons::OkCancel, Icon::None, 0, {}, p.note});
  auto r = next();
  return r ? r->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::choose_file(const FileChooser& chooser) {
  shown.push_back(Shown{"file", chooser.title, chooser.title, Buttons::OkCancel, Icon::None, 0, chooser, {}});
  auto r = next();
  return r ? r->text : std::nullopt;
}

std::optional<Colour> ScriptedDialogs::choose_colour(const Colour&) {
  shown.push_back(Shown{"colour", {}, {}, Buttons::OkCancel, Icon::None, 0, {}, {}});
  auto r = next();
  return r ? r->colour : std::nullopt;
}

}  // namespace platform
