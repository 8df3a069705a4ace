/*
 * Turns a package description into the WiX source of a Windows Installer package and holds the
 * checks its inputs must pass first. MsiVersion reduces a version to the three numbers the
 * installer compares, and NamedGuid hashes the application id into the GUIDs written into the
 * source. WixSourceText does no checking of its own: it escapes the texts and puts them in place,
 * so CheckMsiTexts and the program and file name checks belong before it. The functions share no
 * changing state, and a refused input comes back as an Error worded for the user.
 */
#include "pack/BundleMsi.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdio>

#include "pack/BundleText.h"
#include "support/MarkupEscape.h"

namespace vela::pack {
namespace {

// This packer's namespace for name-based GUIDs (a fixed random UUID; changing it would make
// every later package a stranger to the installed ones).
constexpr uint8_t kGuidNamespace[16] = {0x6f, 0x1c, 0x2b, 0x7e, 0x3d, 0x4a, 0x4e, 0x5b,
                                        0x9a, 0x8c, 0x7d, 0x2e, 0x1f, 0x0a, 0x3b, 0x4c};

// The nine-digit limit keeps the sum from overflowing even where unsigned long has 32 bits, as on
// Windows: the largest input, 999999999, still fits. Leading zeros pass, so "02" gives 2. After a
// refusal value may be partly filled.
bool ParseNumber(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

// Nothing is checked here: the caller makes sure that at + 1 is inside the vector. The low byte
// comes first, so 0x64 0x86 gives 0x8664.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

std::string XmlText(std::string_view text) { return EscapeMarkup(text); }

Result<std::string> MsiVersion(std::string_view version) {
  const std::string refused =
      "version " + std::string(version) +
      " cannot be a Windows installer version: it takes numbers a.b.c (a and b at most 255, c at most 65535, "
      "a fourth number only when it is 0) and no pre-release or other suffix; give --version";
  std::vector<unsigned long> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    unsigned long value = 0;
    // An empty piece fails in ParseNumber, so "1..2", "1." and an empty version are refused here
    // without a test of their own.
    if (!ParseNumber(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start),
                     value))
      return Error{refused};
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4 || (parts.size() == 4 && parts[3] != 0)) return Error{refused};
  // Pads or cuts to three numbers: {1, 2} becomes {1, 2, 0}, and {1, 2, 3, 0} loses its last
  // number, already known to be 0.
  parts.resize(3, 0);
  if (parts[0] > 255 || parts[1] > 255 || parts[2] > 65535) return Error{refused};
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string NamedGuid(std::string_view id, std::string_view role) {
  std::string input(reinterpret_cast<const char*>(kGuidNamespace), sizeof kGuidNamespace);
  input.append(id);
  // The newline keeps id and role apart in the hashed bytes, so that "ab" with "c" and "a" with
  // "bc" do not hash alike. A change to this layout would change the GUIDs just as a new namespace
  // would.
  input += '\n';
  input.append(role);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
  // The first 16 of the 20 digest bytes are used. The masks overwrite the bits the UUID format
  // reserves: 0xA7 in byte 6 becomes 0x57, and 0xE3 in byte 8 becomes 0xA3.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);  // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}

Status CheckWindowsProgram(const std::vector<uint8_t>& head) {
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') {
    if (head.size() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
      return Error{"this is a Linux (ELF) program; an MSI takes a packed Windows program (.exe)"};
    return Error{"this is not a Windows program (no MZ header); an MSI takes a packed Windows program (.exe)"};
  }
  // The four bytes at 0x3c hold the PE header's offset, low byte first; the size test above makes
  // them readable.
  const size_t pe = static_cast<size_t>(head[0x3c]) | (static_cast<size_t>(head[0x3d]) << 8) |
                    (static_cast<size_t>(head[0x3e]) << 16) | (static_cast<size_t>(head[0x3f]) << 24);
  // Six bytes are needed from there: the four-byte signature and the two-byte machine field read
  // below. The bytes passed in must reach this far, or the program is refused.
  if (pe + 6 > head.size() || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0)
    return Error{
        "this is not a Windows program (an MZ header without a PE header); an MSI takes a packed "
        "Windows program (.exe)"};
  const uint16_t machine = Le16(head, pe + 4);
  if (machine != 0x8664) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", machine);
    return Error{std::string("this Windows program is not for x86-64 (machine ") + hex +
                 "); the MSI installs a 64-bit program"};
  }
  return Status::Ok();
}

Status CheckWindowsFileName(std::string_view what, std::string_view name) {
  const std::string w(what);
  if (name.empty() || name.size() > 255) return Error{w + " must have 1 to 255 characters"};
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return Error{w + " '" + std::string(name) + "' holds a character Windows file names cannot have"};
  }
  if (name.back() == '.' || name.back() == ' ') return Error{w + " may not end in a dot or a space"};
  // Windows reserves a device name whatever extension follows, so the part before the first dot is
  // compared, in upper case: "nul.tar.gz" gives "NUL" and is refused, while "console.exe" gives
  // "CONSOLE" and passes.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* reserved : {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                               "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"})
    if (stem == reserved) return Error{w + " '" + std::string(name) + "' is a device name on Windows"};
  return Status::Ok();
}

Status CheckMsiTexts(const MsiPackage& p) {
  for (const auto& [what, text] :
       {std::pair{"the package name", &p.name}, std::pair{"the application id", &p.id},
        std::pair{"the program's file name", &p.programFileName}, std::pair{"the program's name", &p.displayName},
        std::pair{"the manufacturer (--developer or --maintainer)", &p.manufacturer},
        std::pair{"--summary", &p.summary}, std::pair{"--homepage", &p.homepage},
        std::pair{"the version", &p.version}}) {
    if (Status s = CheckPackageText(what, *text); !s) return s;
    for (const char* token : {"$(", "$$"})
      if (text->find(token) != std::string::npos)
        return Error{std::string(what) + " may not hold '" + token +
                     "' (the installer's tools read it as a variable); write it another way"};
  }
  return Status::Ok();
}

std::string MsiFormattedText(std::string_view text) {
  std::string out;
  // One pass over the input, so the brackets written here are not escaped again: "A[b]" becomes
  // "A[\[]b[\]]".
  for (char c : text) {
    if (c == '[')
      out += "[\\[]";
    else if (c == ']')
      out += "[\\]]";
    else
      out += c;
  }
  return out;
}

std::string WixSourceText(const MsiPackage& p) {
  const std::string key = "Software\\" + XmlText(p.id);
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  t += "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n";
  // Id="*" asks for a new product code at each build, while UpgradeCode stays the same for an
  // application id; MajorUpgrade needs both to find and replace an installed version.
  t += "  <Product Id=\"*\" Name=\"" + XmlText(p.displayName) + "\" Language=\"1033\" Codepage=\"65001\" Version=\"" +
       XmlText(p.version) + "\" Manufacturer=\"" + XmlText(p.manufacturer) + "\" UpgradeCode=\"" +
       NamedGuid(p.id, "UpgradeCode") + "\">\n";
  // Per user: Windows Installer asks for no elevation and writes only to the user's profile.
  t += "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perUser\" Description=\"" +
       XmlText(p.summary) + "\" Manufacturer=\"" + XmlText(p.manufacturer) + "\"/>\n";
  // The Formatted escape goes first and the XML escape last: the XML layer is undone when the
  // source is read, and the brackets must still be escaped after that.
  t += "    <MajorUpgrade DowngradeErrorMessage=\"A newer version of " + XmlText(MsiFormattedText(p.displayName)) +
       " is already installed.\"/>\n";
  t += "    <Media Id=\"1\" Cabinet=\"program.cab\" EmbedCab=\"yes\"/>\n";
  // The program's own icon resources, for the shortcut and the uninstall entry.
  t += "    <Icon Id=\"ProgramIcon.exe\" SourceFile=\"" + std::string(kMsiProgramSource) + "\"/>\n";
  t += "    <Property Id=\"ARPPRODUCTICON\" Value=\"ProgramIcon.exe\"/>\n";
  t += "    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>\n";
  if (!p.homepage.empty()) t += "    <Property Id=\"ARPURLINFOABOUT\" Value=\"" + XmlText(p.homepage) + "\"/>\n";
  t += "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n";
  t += "      <Directory Id=\"LocalAppDataFolder\">\n";
  t += "        <Directory Id=\"UserProgramsFolder\" Name=\"Programs\">\n";
  t += "          <Directory Id=\"INSTALLDIR\" Name=\"" + XmlText(p.name) + "\">\n";
  // Components in a user's profile are kept by a value under HKCU (a file there cannot be a
  // key path), and remove the folders they made.
  t += "            <Component Id=\"Program\" Guid=\"" + NamedGuid(p.id, "Program") + "\">\n";
  t += "              <File Id=\"ProgramFile\" Name=\"" + XmlText(p.programFileName) + "\" Source=\"" +
       kMsiProgramSource + "\"/>\n";
  t += "              <RegistryValue Root=\"HKCU\" Key=\"" + key +
       "\" Name=\"Installed\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n";
  // Applies to INSTALLDIR, the folder this component sits in; a folder in the profile would
  // otherwise stay behind after uninstalling.
  t += "              <RemoveFolder Id=\"RemoveInstallFolder\" On=\"uninstall\"/>\n";
  t += "            </Component>\n";
  t += "          </Directory>\n";
  t += "        </Directory>\n";
  t += "      </Directory>\n";
  t += "      <Directory Id=\"ProgramMenuFolder\">\n";
  t += "        <Component Id=\"StartMenuShortcut\" Guid=\"" + NamedGuid(p.id, "StartMenuShortcut") + "\">\n";
  t += "          <Shortcut Id=\"ProgramShortcut\" Name=\"" + XmlText(p.displayName) + "\" Description=\"" +
       XmlText(p.summary) + "\" Target=\"[INSTALLDIR]" + XmlText(p.programFileName) +
       "\" WorkingDirectory=\"INSTALLDIR\" Icon=\"ProgramIcon.exe\"/>\n";
  t += "          <RegistryValue Root=\"HKCU\" Key=\"" + key +
       "\" Name=\"Shortcut\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n";
  t += "        </Component>\n";
  t += "      </Directory>\n";
  t += "    </Directory>\n";
  t += "    <Feature Id=\"Program\" Level=\"1\">\n";
  // A component that no feature refers to is not installed, so a new Component above needs its
  // reference here.
  t += "      <ComponentRef Id=\"Program\"/>\n";
  t += "      <ComponentRef Id=\"StartMenuShortcut\"/>\n";
  t += "    </Feature>\n";
  t += "  </Product>\n";
  t += "</Wix>\n";
  return t;
}

}  // namespace vela::pack
