// The toolkit's own labels follow the user's language.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/stockitem.h>
#include <wx/translation.h>
#include <wx/wx.h>

#include <clocale>
#include <string>

#include "platform/wx_app.h"

namespace {

TEST(EnvironmentLocale, StockLabelsFollowTheLanguageAndNumbersKeepThePoint) {
  // The four variables are cleared so that only LANG decides the language, since LANGUAGE, LC_ALL
  // or LC_MESSAGES, if set, would take precedence over it.
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[4];
  for (int i = 0; i < 4; ++i) {
    const char* v = getenv(vars[i]);
    saved[i] = v ? v : "";
    unsetenv(vars[i]);
  }
  setenv("LANG", "zh_CN.UTF-8", 1);
  platform::use_environment_locale();
  EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS), wxS("取消"));
  EXPECT_EQ(wxGetStockLabel(wxID_OK, wxSTOCK_NOFLAGS), wxS("确认"));
  // The numeric category must stay "C" while the labels are translated.
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");

  // Other tests see the toolkit's untranslated labels again.
  wxTranslations::Set(nullptr);
  // A variable saved as empty is restored as unset, so a set-but-empty value comes back unset.
  for (int i = 0; i < 4; ++i)
    if (saved[i].empty()) unsetenv(vars[i]);
    else setenv(vars[i], saved[i].c_str(), 1);
  // Resets every category to "C" so that later tests start from the C locale.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS), wxS("Cancel"));
}

}  // namespace
