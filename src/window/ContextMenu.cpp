/*
 * Rebuilds the browser's context menu from the entries it offered, then adds the program's own.
 * BuildContextMenu copies the known items out, empties the menu and puts back those the options
 * allow in the order of kKeptItems; AppendOwnMenuItems follows with clear-cache, about and exit.
 * The form's request handler runs both on the menu in the request and supplies the actions and
 * icons. The menu is changed in place, so the order of the two calls matters.
 */
#include "window/ContextMenu.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/StockItemNames.h"
#include "support/Helpers.h"
#include "window/uVela_Run_From.h"

namespace vela {

namespace stock = platform::stock;

namespace {

// The names looked up, in the order they are looked up.
constexpr std::array<const char*, 14> kSearchOrder{
    stock::kEmoji,       stock::kUndo,     stock::kRedo,    stock::kOther,
    stock::kCut,         stock::kCopy,     stock::kPaste,   stock::kPasteAndMatchStyle,
    stock::kSelectAll,   stock::kBack,     stock::kForward, stock::kReload,
    stock::kSaveImageAs, stock::kCopyImage};

// What must hold, besides the browser having offered the item, for it to be put back; kOffered
// asks nothing more.
enum class Condition { kOffered, kReturnMenu, kSaveImage, kImageMenu };

// A name used here must also stand in kSearchOrder, since only the items found through that list
// can be put back.
struct KeptItem {
  const char* name;
  Condition condition;
};

// The items put back, top to bottom ("other" and "forward" never are).
constexpr std::array<KeptItem, 12> kKeptItems{{{stock::kEmoji, Condition::kOffered},
                                               {stock::kUndo, Condition::kOffered},
                                               {stock::kRedo, Condition::kOffered},
                                               {stock::kCut, Condition::kOffered},
                                               {stock::kCopy, Condition::kOffered},
                                               {stock::kPaste, Condition::kOffered},
                                               {stock::kPasteAndMatchStyle, Condition::kOffered},
                                               {stock::kSelectAll, Condition::kOffered},
                                               {stock::kBack, Condition::kReturnMenu},
                                               {stock::kReload, Condition::kOffered},
                                               {stock::kSaveImageAs, Condition::kSaveImage},
                                               {stock::kCopyImage, Condition::kImageMenu}}};

// Saving an image needs EX_Image_Related_Menu on and EX_Keep_on_top off, while copying one needs
// only the former. With both options on, an image's menu keeps the copy entry and loses the save
// entry.
bool Holds(Condition condition, const OptionSet& o) {
  switch (condition) {
    case Condition::kOffered:
      return true;
    case Condition::kReturnMenu:
      return o.EX_ReturnMenu;
    case Condition::kSaveImage:
      return o.EX_Image_Related_Menu && !o.EX_Keep_on_top;
    case Condition::kImageMenu:
      return o.EX_Image_Related_Menu;
  }
  return false;
}

// Language id 2 selects the English labels; any other value gets the Chinese ones.
bool IsEnglish(const OptionSet& o) { return o.EX_Language_ID == 2; }

}  // namespace

// The result points into the menu's own item list, so it must not be used after that list is
// cleared or changed.
const platform::MenuItem* FindMenuItemByName(const platform::Menu& menu, const std::string& name) {
  const int index = menu.FindStockItem(name);
  return index < 0 ? nullptr : &menu.Items()[static_cast<size_t>(index)];
}

void BuildContextMenu(platform::Menu& menu, const OptionSet& options) {
  // Holds copies, not pointers, because the clear below destroys the originals. A slot stays empty
  // when the browser did not offer that item.
  std::array<std::optional<platform::MenuItem>, kSearchOrder.size()> found;
  for (size_t i = 0; i < kSearchOrder.size(); i++) {
    if (const platform::MenuItem* item = FindMenuItemByName(menu, kSearchOrder[i])) found[i] = *item;
  }
  menu.Items().clear();
  // Compares the text of the names, not the addresses of the literals, and returns the slot by
  // reference.
  auto foundItem = [&](const char* name) -> std::optional<platform::MenuItem>& {
    for (size_t i = 0; i < kSearchOrder.size(); i++) {
      if (std::string_view(kSearchOrder[i]) == name) return found[i];
    }
    return found[0];  // every kept name is in the search list
  };
  for (const KeptItem& kept : kKeptItems) {
    std::optional<platform::MenuItem>& item = foundItem(kept.name);
    // An item that was not offered is skipped just like one the options forbid, so nothing is
    // added that the browser did not supply.
    if (!item || !Holds(kept.condition, options)) continue;
    menu.Items().push_back(*item);
    // The separator belongs to the emoji entry and appears only when that entry was kept.
    if (std::string_view(kept.name) == stock::kEmoji) menu.AddSeparator();
    // Undo and redo come without a label from the engine: they read in the program's language.
    if (auto* stockItem = std::get_if<platform::MenuStockItem>(&menu.Items().back().value)) {
      // The label is set on the copy now in the menu; the copy in the found list keeps what the
      // browser gave.
      if (stockItem->name == stock::kUndo) stockItem->label = IsEnglish(options) ? "Undo" : "撤销";
      if (stockItem->name == stock::kRedo) stockItem->label = IsEnglish(options) ? "Redo" : "重做";
    }
  }
}

// Clear-cache is added unconditionally; about and exit each bring their own separator, so a
// switched-off entry leaves no stray line. The icon function is called here, while the menu is
// built, and only for entries that are added; the handlers are just stored for later.
void AppendOwnMenuItems(platform::Menu& menu, const OptionSet& options, const OwnMenuItems& items) {
  menu.AddAction(platform::MenuAction{
      .id = kClearCacheMenuCommand, .label = kClearCacheMenuLabel, .icon = {}, .handler = items.clearCache});
  if (options.EX_AboutDialog) {
    menu.AddSeparator();
    menu.AddAction(platform::MenuAction{.id = kAboutMenuCommand,
                                        .label = IsEnglish(options) ? "About" : "关于",
                                        .icon = items.icon(options.EX_InprivateMode ? "about_white" : "about_green"),
                                        .handler = items.about});
  }
  if (options.EX_Launch_Fullscreen) {
    menu.AddSeparator();
    menu.AddAction(platform::MenuAction{.id = kExitMenuCommand,
                                        .label = IsEnglish(options) ? "Exit" : "退出程序",
                                        .icon = items.icon(options.EX_InprivateMode ? "exit_white" : "exit_red"),
                                        .handler = items.exit});
  }
}

void TVela_Run_Form::WebViewContextMenuRequested(platform::BrowserView& sender, platform::ContextMenuRequest& request) {
  BuildContextMenu(request.menu, ctx_.options);
  // Chosen entries run after the menu has closed, on the main window (also when the menu
  // came from a tab's view); the clearing acts on the data of the view that showed the menu.
  platform::IApplication& app = ctx_.platform.Application();
  // The handlers keep plain references to the form and the sending view, so both must still exist
  // when an entry is chosen. Capturing app by reference is fine after this function returns: it
  // refers to the application object, not to the local name.
  OwnMenuItems items{.clearCache = [this, &sender] { PostClearBrowsingCache(&sender); },
                     .about = [this, &app] { app.Post([this] { ShowAboutWindow(); }); },
                     .exit = [this] { PostCloseRequest(); },
                     .icon =
                         [this](const std::string& name) {
                           std::vector<uint8_t> bytes;
                           LoadResourceToBytes(ctx_.program.path, name, bytes);
                           return bytes;
                         }};
  // Must come after BuildContextMenu, which empties the menu and would drop these entries.
  AppendOwnMenuItems(request.menu, ctx_.options, items);
}

}  // namespace vela
