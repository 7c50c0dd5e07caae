/*
 * Holds the one program-wide state behind a pointer that init_globals creates and free_globals
 * releases; state() dereferences it unchecked, so it may only be used between those two calls.
 * Small helpers for type names, text sorting and the browser version sit beside it.
 */
#include "authoring/program_state.h"

#include "platform/gbk.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace authoring {
namespace {
std::unique_ptr<ProgramState> g_state;
}

ProgramState& state() { return *g_state; }
bool globals_ready() { return g_state != nullptr; }

void init_globals() { g_state = std::make_unique<ProgramState>(); }

void free_globals() {
  // A second call finds the pointer already reset and returns.
  if (!g_state) return;
  g_state->resultSet.close();
  g_state->questionTable.close();
  g_state->bankDb.close();
  // The shared password is overwritten before its memory is released.
  std::fill(g_state->sharedBankPassword.begin(), g_state->sharedBankPassword.end(), '\0');
  g_state.reset();
}

void fill_type_names(ProgramState& s) {
  using platform::gbk;
  // Codes 4 and 6 get empty entries so that code - 1 indexes the vector directly: 填空题, code 5,
  // lands at index 4.
  s.typeNames = {gbk("单选题"), gbk("多选题"), gbk("判断题"), "", gbk("填空题"), "", gbk("主观题")};
  s.columnTitles = {gbk("编号"), gbk("标题"), gbk("类别")};
}

std::string type_name(const ProgramState& s, long long code) {
  if (code < 1 || code > static_cast<long long>(s.typeNames.size())) return {};
  return s.typeNames[static_cast<size_t>(code - 1)];
}

void sort_texts(std::vector<std::string>& t) {
  // std::string compares its bytes as unsigned char, which is the order wanted.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    // Picks the smallest remaining text and swaps it into place; it swaps only when a smaller one
    // was found.
    size_t candidate = i;
    for (size_t j = i + 1; j < t.size(); ++j)
      if (t[candidate] > t[j]) candidate = j;
    if (candidate != i) std::swap(t[i], t[candidate]);
  }
}

int browser_major_version_from(const std::string& version_text) {
  return platform::text_to_int(version_text.substr(0, 2));
}

int browser_major_version() {
  std::string version = "11.0";
  if (auto ini = platform::load_suite_settings())
    version = ini->get_or("editor", "browser_version", version);
  return browser_major_version_from(version);
}

}  // namespace authoring
