#include "authoring/search_clause.h"

#include <sqlite3.h>

#include "platform/gbk.h"
#include "platform/text.h"

namespace authoring {

namespace {

using platform::sql::Text;

const std::string kFullWidthBlank = platform::gbk("　");

// The search word as an exact match takes it: every "%" dropped, then every
// lower-case "like" made "=".
std::string exact_form(const std::string& word) {
  return platform::replace_all(platform::replace_all(word, "%", ""), "like", "=");
}

// Applies exact_form to every text value of a clause.
void make_exact(SearchClause& c) {
  for (auto& v : c.params)
    if (auto* t = std::get_if<Text>(&v)) t->gbk = exact_form(t->gbk);
}

// The column expression a term compares: content is GBK bytes in a BLOB.
std::string column_expr(const std::string& column) {
  return column == "content" ? "gbk_text([content])" : "[" + column + "]";
}

const char* const kTypeClauses[] = {"", " type = 1", " type = 2", " type = 3", " type = 5", " type = 7"};

// SQL function gbk_text(x): a BLOB of GBK bytes as UTF-8 text; text, numbers
// and NULL unchanged.
void gbk_text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const char* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  std::string bytes(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  // Stored HTML ends at its first zero byte, as loading a question reads it.
  if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  std::string u = platform::gbk_to_utf8(bytes);
  sqlite3_result_text(ctx, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string trim_search_text(const std::string& t) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < t.size();) {
    size_t n = platform::gbk_char_len(t, i);
    bool blank = t[i] == ' ' || t.compare(i, n, kFullWidthBlank) == 0;
    if (!blank) {
      if (!seen) begin = i;
      seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? t.substr(begin, end - begin) : std::string();
}

SearchClause build_like_terms(const std::string& s, const std::string& column) {
  std::string folded = s;
  for (const std::string& sep : {kFullWidthBlank, platform::gbk("，"), std::string(","), std::string(" AND "),
                                 std::string(" and "), std::string(" && ")})
    folded = platform::replace_all(folded, sep, " ", 1, true);
  folded = trim_search_text(folded);
  SearchClause c;
  if (folded.empty()) return c;
  // Split at every blank; two blanks in a row give an empty word, which
  // matches every row whose column is not NULL.
  size_t from = 0;
  while (true) {
    size_t blank = folded.find(' ', from);
    std::string word = folded.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
    if (!c.where.empty()) c.where += " AND ";
    c.where += "(" + column_expr(column) + " like ?)";
    c.params.push_back(Text{"%" + word + "%"});
    if (blank == std::string::npos) break;
    from = blank + 1;
  }
  return c;
}

SearchClause build_search_where(const SearchControls& ctl) {
  const std::string s = trim_search_text(ctl.beginText);
  SearchClause cond;
  switch (ctl.option) {
    case SearchByNumberRange:
      cond.where = "(number >= ? and number <= ?)";
      cond.params = {Text{s}, Text{trim_search_text(ctl.endText)}};
      break;
    case SearchByContent:
      cond = build_like_terms(s, "content");
      break;
    case SearchAnywhere: {
      auto title = build_like_terms(s, "title");
      if (title.where.empty()) break;
      auto number = build_like_terms(s, "number");
      auto content = build_like_terms(s, "content");
      cond.where = "(" + title.where + " OR " + number.where + " OR " + content.where + ")";
      for (auto* part : {&title, &number, &content})
        cond.params.insert(cond.params.end(), part->params.begin(), part->params.end());
      break;
    }
    default:
      cond = build_like_terms(s, "title");
      break;
  }
  if (ctl.exact) {
    cond.where = platform::replace_all(cond.where, "like", "=");
    make_exact(cond);
  }
  const std::string type_clause =
      ctl.typeIndex >= 0 && ctl.typeIndex < static_cast<int>(std::size(kTypeClauses)) ? kTypeClauses[ctl.typeIndex] : "";

  SearchClause out;
  if (s == "*" || cond.where.empty()) {
    if (!type_clause.empty()) out.where = "where " + type_clause;
    return out;
  }
  out.where = "where " + cond.where;
  if (!type_clause.empty()) out.where += " and " + type_clause;
  out.params = std::move(cond.params);
  return out;
}

bool register_search_functions(platform::sql::Database& db) {
  if (!db.handle()) return false;
  return sqlite3_create_function(db.handle(), "gbk_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 gbk_text_function, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace authoring
