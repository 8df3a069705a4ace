// What a browser view reports to the window classes, described without the toolkit: the
// place of a context menu, accelerator keys (as Windows virtual-key codes), new-window
// requests, title changes and messages that page scripts post.
#pragma once

#include <functional>
#include <string>

#include "platform/Menu.h"

namespace vela::platform {

class BrowserView;

// Where the user asked for a context menu.
struct ContextInfo {
  bool editable = false;   // a text field or editable content
  bool image = false;      // an image is under the pointer
  bool link = false;       // a link is under the pointer
  bool media = false;      // a video or audio element
  bool selection = false;  // text is selected
  std::string linkUri;
  std::string imageUri;
  int x = 0;  // pointer position in view coordinates
  int y = 0;
};

// A context menu about to open. `menu` holds, in the browser's order, the stock items the
// browser offers at that place (MenuStockItem with the names of StockItemNames.h) and its
// separators; the handler changes it in place, and the view shows the result. An empty menu
// shows nothing.
struct ContextMenuRequest {
  ContextInfo context;
  Menu menu;
};

enum class KeyEventKind { kKeyDown, kKeyUp, kSystemKeyDown, kSystemKeyUp };

// A key event seen before the page. The system kinds are those with Alt held (or F10), as
// Windows reports them.
struct KeyEvent {
  KeyEventKind kind = KeyEventKind::kKeyDown;
  int virtualKey = 0;  // Windows virtual-key code (VK_F4 = 115, ...); 0 for keys without one
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool handled = false;  // set by the handler: the page and the browser do not see the key
};

// A page asked for a new window (a link with a target, window.open).
struct NewWindowRequest {
  std::string uri;
  std::string name;  // the window name the page gave
  bool userInitiated = false;
  // Set by the handler: the view that shows `uri` (the view asking, or another one). When
  // left null with `handled` set, no window opens and the handler took care of the address.
  BrowserView* newWindow = nullptr;
  bool handled = false;  // false: the engine's default (nothing opens)
};

// A message a page script posted to a named handler of the view.
struct ScriptMessage {
  std::string handler;  // the handler name it was posted to
  std::string body;     // JSON text of the value posted
  // Origin of the frame that posted it ("scheme://host:port"); empty when the engine does
  // not tell (WebKitGTK 4.1 names no frame: limit who can post by where the posting script
  // is injected).
  std::string origin;
};

// A file the engine is about to save (a link or "Save Image As"). The handler sets
// `destination` to the full path to write, or leaves it empty to cancel.
struct DownloadRequest {
  std::string uri;
  std::string suggestedName;  // as the engine or the server suggests it; may be empty
  std::string destination;
};

// How a download that got a destination ended. Downloads the user cancelled report nothing.
struct DownloadResult {
  std::string destination;
  bool ok = false;
  std::string error;  // the engine's text when not ok
};

struct BrowserEvents {
  std::function<void()> onReady;             // once, after the engine started, before the first navigation
  std::function<void()> onDomContentLoaded;  // each document of the top frame
  std::function<void(ContextMenuRequest&)> onContextMenu;
  std::function<void(KeyEvent&)> onAcceleratorKey;
  std::function<void(NewWindowRequest&)> onNewWindow;
  std::function<void()> onTitleChanged;  // DocumentTitle() changed
  // The top frame's load was redirected by the server to `uri`, before its document starts.
  std::function<void(const std::string& uri)> onRedirected;
  std::function<void(const ScriptMessage&)> onScriptMessage;
  // Asked after the engine's event has been delivered, so the handler may show a dialog.
  std::function<void(DownloadRequest&)> onDownload;
  std::function<void(const DownloadResult&)> onDownloadFinished;
};

}  // namespace vela::platform
