// The tab strip of tab mode (PageControl): one tab per page, each holding a page window with
// its own browser view; opening, finding, captioning, drawing and closing tabs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/Page.h"
#include "platform/Platform.h"
#include "startup/uOptions_Param.h"

namespace vela {

// Caption colour of the current tab: teal.
inline constexpr platform::Rgb kActiveTabColour{0, 128, 128};
inline constexpr char kCloseButtonToolTip[] = "关闭当前页面";

// The caption of a tab whose page has `title`: a–z turned into capitals (nothing else
// changes), a title holding "INDEX.HTML" replaced by "     PAGEHOST  ", then three blanks
// before and one after.
std::string TabCaptionFor(const std::string& title);

// Close-button side and glyph side at a display scale (percent); nullopt for scales outside
// the table, which keep the sizes in use.
struct CloseButtonSize {
  int side;
  int glyphSide;
};
std::optional<CloseButtonSize> CloseButtonSizeForScale(int scalePercent);

struct PageControlContext {
  platform::IPlatform& platform;
  platform::TopLevelWindow& window;  // the main window the strip fills
  std::string pageFolder;            // the tab views' browser folder for this run (PageBrowserFolder)
  const OptionSet& options;
  // Binds the main window's handlers to a new tab's view (before its browser starts).
  std::function<void(platform::BrowserView&)> attachHandlers;
  // The main window's destroy handling, run each time a page window is destroyed.
  std::function<void()> pageDestroyed;
};

class TPageControl {
 public:
  // A hidden, empty strip filling the window.
  explicit TPageControl(PageControlContext context);
  // Destroys every remaining tab with its page window.
  ~TPageControl();
  TPageControl(const TPageControl&) = delete;
  TPageControl& operator=(const TPageControl&) = delete;

  platform::TabStrip& Strip() { return *strip_; }
  int TabCount() const { return strip_->Count(); }
  // The view of tab `index` (its page window's view); null for an index out of range.
  platform::BrowserView* ViewOf(int index);

  // Appends a tab for `address`, makes it current, starts its view and returns it. With an
  // `opener` (a view whose new-window request this answers) the view is made for that
  // request and receives it from the engine instead of loading `address` itself.
  platform::BrowserView* OpenPageTab(const std::string& address, platform::BrowserView* opener = nullptr);
  // The view of the first tab showing exactly `address`, made current; null when none.
  platform::BrowserView* FindPageTab(const std::string& address);
  // Sets the caption of the tab holding `sender` from its document title.
  void WebViewDocumentTitleChanged(platform::BrowserView& sender);
  // Draws tab `index`: its caption colour, and for the current tab the close button.
  void PageControlDrawTab(int index, bool active);
  void PageControlMouseDown(int index, platform::MouseButton button, bool doubleClick);
  void FCloseBtnClick();
  // Draws every tab again, as the strip does after each change.
  void RedrawTabs();

 private:
  void DestroyTab(int index);

  PageControlContext ctx_;
  std::unique_ptr<platform::TabStrip> strip_;
  std::vector<std::unique_ptr<TFormPage>> pages_;  // by tab index
  CloseButtonSize closeSize_{32, 16};              // the layout sizes until a listed scale
};

}  // namespace vela
