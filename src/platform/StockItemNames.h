// Names of the browser's own context-menu items, as the window classes know them.
#pragma once

namespace vela::platform::stock {

inline constexpr char kEmoji[] = "emoji";
inline constexpr char kUndo[] = "undo";
inline constexpr char kRedo[] = "redo";
inline constexpr char kOther[] = "other";
inline constexpr char kCut[] = "cut";
inline constexpr char kCopy[] = "copy";
inline constexpr char kPaste[] = "paste";
inline constexpr char kPasteAndMatchStyle[] = "pasteAndMatchStyle";
inline constexpr char kSelectAll[] = "selectAll";
inline constexpr char kBack[] = "back";
inline constexpr char kForward[] = "forward";
inline constexpr char kReload[] = "reload";
inline constexpr char kSaveImageAs[] = "saveImageAs";
inline constexpr char kCopyImage[] = "copyImage";

}  // namespace vela::platform::stock
