// The texts of a Windows installer package (MSI, built by wixl): the WiX source of a per-user
// installation, the numeric version Windows Installer compares, ids derived from the
// application id, and the check that the input is a 64-bit Windows program. Pure functions:
// no files, no tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela::pack {

// Text for an XML attribute or element: & < > " ' as character references (EscapeMarkup). The text itself is checked
// with CheckPackageText first (XML 1.0 cannot carry most control characters at all).
std::string XmlText(std::string_view text);

// The ProductVersion Windows Installer compares for `version` (as PackageVersion accepts it):
// numbers a.b.c with a and b at most 255 and c at most 65535; "1.2" becomes "1.2.0" and a fourth
// number is dropped when it is 0 (Windows Installer ignores it, so "1.2.3.4" could never upgrade
// "1.2.3.3"). A pre-release ("1.0-beta", "1.0~beta") or any other suffix is refused: Windows
// Installer would see the release's number and take both for the same version.
Result<std::string> MsiVersion(std::string_view version);

// A GUID in registry form ("{XXXXXXXX-XXXX-5XXX-...}", upper case), a name-based UUID
// (SHA-1, RFC 4122 version 5) of `id` and `role` under a namespace of this packer: the same
// application id always gives the same UpgradeCode and component GUIDs, so that a later
// package of the same application replaces the earlier one.
std::string NamedGuid(std::string_view id, std::string_view role);

// The input of an MSI: a PE file ("MZ", the "PE\0\0" header it points to) for x86-64. The error
// says what the file is instead.
Status CheckWindowsProgram(const std::vector<uint8_t>& head);

// A file name Windows accepts: not empty, at most 255 characters, none of < > : " / \ | ? * or
// control characters, not ending in a dot or space, not a reserved device name (CON, NUL, ...).
Status CheckWindowsFileName(std::string_view what, std::string_view name);

struct MsiPackage {
  std::string name;             // the folder under %LOCALAPPDATA%\Programs
  std::string id;               // application id: UpgradeCode, component GUIDs, registry key
  std::string programFileName;  // the installed program's file name (ends in .exe)
  std::string displayName;      // the Start-menu shortcut and the uninstall entry
  std::string manufacturer;
  std::string summary;
  std::string homepage;  // may be empty
  std::string version;   // as MsiVersion gives it
};

// Every text of `p` as it may reach the WiX source: CheckPackageText's rule, and neither "$("
// nor "$$", which wixl's preprocessor reads as a variable (an environment variable's value would
// land in the package) or as an escaped '$', whatever entities spell them.
Status CheckMsiTexts(const MsiPackage& p);

// Text for a Windows Installer "Formatted" field (a launch condition's message): '[' and ']' as
// [\[] and [\]], so that no property's value is put in their place.
std::string MsiFormattedText(std::string_view text);

// The staged program file wixl reads, beside the WiX source: a fixed name, so no outside path
// reaches the source's text.
inline constexpr char kMsiProgramSource[] = "program.exe";

// The WiX source: a per-user package (no elevation) that installs the program under
// %LOCALAPPDATA%\Programs\<name>, a Start-menu shortcut with the program's own icon, the
// uninstall entry with that icon, and a major upgrade: a package of a higher version removes the
// installed one, a lower one is refused with a message.
std::string WixSourceText(const MsiPackage& p);

}  // namespace vela::pack
