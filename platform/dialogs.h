// Modal boxes and choosers. Every box the programs show goes through the one
// Dialogs object installed here: the programs install the wx implementation,
// tests install ScriptedDialogs and answer without a screen. Texts are UTF-8.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Icon { None, Error, Question, Warning, Information };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct Colour {
  unsigned char red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

struct FileChooser {
  bool save = false;
  std::string title;
  std::string filter;  // "description|pattern|description|pattern"
  std::string default_ext;  // without the dot
  std::string initial_dir;
  std::string initial_name;  // the file name offered at first
  bool confirm_overwrite = false;  // also for the name the default extension makes
  bool must_exist = false;
};

// The texts of the small box that asks for a database's password. `note`
// is a line under the box (empty at the first showing).
struct PasswordPrompt {
  std::string title;
  std::string prompt;
  std::string note;
  std::string ok_label;
  std::string cancel_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message box; returns the button pressed (Cancel or No when closed).
  // default_button is the 0-based index of the focused button.
  virtual Answer message(const std::string& text, const std::string& title, Buttons buttons = Buttons::Ok,
                         Icon icon = Icon::None, int default_button = 0) = 0;
  // A box that closes by itself after `ms` milliseconds.
  virtual void timed_message(const std::string& text, const std::string& title, int ms) = 0;
  // A text input box; nullopt when cancelled.
  virtual std::optional<std::string> input(const std::string& prompt, const std::string& title,
                                           const std::string& initial = {}) = 0;
  // A password box (characters hidden); nullopt when cancelled.
  virtual std::optional<std::string> password(const std::string& prompt, const std::string& title) = 0;
  // The database password box: a masked entry with a key picture, the note
  // and two buttons; the typed text, nullopt when cancelled or closed. The
  // default asks through password().
  virtual std::optional<std::string> password_prompt(const PasswordPrompt& p) { return password(p.prompt, p.title); }
  // An open or save chooser; the chosen path, nullopt when cancelled.
  virtual std::optional<std::string> choose_file(const FileChooser& chooser) = 0;
  virtual std::optional<Colour> choose_colour(const Colour& initial) = 0;
};

// The installed implementation. Until one is installed, a ScriptedDialogs
// with no answers stands in (every box answers as if closed).
Dialogs& dialogs();
// Installs `d` (not owned); nullptr restores the default.
void set_dialogs(Dialogs* d);

// Answers boxes from a queue and records every box shown. An empty queue
// answers as a closed box would: Cancel/No, nullopt.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "message", "timed", "input", "password", "password_prompt", "file", "colour"
    std::string text;
    std::string title;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    int default_button = 0;
    FileChooser chooser;
    std::string note;  // the password prompt's note
  };
  struct Reply {
    Answer answer = Answer::Ok;
    std::optional<std::string> text;
    std::optional<Colour> colour;
  };

  void push_answer(Answer a) { replies_.push_back(Reply{a, std::nullopt, std::nullopt}); }
  void push_text(std::optional<std::string> t) { replies_.push_back(Reply{Answer::Ok, std::move(t), std::nullopt}); }
  void push_colour(std::optional<Colour> c) { replies_.push_back(Reply{Answer::Ok, std::nullopt, c}); }

  std::vector<Shown> shown;
  size_t unanswered = 0;  // boxes shown with nothing queued for them

  Answer message(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                 int default_button) override;
  void timed_message(const std::string& text, const std::string& title, int ms) override;
  std::optional<std::string> input(const std::string& prompt, const std::string& title,
                                   const std::string& initial) override;
  std::optional<std::string> password(const std::string& prompt, const std::string& title) override;
  std::optional<std::string> password_prompt(const PasswordPrompt& p) override;
  std::optional<std::string> choose_file(const FileChooser& chooser) override;
  std::optional<Colour> choose_colour(const Colour& initial) override;

 private:
  std::optional<Reply> next();
  std::deque<Reply> replies_;
};

}  // namespace platform
