// The WHERE part of a search over t_question, built from the search controls.
// Search words and range bounds never become SQL text: the clause holds "?"
// placeholders and the values travel beside it, to be bound in order.
#pragma once
#include <string>

#include "platform/sqlite_db.h"

namespace authoring {

// Items of the search-option box.
enum SearchOption : int {
  SearchByTitle = 0,
  SearchByNumberRange = 1,
  SearchByContent = 2,
  SearchAnywhere = 3,  // title, number or content
};

// What the search controls hold. Texts are GBK, as typed (untrimmed).
struct SearchControls {
  std::string beginText;  // the search text; the lower bound of a number range
  int option = SearchByTitle;
  std::string endText;    // the upper bound of a number range
  bool exact = false;     // equality instead of substring match
  int typeIndex = 0;      // item of the type box: 0 all, then 单选 多选 判断 填空 主观
};

// A condition with its bound values. `where` is "" (every row) or begins
// with "where "; append it to "select ... from [t_question] " and bind
// `params` first, in order, before any value of your own.
struct SearchClause {
  std::string where;
  platform::sql::Params params;
};

// The text with ASCII blanks and full-width blanks removed at both ends.
std::string trim_search_text(const std::string& gbk_text);

// One LIKE term per word of `s` over `column` ("title", "number" or
// "content"), all of which must hold; `where` holds the terms without a
// leading "where ". Words are separated by blanks, full-width blanks and
// commas, " and " (any case) and " && ". "%" and "_" typed in a word keep
// their LIKE meaning (any run, any one character). Empty `where` when `s`
// holds no word at all.
SearchClause build_like_terms(const std::string& s, const std::string& column);

// The clause for the controls: the search text ("*" means no text
// condition), the option, exact match and the type filter. A search text
// without any word is treated as "*".
SearchClause build_search_where(const SearchControls& c);

// The SQL function the content terms call: content is stored as GBK bytes
// in a BLOB, which LIKE never matches and whose bytes are not UTF-8, so the
// terms compare gbk_text(content), the same HTML as UTF-8 text. Register it
// on every connection that runs a search clause (opening a bank does).
// False when SQLite refuses.
bool register_search_functions(platform::sql::Database& db);

}  // namespace authoring
