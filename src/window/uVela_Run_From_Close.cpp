// The main window's ways out: the close request, the tray icon and its menu, the taskbar
// button, the exit password, the global hot key's toggle and the clearing of browsing data.
#include <algorithm>

#include "platform/ErrorHandler.h"
#include "platform/MessageBoxes.h"
#include "window/uClearBrowsingData_Form.h"
#include "window/uExitPassword_Form.h"
#include "window/uVela_Run_From.h"

namespace vela {

namespace {
// The caption of the main window's message boxes, whatever the language.
constexpr char kNoticeCaption[] = "提示";
}  // namespace

bool TVela_Run_Form::FormCloseQuery() {
  const OptionSet& o = ctx_.options;
  if (o.EX_Minimize_to_Tray_on_Close) {
    // To the tray instead: no question and no placement save.
    HideOrMinimize();
    return false;
  }
  bool allowed = true;
  if (o.EX_Confirm_on_Exit) {
    if (!o.EX_ExitPassword.empty()) {
      allowed = AskExitPassword();
      if (allowed) ctx_.platform.Application().Beep();
    } else {
      allowed = ConfirmExit("确认退出程序 [" + o.EX_SoftName + "] 吗（Y/N）？");
    }
  }
  if (allowed && o.EX_Save_Window_Pos_Size) allowed = SavePlacementForExit();
  return allowed;
}

void TVela_Run_Form::N_ExitClick() {
  const OptionSet& o = ctx_.options;
  const std::string namePart = o.EX_SoftName.empty() ? std::string() : " [" + o.EX_SoftName + "] ";
  bool confirmed = true;
  if (o.EX_Confirm_on_Exit) {
    if (!o.EX_ExitPassword.empty()) {
      confirmed = AskExitPassword();
      if (confirmed) ctx_.platform.Application().Beep();
    } else {
      confirmed = ConfirmExit("确认退出程序" + namePart + "吗（Y/N）？");
    }
  }
  if (!confirmed) return;  // the program goes on, the window stays hidden
  if (o.EX_Save_Window_Pos_Size && !SavePlacementForExit()) return;
  // Ends the main loop without asking the close request again; the destroy handling runs as
  // the window goes, off the screen already (as an allowed close leaves it).
  window_->Hide();
  ctx_.platform.Application().Terminate();
}

void TVela_Run_Form::N_ShowClick() {
  window_->Show();
  if (window_->Minimized()) window_->Present();
}

void TVela_Run_Form::N_AboutClick() { ShowAboutWindow(); }

void TVela_Run_Form::TrayIconClick() {
  window_->Show();
  ShowTaskbarButton();
  if (window_->Minimized()) window_->Present();
}

void TVela_Run_Form::HideOrMinimize() {
  if (features_.tray->HostPresent()) {
    window_->Hide();
    HideTaskbarButton();
    return;
  }
  // No tray on this desktop: a hidden window would be out of reach, so it is minimised and
  // keeps its taskbar button. The tray icon is declared as on a hide, so a tray that starts
  // later shows it.
  window_->Minimize();
  if (ctx_.options.EX_Minimize_to_Tray_on_Close) features_.tray->SetVisible(true);
}

void TVela_Run_Form::HideTaskbarButton() { window_->SetSkipTaskbar(true); }

void TVela_Run_Form::ShowTaskbarButton() { window_->SetSkipTaskbar(false); }

void TVela_Run_Form::HotKeyPressed(uint32_t hotKey, uint16_t) {
  if (hotKey != static_cast<uint32_t>(ctx_.options.EX_Hotkey)) return;
  if (window_->Visible() && !window_->Minimized()) {
    HideOrMinimize();
  } else {
    window_->Show();
    ShowTaskbarButton();
    window_->Present();  // in front of the other programs' windows
  }
}

bool TVela_Run_Form::AskExitPassword() {
  return vela::AskExitPassword(ctx_.platform.Dialogs(), window_.get(), ctx_.options.EX_ExitPassword);
}

uint8_t TVela_Run_Form::AskClearBrowsingData() {
  return vela::AskClearBrowsingData(ctx_.platform.Dialogs(), window_.get(), ctx_.program.path);
}

platform::BrowserView* TVela_Run_Form::LiveView(platform::BrowserView* view) {
  if (!view) return nullptr;
  if (view == WebView_.get()) return view;
  if (PageControl_) {
    for (int i = 0; i < PageControl_->TabCount(); i++) {
      if (PageControl_->ViewOf(i) == view) return view;
    }
  }
  return nullptr;
}

void TVela_Run_Form::PostClearBrowsingCache(platform::BrowserView* sender) {
  if (clearPosted_) return;
  clearPosted_ = true;
  ctx_.platform.Application().Post([this, sender] {
    clearPosted_ = false;
    ClearBrowsingCache(LiveView(sender));
  });
}

void TVela_Run_Form::PostCloseRequest() {
  if (closePosted_) return;
  closePosted_ = true;
  ctx_.platform.Application().Post([this] {
    closePosted_ = false;
    window_->RequestClose();
  });
}

void TVela_Run_Form::ClearBrowsingCache(platform::BrowserView* sender) {
  const uint8_t choice = AskClearBrowsingData();
  if (choice == TForm_ClearBrowsingData::kNothing) return;
  // The view that asked: in tab mode each private tab keeps its data apart. Without one (or
  // when its tab closed while the dialog was open), the window's own view, else the current
  // tab's.
  platform::BrowserView* browser = LiveView(sender);
  if (!browser) browser = WebView_.get();
  if (!browser && PageControl_) browser = PageControl_->ViewOf(std::max(0, PageControl_->Strip().ActiveIndex()));
  if (!browser) return;  // no browser to act on: nothing to clear and nothing to report
  browser->ClearBrowsingData(BrowsingDataKindsFor(choice), [this](Status cleared) {
    // Only a successful clearing is reported; a failure shows nothing.
    if (!cleared) return;
    platform::MessageBoxRequest request;
    request.text = "系统缓存数据清理完成！";
    request.caption = kNoticeCaption;
    request.icon = platform::MessageIcon::kInformation;
    ctx_.platform.MessageBoxes().ShowMessage(request);
  });
}

bool TVela_Run_Form::ConfirmExit(const std::string& text) {
  platform::MessageBoxRequest request;
  request.text = text;
  request.caption = kNoticeCaption;
  request.icon = platform::MessageIcon::kQuestion;
  request.buttons = platform::MessageButtons::kYesNo;
  request.defaultButton = platform::MessageResult::kNo;
  return ctx_.platform.MessageBoxes().ShowMessage(request) == platform::MessageResult::kYes;
}

bool TVela_Run_Form::SavePlacementForExit() {
  Status saved = features_.placement->Save();
  if (saved) return true;
  // As the default error handler would: the text is shown and the exit does not happen.
  platform::ReportUnhandledError(saved.error());
  return false;
}

}  // namespace vela
