// The engine's context menu in terms of the menu model: its stock actions become stock
// items named as the window classes know them, and a menu edited by them is put back into
// the engine's menu, which the engine then shows.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>

#include "platform/BrowserEvents.h"

namespace vela::gtk {

// The stock item name of an engine action ("cut", "reload", ...); other actions get a name
// outside that list ("webkit-action-<n>").
std::string StockItemNameOf(WebKitContextMenuAction action);

// The place clicked, read from the engine's hit test.
platform::ContextInfo ContextInfoOf(WebKitHitTestResult* hit);

// Keeps the engine's items while the window classes edit the model, and rebuilds the engine's
// menu from the edited model. Actions of the program run their handler when chosen; "undo"
// and "redo", which the engine does not offer, are added in editable places and run the
// engine's editing commands.
class ContextMenuBridge {
 public:
  ContextMenuBridge(WebKitWebView* view, WebKitContextMenu* menu, const platform::ContextInfo& context);
  ~ContextMenuBridge();
  ContextMenuBridge(const ContextMenuBridge&) = delete;
  ContextMenuBridge& operator=(const ContextMenuBridge&) = delete;

  platform::Menu& Model() { return model_; }
  // Replaces the engine menu's items by the model's; the program's handlers go to `handlers`
  // (by action id), which must outlive the shown menu. `onAction` is a GSimpleAction
  // "activate" handler (action, parameter, owner).
  void Apply(std::map<int, std::function<void()>>& handlers, gpointer owner, GCallback onAction);

 private:
  WebKitWebView* view_;
  WebKitContextMenu* menu_;
  platform::Menu model_;
  std::map<std::string, WebKitContextMenuItem*> stock_;  // one reference each
};

// The action id set on a program item's action.
int ContextMenuActionId(GObject* action);

}  // namespace vela::gtk
