#include "platform/wx_dialogs.h"

#include <wx/artprov.h>
#include <wx/colordlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/wx_text.h"

namespace platform {
namespace {

long icon_style(Icon icon) {
  switch (icon) {
    case Icon::Error: return wxICON_ERROR;
    case Icon::Question: return wxICON_QUESTION;
    case Icon::Warning: return wxICON_WARNING;
    case Icon::Information: return wxICON_INFORMATION;
    // Without a flag wx picks an icon of its own (information, or a question
    // for Yes and No).
    default: return wxICON_NONE;
  }
}

wxWindow* parent_window() { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

}  // namespace

Answer WxDialogs::message(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                          int default_button) {
  long style = icon_style(icon);
  switch (buttons) {
    case Buttons::Ok: style |= wxOK; break;
    case Buttons::OkCancel: style |= wxOK | wxCANCEL | (default_button == 1 ? wxCANCEL_DEFAULT : 0); break;
    case Buttons::YesNo: style |= wxYES_NO | (default_button == 1 ? wxNO_DEFAULT : 0); break;
    case Buttons::YesNoCancel:
      style |= wxYES_NO | wxCANCEL | (default_button == 1 ? wxNO_DEFAULT : default_button == 2 ? wxCANCEL_DEFAULT : 0);
      break;
    case Buttons::RetryCancel:
    case Buttons::AbortRetryIgnore: style |= wxOK | wxCANCEL; break;
  }
  wxMessageDialog dlg(parent_window(), wx_utf8(text), wx_utf8(title), style);
  if (buttons == Buttons::RetryCancel) dlg.SetOKCancelLabels(wxS("重试"), wxS("取消"));
  if (buttons == Buttons::AbortRetryIgnore) dlg.SetOKCancelLabels(wxS("重试"), wxS("放弃"));
  switch (dlg.ShowModal()) {
    case wxID_OK:
      return buttons == Buttons::RetryCancel || buttons == Buttons::AbortRetryIgnore ? Answer::Retry : Answer::Ok;
    case wxID_YES: return Answer::Yes;
    case wxID_NO: return Answer::No;
    default:
      if (buttons == Buttons::AbortRetryIgnore) return Answer::Abort;
      return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
  }
}

void WxDialogs::timed_message(const std::string& text, const std::string& title, int ms) {
  // Drawn by wx and closed by a timer it owns: GTK's own message box runs a
  // modal loop of its own that a wx timer cannot end.
  wxDialog dlg(nullptr, wxID_ANY, wx_utf8(title), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP);
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(new wxStaticText(&dlg, wxID_ANY, wx_utf8(text)), 0, wxALL, 16);
  auto* ok = new wxButton(&dlg, wxID_OK, wxS("确定"));
  ok->SetDefault();
  all->Add(ok, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  dlg.SetSizerAndFit(all);
  dlg.CentreOnScreen();
  ok->SetFocus();
  wxTimer timer(&dlg);
  dlg.Bind(wxEVT_TIMER, [&dlg](wxTimerEvent&) {
    if (dlg.IsModal()) dlg.EndModal(wxID_OK);
  });
  timer.StartOnce(std::max(ms, 1));
  dlg.ShowModal();
  timer.Stop();
}

std::optional<std::string> WxDialogs::input(const std::string& prompt, const std::string& title,
                                            const std::string& initial) {
  wxTextEntryDialog dlg(parent_window(), wx_utf8(prompt), wx_utf8(title), wx_utf8(initial));
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return utf8_of(dlg.GetValue());
}

std::optional<std::string> WxDialogs::password(const std::string& prompt, const std::string& title) {
  wxPasswordEntryDialog dlg(parent_window(), wx_utf8(prompt), wx_utf8(title));
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return utf8_of(dlg.GetValue());
}

std::optional<std::string> WxDialogs::password_prompt(const PasswordPrompt& p) {
  // Prompt and masked box on the first row with the key picture at the right,
  // the note below, then the two buttons, OK the default.
  wxDialog dlg(nullptr, wxID_ANY, wx_utf8(p.title), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(&dlg, wxID_ANY, wx_utf8(p.prompt)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* box = new wxTextCtrl(&dlg, wxID_ANY, wxString(), wxDefaultPosition, wxSize(160, -1), wxTE_PASSWORD);
  top->Add(box, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // The key picture of the icon theme; a theme without one gets its question icon.
  wxBitmap key = wxArtProvider::GetBitmap("dialog-password", wxART_MESSAGE_BOX, wxSize(32, 32));
  if (!key.IsOk()) key = wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX, wxSize(32, 32));
  top->Add(new wxStaticBitmap(&dlg, wxID_ANY, key), 0, wxALIGN_CENTER_VERTICAL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(&dlg, wxID_OK, wx_utf8(p.ok_label));
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(&dlg, wxID_CANCEL, wx_utf8(p.cancel_label)), 0);
  ok->SetDefault();
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(top, 0, wxEXPAND | wxALL, 10);
  all->Add(new wxStaticText(&dlg, wxID_ANY, wx_utf8(p.note)), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  all->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
  dlg.SetSizerAndFit(all);
  dlg.CentreOnScreen();
  box->SetFocus();
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::string typed = utf8_of(box->GetValue());
  box->ChangeValue(wxString(' ', box->GetValue().length()));
  return typed;
}

std::optional<std::string> WxDialogs::choose_file(const FileChooser& c) {
  long style = c.save ? wxFD_SAVE : wxFD_OPEN;
  if (c.save && c.confirm_overwrite) style |= wxFD_OVERWRITE_PROMPT;
  if (!c.save && c.must_exist) style |= wxFD_FILE_MUST_EXIST;
  wxFileDialog dlg(parent_window(), wx_utf8(c.title), wx_utf8(c.initial_dir), wx_utf8(c.initial_name),
                   wx_utf8(c.filter), style);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = utf8_of(dlg.GetPath());
  // Add the default extension when the user typed a name without one.
  if (c.save && !c.default_ext.empty()) {
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.find('.') == std::string::npos) {
      path += "." + c.default_ext;
      // The toolkit asked about the name as typed; with its extension it may
      // name an existing file, which is replaced only when the user agrees.
      if (c.confirm_overwrite && file_exists(path) &&
          message("文件“" + name + "." + c.default_ext + "”已经存在。\n要替换它吗？", "确认另存为", Buttons::YesNo,
                  Icon::Warning, 1) != Answer::Yes)
        return std::nullopt;
    }
  }
  return path;
}

std::optional<Colour> WxDialogs::choose_colour(const Colour& initial) {
  wxColourData data;
  data.SetColour(wxColour(initial.red, initial.green, initial.blue));
  wxColourDialog dlg(parent_window(), &data);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  wxColour c = dlg.GetColourData().GetColour();
  return Colour{c.Red(), c.Green(), c.Blue()};
}

}  // namespace platform
