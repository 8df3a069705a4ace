// A hot-key value (HotKeys.h) in the text form desktop shortcut services take: the modifier
// names CTRL, ALT, SHIFT and LOGO and the key's symbol name, joined by '+' ("CTRL+ALT+x").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vela::platform {

// `keysymName` gives the name of an X key symbol ("x", "F5", "Return"), empty when it has
// none. Empty when the value's key has no symbol or no name.
std::string ShortcutTrigger(uint32_t hotKey, const std::function<std::string(uint32_t keysym)>& keysymName);

}  // namespace vela::platform
