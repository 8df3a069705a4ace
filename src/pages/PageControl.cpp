/*
 * Keeps one page window per strip tab, paired by position: entry i of pages_ belongs to tab i of
 * strip_. Opening appends to both and closing removes from both, so a change to one needs the
 * matching change to the other. Strip events lead back here: mouse clicks may close a tab, and a
 * change of the active tab redraws them all. Redrawing does not touch pages_, so it can run while
 * a new tab has no page yet.
 */
#include "pages/PageControl.h"

#include <array>

namespace vela {

namespace {

constexpr char kIndexPage[] = "INDEX.HTML";
constexpr char kIndexCaption[] = "     PAGEHOST  ";

struct ScaleRow {
  int scale;
  CloseButtonSize size;
};
// Matched by exact scale, with no rounding to a neighbour: 275 has no row and gives no size.
constexpr std::array<ScaleRow, 9> kCloseButtonSizes{{{100, {17, 12}},
                                                     {125, {22, 16}},
                                                     {150, {27, 16}},
                                                     {175, {32, 18}},
                                                     {200, {34, 22}},
                                                     {225, {39, 30}},
                                                     {250, {43, 32}},
                                                     {300, {50, 36}},
                                                     {350, {59, 36}}}};

}  // namespace

// "Docs" becomes "   DOCS ". Bytes outside a–z, such as those of UTF-8 characters, pass through
// unchanged.
std::string TabCaptionFor(const std::string& title) {
  std::string upper = title;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Searching the capitalised copy makes the match ignore ASCII letter case; the whole title is
  // replaced, not just the matching part.
  if (upper.find(kIndexPage) != std::string::npos) upper = kIndexCaption;
  return "   " + upper + " ";
}

std::optional<CloseButtonSize> CloseButtonSizeForScale(int scalePercent) {
  for (const ScaleRow& row : kCloseButtonSizes) {
    if (row.scale == scalePercent) return row.size;
  }
  return std::nullopt;
}

TPageControl::TPageControl(PageControlContext context)
    : ctx_(std::move(context)), strip_(ctx_.platform.CreateTabStrip(ctx_.window)) {
  strip_->SetCloseButtonToolTip(kCloseButtonToolTip);
  platform::TabStripEvents events;
  events.onActiveChanged = [this](int) { RedrawTabs(); };
  events.onMouseDown = [this](int index, platform::MouseButton button, bool doubleClick) {
    PageControlMouseDown(index, button, doubleClick);
  };
  events.onCloseButton = [this] { FCloseBtnClick(); };
  strip_->SetEvents(std::move(events));
}

TPageControl::~TPageControl() {
  // Handlers capture this, so they are unbound before the tabs are taken down. The destroy
  // handling in ctx_ still runs for each page and must stay callable until then.
  strip_->SetEvents({});
  while (!pages_.empty()) DestroyTab(static_cast<int>(pages_.size()) - 1);
}

platform::BrowserView* TPageControl::ViewOf(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size()) || !pages_[index]) return nullptr;
  return pages_[index]->WebView();
}

platform::BrowserView* TPageControl::OpenPageTab(const std::string& address, platform::BrowserView* opener) {
  const int index = strip_->AddTab();
  strip_->SetActiveIndex(index);
  // The tab has to exist by now, because the page window is created inside its host.
  pages_.push_back(std::make_unique<TFormPage>(
      PageWindowContext{ctx_.platform, strip_->Host(index), ctx_.pageFolder, ctx_.options}));
  TFormPage& page = *pages_.back();
  platform::BrowserView& view = *page.WebView();
  // Address, private mode (part of the view's configuration) and handlers before the
  // browser starts: it takes them at its creation.
  view.SetUri(address);
  view.SetOpener(opener);
  if (ctx_.attachHandlers) ctx_.attachHandlers(view);
  page.SetOnDestroy(ctx_.pageDestroyed);
  RedrawTabs();
  page.Initialize();
  return &view;
}

platform::BrowserView* TPageControl::FindPageTab(const std::string& address) {
  for (int i = 0; i < static_cast<int>(pages_.size()); i++) {
    platform::BrowserView* view = ViewOf(i);
    if (!view || view->Uri() != address) continue;
    strip_->SetActiveIndex(i);
    RedrawTabs();
    return view;
  }
  return nullptr;
}

// The sender is matched by object identity, since two tabs may show the same address or title.
void TPageControl::WebViewDocumentTitleChanged(platform::BrowserView& sender) {
  for (int i = 0; i < static_cast<int>(pages_.size()); i++) {
    if (ViewOf(i) != &sender) continue;
    strip_->SetCaption(i, TabCaptionFor(sender.DocumentTitle()));
    return;
  }
}

void TPageControl::PageControlDrawTab(int index, bool active) {
  // At 150 percent the sizes become 27 and 16; a later change to 160 finds no row and keeps them.
  if (std::optional<CloseButtonSize> size = CloseButtonSizeForScale(ctx_.window.ScalePercent())) closeSize_ = *size;
  if (!active) {
    strip_->SetCaptionColour(index, std::nullopt);  // the desktop's own text colour
    return;
  }
  strip_->SetCaptionColour(index, kActiveTabColour);
  // A sole remaining tab shows no close button, in line with FCloseBtnClick, which refuses to
  // close it.
  strip_->SetCloseButton(platform::CloseButtonLook{
      .tabIndex = index, .visible = strip_->Count() > 1, .side = closeSize_.side, .glyphSide = closeSize_.glyphSide});
}

void TPageControl::RedrawTabs() {
  if (strip_->Count() == 0) {
    strip_->SetCloseButton(platform::CloseButtonLook{.tabIndex = -1, .visible = false});
    return;
  }
  for (int i = 0; i < strip_->Count(); i++) PageControlDrawTab(i, i == strip_->ActiveIndex());
}

void TPageControl::PageControlMouseDown(int index, platform::MouseButton button, bool doubleClick) {
  if (button != platform::MouseButton::kLeft || !doubleClick) return;
  // The first tab is never closed this way.
  if (index > 0) DestroyTab(index);
}

void TPageControl::FCloseBtnClick() {
  const int i = strip_->ActiveIndex();
  // Unlike a double click, the button may close tab 0, provided another tab remains. A negative
  // index closes nothing.
  if (i > 0 || (i == 0 && strip_->Count() > 1)) DestroyTab(i);
}

void TPageControl::DestroyTab(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  // The page window goes first (its view and browser with it, then the destroy handling),
  // then its tab.
  std::unique_ptr<TFormPage> page = std::move(pages_[index]);
  // The entry leaves pages_ before the page is destroyed, so destroy handling that looks through
  // the tabs cannot reach the dying view. Until RemoveTab the strip still counts one tab more than
  // pages_.
  pages_.erase(pages_.begin() + index);
  page.reset();
  strip_->RemoveTab(index);
  RedrawTabs();
}

}  // namespace vela
