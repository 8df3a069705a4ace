// The names a program is known by on the desktop and in the package manager, made from its
// file name: the application id (the Wayland app id and X11 window class of its windows, the
// tray item's id, the name and StartupWMClass of the desktop entry a package installs, the
// metainfo's id) and the default name of its package. Both take the file name through one
// ASCII folding (AsciiNameOf), so a name in any script gives a readable id, and two names
// that differ in characters without an ASCII form never share one.
#pragma once

#include <string>
#include <string_view>

namespace vela {

// The fixed reverse-DNS prefix every derived application id starts with.
inline constexpr std::string_view kApplicationIdPrefix = "run.vela.";

// A name in ASCII, the same on every machine (no locale is consulted).
struct AsciiName {
  // The name itself when it is plain ASCII. Otherwise each UTF-8 character in its ASCII form
  // (é -> e, ß -> ss, fullwidth Ａ -> A); a character without one (Chinese, Greek, Cyrillic,
  // a byte that is not UTF-8) becomes a space, a word break.
  std::string text;
  // Eight lower-case hex digits of a hash (lookup3) of the whole name's bytes when a character
  // had no ASCII form, else empty: what keeps such names apart.
  std::string hash;
  bool plainAscii = true;
};

AsciiName AsciiNameOf(std::string_view name);

// The last element of the application id, at most 200 bytes, case kept.
// A plain ASCII name: every byte other than an ASCII letter, digit or '_' becomes '_' (desktop
// entry ids, GApplication ids and D-Bus names all accept the result), a leading digit gets a
// '_' before it, an empty name gives "App"; "My App-2.bin" -> "My_App_2_bin".
// Any other name: its ASCII form's letters, digits and '_' with each run of anything else
// made one '_' and none at either end ("Mon Appli é" -> "Mon_Appli_e"), then '_' and the
// hash when a character had no ASCII form ("Café 幻灯片" -> "Cafe_<hash>"); "App" stands for
// an empty part ("幻灯片" -> "App_<hash>") and a leading digit gets a '_'.
std::string ApplicationIdElement(std::string_view programFileName);

// kApplicationIdPrefix + ApplicationIdElement(programFileName), for example
// "My App-2.bin" -> "run.vela.My_App_2_bin".
std::string ApplicationIdFor(std::string_view programFileName);

// The default package name: the ASCII form of the file name without a trailing ".exe" (any
// case), in lower case, every run of other bytes than a-z, 0-9, '+' and '.' made one '-', no
// '-', '+' or '.' at either end, at most 100 bytes; then '-' and the hash when a character
// had no ASCII form ("app" for an empty part: "幻灯片 演示" -> "app-<hash>"). Empty when,
// without a hash, fewer than two characters remain.
std::string PackageNameFor(std::string_view programFileName);

}  // namespace vela
