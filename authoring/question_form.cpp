/*
 * Turns the form's fields into the row a save writes, normalising the answer key by question type,
 * drawing a fresh question number and packing the editor's HTML with its local files inline. It
 * then writes, reads or deletes that row through the state's shared table cursor (questionTable)
 * and result set. Each write runs inside bankDb.write_transaction, and the lambda returning false
 * takes the transaction back. After a failed write the cursor is reopened and the cause is shown.
 * read_question closes its statement before returning, so no lock stays while the question is on
 * screen.
 */
#include "authoring/question_form.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "authoring/question_bank.h"
#include "contentkit/timestamp.h"
#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace authoring {

const char* const kFillInKeyHint =
    "如果有多个填空，则每个填空的答案之间用小键盘的星号隔开，如果答案本身带星号，则用双星号";

namespace {

using platform::Buttons;
using platform::Icon;
using platform::sql::Blob;
using platform::sql::Text;

void box(const char* text, const char* title, Icon icon) {
  platform::dialogs().message(text, title, Buttons::Ok, icon);
}

// The form is left untouched, so the user can retry. The cause goes on its own line under the
// fixed text.
void report_write_failure(const std::string& cause) {
  platform::dialogs().message("题目没有写入题库，填写的内容仍在窗口中。\n" + cause, "写入失败", Buttons::Ok,
                              Icon::Error);
}

// Any count below 1 becomes 1, so a zero or negative options box still gives a key count of 1.
int count_at_least_one(const std::string& options_text) { return std::max(1, platform::text_to_int(options_text)); }

// The characters of a GBK text, each 1 or 2 bytes.
std::vector<std::string> gbk_chars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = platform::gbk_char_len(text, i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Only rows written since the bank was opened can hold a number of this
// second; looking at them alone spares a save a scan of the whole table.
bool number_in_bank(ProgramState& s, const std::string& number) {
  return s.bankDb.scalar("SELECT 1 FROM t_question WHERE rowid > ? AND number = ? LIMIT 1", {s.rowidAtOpen, Text{number}})
      .has_value();
}

// An open cursor is kept as it is; only a closed one is opened on t_question.
bool ensure_table(ProgramState& s) {
  return s.questionTable.is_open() || s.questionTable.open("t_question", s.bankDb);
}

}  // namespace

AnswerKey normalise_key(int type, const std::string& typed, const std::string& options_text, bool yes_checked) {
  // keycount starts as the option count; the true/false and fill-in cases below replace it.
  AnswerKey k{typed, count_at_least_one(options_text)};
  switch (type) {
    case SingleChoice: {
      // Only the first character is kept after upper-casing, so typing "ba" stores "B".
      auto chars = gbk_chars(platform::upper_ascii(typed));
      k.key = chars.empty() ? std::string() : chars.front();
      break;
    }
    case MultipleChoice: {
      std::set<std::string> seen;
      std::vector<std::string> picked;
      // Upper-casing first makes "a" and "A" one answer: "bAb" keeps B and A once each, then
      // sort_texts orders them.
      for (auto& c : gbk_chars(platform::upper_ascii(typed)))
        if (seen.insert(c).second) picked.push_back(c);
      sort_texts(picked);
      k.key.clear();
      for (auto& c : picked) k.key += c;
      break;
    }
    case TrueFalse:
      k.keycount = 2;
      k.key = platform::gbk(yes_checked ? "√" : "×");
      break;
    case FillIn: {
      // "*" separates the blanks; "**" stands for an asterisk inside an answer.
      k.key = platform::replace_all(platform::replace_all(typed, "*", "\t"), "\t\t", "*");
      // An empty key still splits into at least one count, and max keeps it at 1 or more.
      k.keycount = std::max<int>(1, static_cast<int>(platform::split_text(k.key, "\t").size()));
      break;
    }
    default:
      break;
  }
  return k;
}

std::string key_for_display(const std::string& stored_key) { return platform::replace_all(stored_key, "\t", "*"); }

// Trace: "A中" with max_bytes 2 stops before 中, because its 2 bytes would end at byte 3; the result
// is "A".
std::string truncate_gbk(const std::string& text, size_t max_bytes) {
  size_t end = 0;
  while (end < text.size()) {
    size_t n = platform::gbk_char_len(text, end);
    if (end + n > max_bytes) break;
    end += n;
  }
  return text.substr(0, end);
}

bool validate_form(const ProgramState& s, const FormFields& f, bool insert) {
  if (!s.bankIsOpen) {
    // Only the first failing check shows a box. An update without a bank gets a question icon, an
    // insert an error icon.
    box("你没有打开题库，请打开或新建一个！", "没有题库错误！", insert ? Icon::Error : Icon::Question);
    return false;
  }
  if (!insert && f.number.empty()) {
    box("你是不是按错了按钮?", "修改个啥,插入吧!", Icon::Question);
    return false;
  }
  if (f.valueText.empty() || f.optionsText.empty() || f.title.empty()) {
    box("选项个数、标题或分值为空！", "部分内容没有填写！", Icon::Error);
    return false;
  }
  // True/false keys come from the yes box, not the key box, so an empty key is allowed there.
  if (f.checkedType != Subjective && f.checkedType != TrueFalse && f.key.empty()) {
    box("请准备答案！", "答案没有填写！", Icon::Error);
    return false;
  }
  return true;
}

std::string make_question_number(const std::string& timestamp14, int six_digits) {
  // A 14-character stamp keeps its last 12 characters; a text of at most 2 characters is used
  // whole.
  std::string stamp = timestamp14.size() > 2 ? timestamp14.substr(timestamp14.size() - 12) : timestamp14;
  return stamp + "_" + std::to_string(six_digits);
}

// rand() % 900000 lies in 0..899999, so the result lies in 100000..999999.
int random_six_digits() { return 100000 + std::rand() % 900000; }

std::string new_question_number(ProgramState& s, const std::function<int()>& random_six) {
  const std::string stamp = contentkit::timestamp_text();
  // The stamp is taken once, so each retry keeps the same second and redraws only the digits.
  // After 1000 clashes the last draw is returned as it is.
  std::string number = make_question_number(stamp, random_six());
  // A clash is one in nine hundred thousand per second; a few draws settle it.
  for (int tries = 0; tries < 1000 && number_in_bank(s, number); ++tries)
    number = make_question_number(stamp, random_six());
  return number;
}

QuestionRow row_from_form(int type, const FormFields& f, std::string content_gbk) {
  QuestionRow r;
  r.type = type;
  r.title = f.title;
  r.key = normalise_key(type, f.key, f.optionsText, f.yesChecked);
  r.value = platform::text_to_int(f.valueText);
  r.content = std::move(content_gbk);
  return r;
}

std::optional<std::string> pack_editor_content(const contentkit::BodyHtmlReader& read_body,
                                               const std::function<void()>& let_messages_run) {
  std::optional<std::string> outer;
  // outer keeps the raw body the reader gave, so the check below can tell a failed read from a
  // body whose only text is the failure word.
  std::string html = contentkit::get_editor_body_html([&] {
    outer = read_body();
    return outer;
  });
  // The two failure words are also what a body holding just that word gives.
  if ((html == "errer" || html == "error") &&
      !(outer && platform::find_text(*outer, ">" + html + "</body>", 1, true) > 0))
    return std::nullopt;
  // Files that could not be read from both packing steps are gathered so that one box lists them
  // all.
  auto missing = contentkit::inline_images(html);
  let_messages_run();
  auto missing_files = contentkit::inline_attachments(html);
  let_messages_run();
  missing.insert(missing.end(), missing_files.begin(), missing_files.end());
  if (!missing.empty()) {
    std::string names;
    for (auto& m : missing) names += "\n" + platform::gbk_to_utf8(m);
    platform::dialogs().message("下列图片或附件的文件读不到，题目中保留为原来的链接：" + names, "文件没有找到",
                                Buttons::Ok, Icon::Warning);
  }
  return html;
}

SaveResult save_question_row(ProgramState& s, const QuestionRow& row, bool insert, const std::string& number) {
  if (!ensure_table(s)) {
    report_write_failure(failure_cause(s.bankDb));
    return SaveResult::TableFailed;
  }
  auto& t = s.questionTable;
  bool missing = false;
  const bool written = s.bankDb.write_transaction([&] {
    if (insert) {
      // The number is drawn inside the transaction and stored in lastNewNumber before the update.
      // It therefore stays there even when the write fails.
      s.lastNewNumber = new_question_number(s, random_six_digits);
      t.add();
      t.set("number", Text{s.lastNewNumber});
    } else {
      t.first();
      // A missing row makes the lambda return false. That takes the empty transaction back, and
      // the flag picks the "wrong button" box instead of the failure box.
      if (!t.find("number = ?", {Text{number}})) {
        missing = true;
        return false;
      }
      t.edit();
    }
    t.set("type", static_cast<long long>(row.type));
    t.set("key", Text{row.key.key});
    t.set("keycount", static_cast<long long>(row.key.keycount));
    t.set("title", Text{row.title});
    t.set("value", row.value);
    t.set("content", Blob{row.content});
    // update's result decides whether write_transaction commits or takes the change back.
    return t.update();
  });
  if (missing) {
    box("是不是点错了按钮?", "可能有问题！", Icon::Question);
    return SaveResult::NotFound;
  }
  if (!written) {
    // The row taken back may still stand in the cursor's list of rows. When
    // the bank is still held it stays closed and is read when next needed.
    t.open("t_question", s.bankDb);
    report_write_failure(failure_cause(s.bankDb));
    return SaveResult::WriteFailed;
  }
  box("题目入库完毕！", "成功！", Icon::Information);
  return SaveResult::Written;
}

std::optional<StoredQuestion> read_question(ProgramState& s, const std::string& number) {
  // A query that cannot be prepared gives nullopt without a box of its own.
  if (!s.resultSet.open(s.bankDb, "select * from [t_question] where number = ?", {Text{number}})) return std::nullopt;
  StoredQuestion q;
  s.resultSet.rewind();
  // A read that failed (a locked or damaged file) is no "not found": loading
  // an empty form under the number would let an update blank the real row.
  if (s.resultSet.failed()) {
    platform::dialogs().message("题目没有读出来。\n" + failure_cause(s.bankDb), "读取失败", Buttons::Ok, Icon::Error);
    return std::nullopt;
  }
  if (!s.resultSet.eof()) {
    q.found = true;
    q.type = static_cast<int>(s.resultSet.integer("type"));
    q.keycount = s.resultSet.integer("keycount");
    q.key = s.resultSet.text("key");
    q.value = s.resultSet.text("value");
    q.content = s.resultSet.bytes("content");
    // Content is cut at its first zero byte, so any bytes stored after it are dropped.
    if (auto zero = q.content.find('\0'); zero != std::string::npos) q.content.resize(zero);
  }
  // A statement stopped on a row would hold the bank against every other
  // program's commit for as long as the question is shown.
  s.resultSet.close();
  return q;
}

DeleteResult delete_question_row(ProgramState& s, const std::string& number) {
  auto& t = s.questionTable;
  bool missing = false;
  // When the table cannot be opened, the transaction never runs. missing then stays false, so the
  // deletion-failed box is shown rather than "not found".
  const bool deleted = ensure_table(s) && s.bankDb.write_transaction([&] {
    t.first();
    missing = !t.find("number = ?", {Text{number}});
    return !missing && t.remove();
  });
  if (missing) {
    box("是不是点错了按钮?", "可能有问题！", Icon::Question);
    return DeleteResult::NotFound;
  }
  if (!deleted) {
    // This reopens the cursor, as a failed save does, since rows taken back may still stand in its
    // list.
    t.open("t_question", s.bankDb);
    platform::dialogs().message("题目没有从题库中删除。\n" + failure_cause(s.bankDb), "删除失败", Buttons::Ok,
                                Icon::Error);
    return DeleteResult::Failed;
  }
  return DeleteResult::Deleted;
}

}  // namespace authoring
