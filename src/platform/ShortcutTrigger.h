// A hot-key value (HotKeys.h) in the text form desktop shortcut services take: the modifier
// names CTRL, ALT, SHIFT and LOGO and the key's symbol name, joined by '+' ("CTRL+ALT+x").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vela::platform {

// `keysymName` gives the name of an X key symbol ("x", "F5", "Return"), empty when it has
// none. Empty when the value's key has no symbol or no name.
std::string ShortcutTrigger(uint32_t hotKey, const std::function<std::string(uint32_t keysym)>& keysymName);

// The handle token of a program's shortcut session: the same at every start of the program,
// since desktop back ends file the keys a user assigned under it (KDE names a group after
// it). "vela_" + the application id with every byte but an ASCII letter or digit made '_'
// (at most 64 of them) + "_" + the eight-digit hash of the whole id, so two ids that read
// alike there still differ. Valid as an element of a D-Bus object path.
std::string PortalSessionToken(std::string_view applicationId);

}  // namespace vela::platform
