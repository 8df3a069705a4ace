#include "pages/Page.h"

#include "support/Folders.h"
#include "window/BrowserSetup.h"

namespace vela {

namespace {
constexpr char kPageErrorCaption[] = "出错啦";
}

TFormPage::TFormPage(PageWindowContext context) : ctx_(std::move(context)) { Create_WebView(); }

TFormPage::~TFormPage() {
  if (WebView_) WebView_->Deactivate();
  WebView_.reset();
  if (onDestroy_) onDestroy_();
}

void TFormPage::Create_WebView() {
  const std::string& folder = ctx_.browserFolder;
  ForceDirectories(folder);
  if (WebView_) return;
  // Every page view shares this folder, without exclusive access; private mode and the text
  // encoding are those of the main view.
  platform::BrowserConfig config = PageBrowserConfig(ctx_.options, folder);
  WebView_ = ctx_.platform.CreateBrowserView(ctx_.parent, config);
  WebView_->SetVisible(true);
}

void TFormPage::Initialize() {
  Status started = WebView_->Activate();
  if (started) return;
  ctx_.platform.MessageBoxes().ShowMessage(
      platform::MessageBoxRequest{started.error(), kPageErrorCaption, platform::MessageIcon::kError});
}

}  // namespace vela
