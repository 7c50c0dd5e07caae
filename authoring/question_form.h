// The question form's rules: validation, answer keys per type, question
// numbers, and writing, reading and deleting a question's row. Free of any
// window: the editor window reads its controls into FormFields and calls these.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "authoring/program_state.h"
#include "contentkit/question_html.h"

namespace authoring {

// Byte limits of the title and key boxes, counted in GBK bytes.
inline constexpr size_t kTitleMaxBytes = 250;
inline constexpr size_t kKeyMaxBytes = 500;

// The key box's placeholder for fill-in questions (UTF-8, shown, never stored).
extern const char* const kFillInKeyHint;

// What the form's controls hold. Texts are GBK.
struct FormFields {
  int checkedType = 0;  // the checked type radio's code, 0 when none is checked
  std::string title;
  std::string optionsText;
  std::string key;
  bool yesChecked = true;
  std::string valueText;
  std::string number;  // the loaded question's number, "" when none
};

struct AnswerKey {
  std::string key;  // GBK
  int keycount = 1;
};

// The stored key and key count for a question type. Choice keys work per
// character, so a double-byte character is never split.
AnswerKey normalise_key(int type, const std::string& typed_key, const std::string& options_text, bool yes_checked);

// The key as the key box shows it: each TAB becomes "*".
std::string key_for_display(const std::string& stored_key);

// `text` cut to at most `max_bytes` bytes without splitting a character.
std::string truncate_gbk(const std::string& text, size_t max_bytes);

// Checks a save in the form's order (bank, loaded question for an update,
// empty boxes, missing key) and shows the first failure's box. True when the
// save may go on. After the no-bank box an insert offers to open a bank; that
// is the caller's.
bool validate_form(const ProgramState& s, const FormFields& f, bool insert);

// "yyMMddhhmmss" + "_" + the six digits: 19 characters.
std::string make_question_number(const std::string& timestamp14, int six_digits);

// A new number that no row of the open bank holds yet; each clash draws the
// random digits again. `random_six` gives numbers from 100000 to 999999.
std::string new_question_number(ProgramState& s, const std::function<int()>& random_six);
int random_six_digits();

// The row a save writes, made from the form and the packed content.
struct QuestionRow {
  int type = 0;
  std::string title;
  AnswerKey key;
  long long value = 0;
  std::string content;  // GBK bytes of the HTML
};
QuestionRow row_from_form(int type, const FormFields& f, std::string content_gbk);

// The editor's body HTML with its local pictures and attachments packed
// inline (GBK). nullopt, after the reader's failure box, when the body cannot
// be read; a body that is just the word "error" is still content. Files that
// could not be read are listed in one warning box and keep their links.
// `let_messages_run` is called after each packing step.
std::optional<std::string> pack_editor_content(const contentkit::BodyHtmlReader& read_body,
                                               const std::function<void()>& let_messages_run);

enum class SaveResult { Written, TableFailed, NotFound, WriteFailed };

// Writes `row` in a transaction of its own, committed at once: a new row
// with a new number (kept in lastNewNumber) when inserting, else over the row
// whose number is `number`. Shows "题目入库完毕！" on success, a message when
// the row to update is missing or the write or commit fails (another
// program holding the bank past the wait is named busy); nothing of a
// failed write stays, nor any lock.
SaveResult save_question_row(ProgramState& s, const QuestionRow& row, bool insert, const std::string& number);

struct StoredQuestion {
  bool found = false;  // false: the bank holds no row with the number
  int type = 0;
  long long keycount = 0;
  std::string key;
  std::string value;
  std::string content;  // GBK, up to the first zero byte
};
// Reads the row with `number` through resultSet and lets the statement go,
// so that nothing holds the bank while the question is shown. nullopt when
// the query cannot be prepared or the read fails (after a message).
std::optional<StoredQuestion> read_question(ProgramState& s, const std::string& number);

enum class DeleteResult { Deleted, NotFound, Failed };
// Deletes the row with `number` in a transaction of its own, committed at
// once (or taken back, with a message naming the cause). Shows
// "是不是点错了按钮?" when it is not there.
DeleteResult delete_question_row(ProgramState& s, const std::string& number);

}  // namespace authoring
