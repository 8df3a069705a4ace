/*
 * Translates the engine's context menu into the program's menu model and back. The bridge's
 * constructor walks the engine's items, lists them in the model by name and keeps a reference to
 * the plain ones; the caller then edits the model, and Apply empties the engine's menu and refills
 * it from the result. Program entries travel as actions that carry a numeric id, which the
 * activation handler reads back with ContextMenuActionId to find the matching function in the map
 * Apply filled.
 */
#include "platform/gtk/GtkContextMenu.h"

#include "platform/StockItemNames.h"

namespace vela::gtk {

namespace stock = platform::stock;

namespace {

constexpr char kActionIdKey[] = "vela-context-action-id";
constexpr char kEditingCommandKey[] = "vela-editing-command";

// Serves both undo and redo: the command to run is read from the action itself, and the view
// arrives as the signal's data.
void RunEditingCommand(GSimpleAction* action, GVariant*, gpointer view) {
  const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(action), kEditingCommandKey));
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
}

WebKitContextMenuItem* EditingItem(WebKitWebView* view, const char* name, const char* label, const char* command) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  // Only the pointer is stored, without a copy or a destroy function, so the command must be a
  // string that lives as long as the action. The WebKit command macros passed by Apply are
  // literals and meet this.
  g_object_set_data(G_OBJECT(action), kEditingCommandKey, const_cast<char*>(command));
  // The menu item holds the action; the view outlives every menu it shows.
  g_signal_connect(action, "activate", G_CALLBACK(RunEditingCommand), view);
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
  g_object_unref(action);
  return item;
}

// An entry of the program. The engine shows no icon for it; ContextMenuIcons adds it.
WebKitContextMenuItem* ProgramItem(const platform::MenuAction& action, gpointer owner, GCallback onAction) {
  // The id makes the action name distinct, so id 7 becomes "vela-menu-7".
  const std::string name = "vela-menu-" + std::to_string(action.id);
  GSimpleAction* simple = g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(simple, action.enabled);
  // The id is packed into the pointer value itself, so there is nothing to allocate or free.
  g_object_set_data(G_OBJECT(simple), kActionIdKey, GINT_TO_POINTER(action.id));
  g_signal_connect(simple, "activate", onAction, owner);
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(simple), action.label.c_str(), nullptr);
  // Drops the reference from creation; the menu item holds its own.
  g_object_unref(simple);
  return item;
}

}  // namespace

std::string StockItemNameOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return stock::kEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return stock::kCut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return stock::kCopy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return stock::kPaste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return stock::kPasteAndMatchStyle;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return stock::kSelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return stock::kBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return stock::kForward;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return stock::kReload;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return stock::kSaveImageAs;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return stock::kCopyImage;
    default:
      // Unlisted actions still get a name, so they can appear in the model and be found again by
      // Apply. Actions with the same number share one name.
      return "webkit-action-" + std::to_string(static_cast<int>(action));
  }
}

platform::ContextInfo ContextInfoOf(WebKitHitTestResult* hit) {
  platform::ContextInfo info;
  // Without a hit test result, the default-constructed info is returned.
  if (!hit) return info;
  info.editable = webkit_hit_test_result_context_is_editable(hit);
  info.image = webkit_hit_test_result_context_is_image(hit);
  info.link = webkit_hit_test_result_context_is_link(hit);
  info.media = webkit_hit_test_result_context_is_media(hit);
  info.selection = webkit_hit_test_result_context_is_selection(hit);
  // The engine answers null when there is no such address, and a std::string must not be assigned
  // from null, so the field is then left as it is.
  if (const char* uri = webkit_hit_test_result_get_link_uri(hit)) info.linkUri = uri;
  if (const char* uri = webkit_hit_test_result_get_image_uri(hit)) info.imageUri = uri;
  return info;
}

ContextMenuBridge::ContextMenuBridge(WebKitWebView* view, WebKitContextMenu* menu, const platform::ContextInfo& context)
    : view_(view), menu_(menu) {
  // The two editing entries go in first, ahead of everything the engine offers.
  if (context.editable) {
    model_.AddStockItem(stock::kUndo);
    model_.AddStockItem(stock::kRedo);
  }
  // The list belongs to the menu and is only walked here, not freed.
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      model_.AddSeparator();
      continue;
    }
    const std::string name = StockItemNameOf(webkit_context_menu_item_get_stock_action(item));
    if (webkit_context_menu_item_get_submenu(item)) {
      // A submenu is listed by name with no children, and its item is not kept in stock_.
      model_.AddSubmenu(name, {});
      continue;
    }
    model_.AddStockItem(name);
    // The extra reference keeps the item alive once Apply removes it from the menu. For a repeated
    // name the first item is the one kept.
    if (!stock_.count(name)) stock_[name] = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
  }
}

ContextMenuBridge::~ContextMenuBridge() {
  // Items that were put back into the menu survive this, as the menu holds its own references.
  for (auto& [name, item] : stock_) g_object_unref(item);
}

// Yields 0 for an action that carries no id, which looks the same as an id of 0.
int ContextMenuActionId(GObject* action) { return GPOINTER_TO_INT(g_object_get_data(action, kActionIdKey)); }

void ContextMenuBridge::Apply(std::map<int, std::function<void()>>& handlers, gpointer owner, GCallback onAction) {
  // Handlers of the previously shown menu go away here, so an id can only reach an entry of the
  // current one.
  handlers.clear();
  // Releases the menu's hold on its items; those in stock_ live on through the bridge's references
  // and can be appended again.
  webkit_context_menu_remove_all(menu_);
  for (const platform::MenuItem& entry : model_.Items()) {
    if (std::holds_alternative<platform::MenuSeparator>(entry.value)) {
      webkit_context_menu_append(menu_, webkit_context_menu_item_new_separator());
    } else if (const auto* stockItem = std::get_if<platform::MenuStockItem>(&entry.value)) {
      // Undo and redo are matched by name before the lookup because they have no engine item
      // behind them and are built anew. An empty label falls back to the English word.
      if (stockItem->name == stock::kUndo) {
        const std::string label = stockItem->label.empty() ? "Undo" : stockItem->label;
        webkit_context_menu_append(menu_, EditingItem(view_, "vela-undo", label.c_str(), WEBKIT_EDITING_COMMAND_UNDO));
      } else if (stockItem->name == stock::kRedo) {
        const std::string label = stockItem->label.empty() ? "Redo" : stockItem->label;
        webkit_context_menu_append(menu_, EditingItem(view_, "vela-redo", label.c_str(), WEBKIT_EDITING_COMMAND_REDO));
      } else if (auto found = stock_.find(stockItem->name); found != stock_.end()) {
        // A name with no kept item, such as one added to the model that the engine did not offer,
        // is left out silently.
        webkit_context_menu_append(menu_, found->second);
      }
    } else if (const auto* action = std::get_if<platform::MenuAction>(&entry.value)) {
      // If two entries share an id, the later handler replaces the earlier one and both entries
      // run it.
      handlers[action->id] = action->handler;
      webkit_context_menu_append(menu_, ProgramItem(*action, owner, onAction));
    }
    // Submenus of the engine are never kept; the program adds none.
  }
}

}  // namespace vela::gtk
