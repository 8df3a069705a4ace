// The application id of a program: one stable text per program file name, used as the
// Wayland app id and X11 window class of its windows and as the name (and StartupWMClass)
// of the desktop entry a package installs, so docks group the windows with their launcher
// and show its icon.
#pragma once

#include <string>
#include <string_view>

namespace vela {

// The fixed reverse-DNS prefix every derived application id starts with.
inline constexpr std::string_view kApplicationIdPrefix = "run.vela.";

// The last element made from a program file name: every byte other than an ASCII letter,
// digit or '_' becomes '_' (desktop entry ids, GApplication ids and D-Bus names all accept
// the result), a leading digit gets a '_' before it, an empty name gives "App", and the
// element is cut to 200 bytes. Case is kept.
std::string ApplicationIdElement(std::string_view programFileName);

// kApplicationIdPrefix + ApplicationIdElement(programFileName), for example
// "My App-2.bin" -> "run.vela.My_App_2_bin".
std::string ApplicationIdFor(std::string_view programFileName);

}  // namespace vela
