// The program's own modal windows besides message boxes: about, splash, what's new, exit
// password and clear browsing data. Each is asked for with a request value and answers with
// a result value, through one interface; the backend lays the window out, the window classes
// decide what it shows. Showing one runs a nested main loop: events keep arriving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vela::platform {

class TopLevelWindow;

// One caption-and-value row of the about window.
struct AboutRow {
  std::string caption;
  std::string value;
};

struct AboutRequest {
  std::string caption;        // window caption
  std::vector<uint8_t> icon;  // the program's icon as PNG bytes, or empty
  std::vector<AboutRow> rows;
  std::string closeButton;  // caption of the one button that closes the window
  std::string style;        // visual style of the window; empty: the application's
};

struct SplashRequest {
  std::string caption;
  std::vector<uint8_t> image;  // picture file bytes (PNG, JPEG, GIF, BMP, icon)
  std::string detail;          // left in the bottom strip
  std::string version;         // right in the bottom strip
  std::string style;
  // Called once a second while the splash is open; returning true closes it.
  std::function<bool()> tick;
};

struct WhatsNewRequest {
  std::string caption;
  std::vector<AboutRow> rows;  // current and new version
  std::string textCaption;     // caption above the what's-new text
  std::string text;            // lines joined with "\n"
  std::string note;            // red, centred line above the button
  std::string closeButton;
  std::string style;
};

// A download in progress: a bar and a line of text, no button and no close box. The window
// closes itself once `poll` reports the end.
struct DownloadProgressRequest {
  struct State {
    std::string text;     // the line under the bar
    double fraction = 0;  // 0..1
    bool finished = false;
  };
  std::string caption;
  std::function<State()> poll;  // asked about ten times a second
  std::string cancelButton;     // the caption of the button that cancels the download
  // Called when the user closes the window (its button, Escape, the window manager's close)
  // before the download has finished; the window closes at once.
  std::function<void()> cancel;
  std::string style;
};

struct ExitPasswordRequest {
  std::string caption;
  std::string label;     // left of the password field
  std::string okButton;  // enabled only while the trimmed text is not empty
  std::string style;
  // Whether the OK button is enabled for the field's text; asked at every change (empty:
  // always enabled).
  std::function<bool(const std::string& text)> okEnabled;
};

struct ClearBrowsingDataRequest {
  std::string caption;
  std::string checkBox;  // "also clear the saved passwords"
  std::string hint;
  std::string button;
  std::vector<uint8_t> buttonImage;
  std::vector<uint8_t> buttonHotImage;  // under the mouse
  std::string style;
};

// Where to save a file: the desktop's save dialog (a portal's where one runs), which asks
// before it replaces a file.
struct SaveFileRequest {
  std::string caption;
  std::string suggestedName;  // the name offered, without a folder
  std::string acceptButton;   // empty: the toolkit's own
  std::string cancelButton;
};

using DialogRequest = std::variant<AboutRequest, SplashRequest, WhatsNewRequest, ExitPasswordRequest,
                                   ClearBrowsingDataRequest, DownloadProgressRequest, SaveFileRequest>;

// What an exit-password dialog leaves behind, however it was closed.
struct ExitPasswordResult {
  std::string text;  // the password field's text, untrimmed
};

// The file chosen in a save dialog; empty when it was cancelled.
struct SaveFileResult {
  std::string path;
};

// What a clear-browsing-data dialog leaves behind.
enum class ClearBrowsingChoice : uint8_t { kNothing = 0, kCache = 1, kCacheAndPasswords = 2 };

// The result of one dialog: nothing (about, splash, what's new), or the value of the
// request's kind.
using DialogResult = std::variant<std::monostate, ExitPasswordResult, ClearBrowsingChoice, SaveFileResult>;

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Shows the dialog modally, centred on `owner` (or the screen when null), and returns when
  // it has closed.
  virtual DialogResult ShowDialog(const DialogRequest& request, TopLevelWindow* owner) = 0;
};

}  // namespace vela::platform
