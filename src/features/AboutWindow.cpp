/*
 * Collects the about window's contents into a request and hands it to the platform's dialogs.
 * Request() gathers the captions, option values and icon without opening anything, so the contents
 * can be checked without a window. ShowModal() builds a fresh request each time it is called.
 */
#include "features/AboutWindow.h"

#include "support/Resources.h"

namespace vela {

platform::AboutRequest AboutWindow::Request() const {
  const OptionSet& o = ctx_.options;
  const TDataModule_Image& c = ctx_.images;
  platform::AboutRequest request;
  request.caption = c.Caption(CaptionId::kAboutCaption);
  // The main icon "MAINICON"; when it does not load the picture stays empty.
  if (std::optional<std::vector<uint8_t>> icon =
          LoadResourceFromFile(ctx_.program.path, kMainIconResourceName, ResourceType::Icon))
    request.icon = std::move(*icon);
  // Each row pairs a caption with its value. Version "1.2" in a 64-bit Windows build reads "1.2 (
  // win64 )".
  request.rows = {
      {c.Caption(CaptionId::kAboutVersion), o.EX_Version + kAboutPlatformSuffix},
      {c.Caption(CaptionId::kAboutBuildTime), FormatDateTime(o.EX_BuildTime)},
      {c.Caption(CaptionId::kAboutSoftName), o.EX_SoftName},
      {c.Caption(CaptionId::kAboutCompany), o.EX_Company},
  };
  request.closeButton = c.Caption(CaptionId::kAboutClose);
  request.style = o.EX_Title_Theme;
  return request;
}

void AboutWindow::ShowModal() { ctx_.platform.Dialogs().ShowDialog(Request(), &ctx_.form.Window()); }

}  // namespace vela
