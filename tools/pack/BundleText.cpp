/*
 * Builds the text files of Linux packages and checks the values that go into them. The Check
 * functions and PackageVersion take what the user gave and answer a bad value with an Error worded
 * for the command line. The builders put together the desktop entry, the AppStream metainfo, the
 * man page, the Debian texts, the rpm spec and the router's install scripts. They escape where
 * their format calls for it but do not validate, so the checks have to run before them.
 * OptionsWithUpdatesOff and PackagedRouterService instead rewrite a text they are given. Nothing
 * here keeps state between calls.
 */
#include "pack/BundleText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "content/PortReservation.h"
#include "startup/JsonObject.h"
#include "support/MarkupEscape.h"

namespace vela::pack {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Roff text: a backslash doubled, a line starting with '.' or '\'' guarded.
std::string RoffText(std::string_view text) {
  // Line breaks turn into spaces, so the result is one line and the guard below needs to look at
  // the first character alone. A hyphen becomes \- so that it is set as a plain minus, which can
  // be copied from the page as part of a command.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '\n')
      out += ' ';
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& prints nothing but takes the first column, where roff would read a dot or an apostrophe as
  // the start of a request: ".net" becomes "\&.net".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// "Name <address>" split; the name alone when there are no angle brackets.
std::string MaintainerName(std::string_view maintainer) {
  const size_t lt = maintainer.find('<');
  std::string name(maintainer.substr(0, lt));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A text that starts with '<' has no name part, so all of it is returned rather than an empty
  // name.
  return name.empty() ? std::string(maintainer) : name;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The bytes are read as unsigned, so UTF-8 bytes of 0x80 and above do not count as negative in
  // the < 0x20 test below and are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// JSON text of a parsed value: member order, duplicate members and number literals kept.
void AppendJson(std::string& out, const JsonValue& v, int depth) {
  // Members are indented two spaces deeper than their object's closing brace: at depth 0 they get
  // 2 spaces and the brace none, at depth 1 they get 4 and the brace 2.
  const std::string indent(static_cast<size_t>(depth) * 2 + 2, ' ');
  switch (v.kind) {
    case JsonValue::Kind::Null:
      out += "null";
      break;
    case JsonValue::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case JsonValue::Kind::Number:
      // The literal is copied as it was parsed, since going through a double could change it, for
      // instance 1.0 to 1 or the last digits of a long integer.
      out += v.text;
      break;
    case JsonValue::Kind::String:
      AppendJsonString(out, v.text);
      break;
    case JsonValue::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        AppendJson(out, v.items[i], depth + 1);
      }
      out += ']';
      break;
    case JsonValue::Kind::Object:
      out += "{\n";
      // memberNames and memberValues run in parallel: the same index gives a member's name and its
      // value.
      for (size_t i = 0; i < v.memberNames.size(); ++i) {
        out += indent;
        AppendJsonString(out, v.memberNames[i]);
        out += ": ";
        AppendJson(out, v.memberValues[i], depth + 1);
        out += i + 1 < v.memberNames.size() ? ",\n" : "\n";
      }
      out += std::string(indent.size() - 2, ' ') + "}";
      break;
  }
}

// The items of a ';'-separated list (categories, keywords), spaces around each trimmed,
// empty ones left out.
std::vector<std::string> ListItems(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= lets the empty item after a closing ';' take its turn; it is dropped like other empty
  // ones. For "a;b" start goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string item(list.substr(start, end - start));
    item.erase(0, item.find_first_not_of(' '));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

}  // namespace

// Sorts the unwanted characters into groups and builds one message out of the groups that were
// found. The length problem is appended to whatever came before, so "A" is told about both its
// capital letter and its size of 1.
Status CheckPackageName(std::string_view name) {
  const std::string shown(name);
  // Every problem is named, so that one correction is enough.
  std::vector<std::string> problems;
  std::string capitals, others;
  bool space = false;
  bool nonAscii = false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsLowerAlnum(c) || c == '+' || c == '-' || c == '.') continue;
    if (c >= 'A' && c <= 'Z') {
      if (capitals.find(c) == std::string::npos) capitals += c;
    } else if (c == ' ') {
      space = true;
    } else if (byte >= 0x80 || byte < 0x20) {
      nonAscii = true;
    } else if (others.find(c) == std::string::npos) {
      others += c;
    }
  }
  if (!capitals.empty())
    problems.push_back(std::string(capitals.size() == 1 ? "a capital letter" : "capital letters") + " (" + capitals +
                       "; package names are lower case)");
  if (space) problems.push_back("a space");
  if (nonAscii) problems.push_back("characters other than ASCII");
  for (char c : others) problems.push_back("'" + std::string(1, c) + "'");
  std::string text;
  if (!problems.empty()) {
    text = "the package name '" + shown + "' holds ";
    for (size_t i = 0; i < problems.size(); ++i)
      text += (i == 0 ? "" : i + 1 == problems.size() ? " and " : ", ") + problems[i];
    text += "; it may hold only a-z, 0-9, '+', '-' and '.'";
  }
  // Asked only when all characters are allowed, since the list above already explains the others.
  // What remains here is a name such as "-tool" or ".tool".
  if (!name.empty() && problems.empty() && !IsLowerAlnum(name[0]))
    text =
        "the package name '" + shown + "' starts with '" + std::string(1, name[0]) + "'; it must start with a-z or 0-9";
  // The message so far decides between a full sentence and a continuation. An empty name arrives
  // here with no message and gets no "not 0".
  if (name.size() < 2 || name.size() > 100)
    text += std::string(text.empty() ? "the package name '" + shown + "'" : "; it also") +
            " must have 2 to 100 characters" + (name.empty() ? "" : ", not " + std::to_string(name.size()));
  if (!text.empty()) return Error{text};
  return Status::Ok();
}

// An empty list passes, and NormalizeCategories then supplies a default. Names are compared
// exactly, so "game" is refused where "Game" passes. The reserved names are absent from the table
// and so are refused; DesktopEntryText writes no OnlyShowIn for them.
Status CheckCategories(std::string_view categories) {
  // The main and additional categories of the freedesktop.org menu rules; "X-" names are the
  // vendor's own. The reserved ones (Screensaver, TrayIcon, Applet, Shell) need OnlyShowIn.
  static constexpr std::string_view kRegistered[] = {"AudioVideo",
                                                     "Audio",
                                                     "Video",
                                                     "Development",
                                                     "Education",
                                                     "Game",
                                                     "Graphics",
                                                     "Network",
                                                     "Office",
                                                     "Science",
                                                     "Settings",
                                                     "System",
                                                     "Utility",
                                                     "Building",
                                                     "Debugger",
                                                     "IDE",
                                                     "GUIDesigner",
                                                     "Profiling",
                                                     "RevisionControl",
                                                     "Translation",
                                                     "Calendar",
                                                     "ContactManagement",
                                                     "Database",
                                                     "Dictionary",
                                                     "Chart",
                                                     "Email",
                                                     "Finance",
                                                     "FlowChart",
                                                     "PDA",
                                                     "ProjectManagement",
                                                     "Presentation",
                                                     "Spreadsheet",
                                                     "WordProcessor",
                                                     "2DGraphics",
                                                     "VectorGraphics",
                                                     "RasterGraphics",
                                                     "3DGraphics",
                                                     "Scanning",
                                                     "OCR",
                                                     "Photography",
                                                     "Publishing",
                                                     "Viewer",
                                                     "TextTools",
                                                     "DesktopSettings",
                                                     "HardwareSettings",
                                                     "Printing",
                                                     "PackageManager",
                                                     "Dialup",
                                                     "InstantMessaging",
                                                     "Chat",
                                                     "IRCClient",
                                                     "Feed",
                                                     "FileTransfer",
                                                     "HamRadio",
                                                     "News",
                                                     "P2P",
                                                     "RemoteAccess",
                                                     "Telephony",
                                                     "TelephonyTools",
                                                     "VideoConference",
                                                     "WebBrowser",
                                                     "WebDevelopment",
                                                     "Midi",
                                                     "Mixer",
                                                     "Sequencer",
                                                     "Tuner",
                                                     "TV",
                                                     "AudioVideoEditing",
                                                     "Player",
                                                     "Recorder",
                                                     "DiscBurning",
                                                     "ActionGame",
                                                     "AdventureGame",
                                                     "ArcadeGame",
                                                     "BoardGame",
                                                     "BlocksGame",
                                                     "CardGame",
                                                     "KidsGame",
                                                     "LogicGame",
                                                     "RolePlaying",
                                                     "Shooter",
                                                     "Simulation",
                                                     "SportsGame",
                                                     "StrategyGame",
                                                     "Art",
                                                     "Construction",
                                                     "Music",
                                                     "Languages",
                                                     "ArtificialIntelligence",
                                                     "Astronomy",
                                                     "Biology",
                                                     "Chemistry",
                                                     "ComputerScience",
                                                     "DataVisualization",
                                                     "Economy",
                                                     "Electricity",
                                                     "Geography",
                                                     "Geology",
                                                     "Geoscience",
                                                     "History",
                                                     "Humanities",
                                                     "ImageProcessing",
                                                     "Literature",
                                                     "Maps",
                                                     "Math",
                                                     "NumericalAnalysis",
                                                     "MedicalSoftware",
                                                     "Physics",
                                                     "Robotics",
                                                     "Spirituality",
                                                     "Sports",
                                                     "ParallelComputing",
                                                     "Amusement",
                                                     "Archiving",
                                                     "Compression",
                                                     "Electronics",
                                                     "Emulator",
                                                     "Engineering",
                                                     "FileTools",
                                                     "FileManager",
                                                     "TerminalEmulator",
                                                     "Filesystem",
                                                     "Monitor",
                                                     "Security",
                                                     "Accessibility",
                                                     "Calculator",
                                                     "Clock",
                                                     "TextEditor",
                                                     "Documentation",
                                                     "Adult",
                                                     "Core",
                                                     "KDE",
                                                     "GNOME",
                                                     "XFCE",
                                                     "DDE",
                                                     "GTK",
                                                     "Qt",
                                                     "Motif",
                                                     "Java",
                                                     "ConsoleOnly"};
  std::vector<std::string> unknown;
  for (const std::string& item : ListItems(categories)) {
    // The size test keeps a bare "X-" from passing as a vendor name; it goes on to the table and
    // is refused there.
    if (item.size() > 2 && item.rfind("X-", 0) == 0) continue;
    if (std::find(std::begin(kRegistered), std::end(kRegistered), item) == std::end(kRegistered))
      unknown.push_back(item);
  }
  if (unknown.empty()) return Status::Ok();
  std::string list;
  for (const std::string& item : unknown) list += (list.empty() ? "'" : ", '") + item + "'";
  return Error{
      "--category: " + list +
      (unknown.size() == 1 ? " is not a registered desktop category" : " are not registered desktop categories") +
      " (main ones: AudioVideo, Audio, Video, Development, Education, Game, Graphics, Network, Office, "
      "Science, Settings, System, Utility; others such as Presentation or Player go with one of them; "
      "a name of your own starts with X-)"};
}

// Walks the dot-separated elements, each of which must be non-empty and must not start with a
// digit; "org.example.App" has three. The id becomes the icon name and the base of the desktop
// file's name in the texts below, which leaves no room for slashes or spaces.
Status CheckApplicationId(std::string_view id) {
  const std::string shown(id);
  if (id.empty() || id.size() > 255) return Error{"the application id must have 1 to 255 characters"};
  size_t elements = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = id.find('.', start);
    // The last element has no dot after it, and the count npos takes the rest. An id ending in a
    // dot leaves an empty rest, which the next test refuses.
    const std::string_view element = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    if (element.empty()) return Error{"the application id '" + shown + "' has an empty element"};
    if (IsDigit(element[0])) return Error{"an element of the application id '" + shown + "' starts with a digit"};
    for (char c : element)
      if (!IsAlpha(c) && !IsDigit(c) && c != '_' && c != '-')
        return Error{"the application id '" + shown + "' may hold only letters, digits, '_', '-' and dots"};
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (elements < 2) return Error{"the application id '" + shown + "' needs a reverse-DNS form like org.example.App"};
  return Status::Ok();
}

// Copies the version and turns the one '-' that starts a pre-release into '~', which dpkg and rpm
// sort before the end of the text. "1.0-beta.2" becomes "1.0~beta.2" and counts as older than
// "1.0". A '~' the user wrote is kept.
Result<std::string> PackageVersion(std::string_view version) {
  const std::string shown(version);
  if (version.empty() || !IsDigit(version[0])) return Error{"the version must start with a digit: '" + shown + "'"};
  std::string out;
  bool preRelease = false;
  for (size_t i = 0; i < version.size(); ++i) {
    const char c = version[i];
    if (IsAlpha(c) || IsDigit(c) || c == '.' || c == '+' || c == '~') {
      out += c;
      continue;
    }
    // A '-' separates the revision in a Debian version and is not allowed in an rpm one, so none
    // may reach the result. It must be followed by a letter, so "1.2-3" is refused, and so is the
    // second '-' in "1.0-beta-2".
    if (c == '-' && !preRelease && i + 1 < version.size() && IsAlpha(version[i + 1])) {
      preRelease = true;
      out += '~';
      continue;
    }
    if (c == '-')
      return Error{"the version '" + shown +
                   "' holds a '-' that starts no pre-release: a '-' is taken once, before a word such as beta or "
                   "rc (1.0-beta is packaged as 1.0~beta, which sorts before 1.0); write 1.2-3 as 1.2.3 or 1.2+3"};
    return Error{"the version may hold only letters, digits, '.', '+', '~' and one '-' before a pre-release: '" +
                 shown + "'"};
  }
  return out;
}

// Accepts valid UTF-8 without control characters, decoding one code point at a time. Positions in
// the messages count characters from 1, not bytes. An empty text passes, so a caller that needs
// some text has to test for that itself.
Status CheckPackageText(std::string_view what, std::string_view text) {
  const std::string name(what);
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    ++characters;
    char code[16];
    // Line breaks matter most: the control file, the desktop entry and the spec are line based, so
    // one inside a value would begin a new field.
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(code, sizeof code, "U+%04X", c);
      const char* kind = c == '\n'   ? " (a line break)"
                         : c == '\t' ? " (a tab)"
                         : c == '\r' ? " (a carriage return)"
                                     : "";
      return Error{name + " holds the control character " + code + kind + " at character " +
                   std::to_string(characters) + "; give it as printable text on one line"};
    }
    // The lead byte tells the length of the sequence. 0 marks a byte that cannot start one, such
    // as a stray continuation byte from 0x80 to 0xbf.
    size_t length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    uint32_t point = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and gives (3 << 6) | 0x29 =
      // 0xE9.
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8 either.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length; entry 0 is not read, because valid is already false then.
    // 0xC0 0x80 decodes to 0, below the 0x80 a two-byte sequence must reach, and is refused.
    if (valid && (point < kSmallest[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)) valid = false;
    if (!valid) return Error{name + " is not UTF-8 text (at character " + std::to_string(characters) + ")"};
    // These controls take two bytes in UTF-8, so the byte test at the top cannot see them; they
    // show up after decoding.
    if (point >= 0x80 && point <= 0x9f) {
      std::snprintf(code, sizeof code, "U+%04X", point);
      return Error{name + " holds the control character " + std::string(code) + " at character " +
                   std::to_string(characters) + "; give it as printable text on one line"};
    }
    i += length;
  }
  return Status::Ok();
}

std::string RpmText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // rpm expands macros after a '%' in a spec and reads "%%" as one plain sign, so "100%" is
    // written "100%%".
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string DesktopEntryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  // Readers of the file skip spaces after the '=', so a leading one is written as \s. Replacing
  // the first is enough, since the spaces behind it are then no longer leading.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string NormalizeCategories(std::string_view categories) {
  std::string out;
  // Each item ends in ';', the last one too: "Game; CardGame" becomes "Game;CardGame;". A list of
  // nothing but separators counts as empty and gets the default.
  for (const std::string& item : ListItems(categories)) out += item + ";";
  return out.empty() ? "Utility;" : out;
}

namespace {

// "locale=text" split; nothing when there is no '='.
std::optional<std::pair<std::string, std::string>> SplitLocalized(std::string_view item) {
  // Splits at the first '=', so the text may hold more of them: "en=a=b" gives "en" and "a=b".
  // CheckContentRating uses this for its id=value pairs as well.
  const size_t eq = item.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))};
}

// A list value of the desktop entry: each item escaped, ';' inside an item as "\;".
std::string DesktopEntryList(std::string_view items) {
  std::string out;
  for (const std::string& item : ListItems(items)) out += DesktopEntryValue(item) + ";";
  return out;
}

}  // namespace

// Writes one key per line and leaves out optional ones without a value. Texts that people read go
// through DesktopEntryValue, while name, id and windowClass are written as they are. A localized
// item without '=' is passed over silently; CheckLocalized is what reports it.
std::string DesktopEntryText(const ProgramPackage& p) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=" + DesktopEntryValue(p.displayName) + "\n";
  for (const std::string& item : p.localizedNames)
    if (auto l = SplitLocalized(item)) t += "Name[" + l->first + "]=" + DesktopEntryValue(l->second) + "\n";
  if (!p.genericName.empty()) t += "GenericName=" + DesktopEntryValue(p.genericName) + "\n";
  if (!p.summary.empty()) t += "Comment=" + DesktopEntryValue(p.summary) + "\n";
  for (const std::string& item : p.localizedSummaries)
    if (auto l = SplitLocalized(item)) t += "Comment[" + l->first + "]=" + DesktopEntryValue(l->second) + "\n";
  if (const std::string keywords = DesktopEntryList(p.keywords); !keywords.empty()) t += "Keywords=" + keywords + "\n";
  // Written without quotes, which works because the characters CheckPackageName allows need none
  // in an Exec line. TryExec lets a menu hide the entry when the program is not found.
  t += "Exec=" + p.name + "\n";
  t += "TryExec=" + p.name + "\n";
  t += "Icon=" + p.id + "\n";
  t += "Terminal=false\n";
  t += "Categories=" + NormalizeCategories(p.categories) + "\n";
  // GTK ends the launcher's start-up notification when the first window shows.
  t += "StartupNotify=true\n";
  // Desktops use this to match an open window to its launcher, so it must equal the class the
  // program's windows report.
  t += "StartupWMClass=" + p.windowClass + "\n";
  return t;
}

// Builds the AppStream component. The values taken from p pass through EscapeMarkup, in attributes
// as well as in elements, and a new field has to do the same or a '&' in it would break the XML.
std::string MetainfoText(const ProgramPackage& p) {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<component type=\"desktop-application\">\n";
  t += "  <id>" + EscapeMarkup(p.id) + "</id>\n";
  t += "  <metadata_license>CC0-1.0</metadata_license>\n";
  t += "  <project_license>" + EscapeMarkup(p.license.empty() ? "LicenseRef-proprietary" : p.license) +
       "</project_license>\n";
  t += "  <name>" + EscapeMarkup(p.displayName) + "</name>\n";
  for (const std::string& item : p.localizedNames)
    if (auto l = SplitLocalized(item))
      t += "  <name xml:lang=\"" + EscapeMarkup(l->first) + "\">" + EscapeMarkup(l->second) + "</name>\n";
  t += "  <summary>" + EscapeMarkup(p.summary) + "</summary>\n";
  for (const std::string& item : p.localizedSummaries)
    if (auto l = SplitLocalized(item))
      t += "  <summary xml:lang=\"" + EscapeMarkup(l->first) + "\">" + EscapeMarkup(l->second) + "</summary>\n";
  // The package's own paragraph first (software centres want a first paragraph of some
  // length), then the application's description from its option set.
  t += "  <description>\n    <p>" + EscapeMarkup(p.displayName) + ": " + EscapeMarkup(p.summary) +
       ". A web application that runs as a desktop program in a window of its own; its pages are served from "
       "inside the program and shown by the system's web engine.</p>\n";
  for (const std::string& paragraph : p.about) t += "    <p>" + EscapeMarkup(paragraph) + "</p>\n";
  t += "  </description>\n";
  // The developer falls back on the maintainer's name, with MaintainerName cutting off the address
  // that would otherwise be published here.
  t += "  <developer_name>" + EscapeMarkup(p.developer.empty() ? MaintainerName(p.maintainer) : p.developer) +
       "</developer_name>\n";
  // Must match the name of the installed desktop file, or software centres cannot tie the two
  // together.
  t += "  <launchable type=\"desktop-id\">" + EscapeMarkup(p.id) + ".desktop</launchable>\n";
  if (!p.homepage.empty()) t += "  <url type=\"homepage\">" + EscapeMarkup(p.homepage) + "</url>\n";
  if (!p.bugTracker.empty()) t += "  <url type=\"bugtracker\">" + EscapeMarkup(p.bugTracker) + "</url>\n";
  if (!p.helpUrl.empty()) t += "  <url type=\"help\">" + EscapeMarkup(p.helpUrl) + "</url>\n";
  t += "  <provides>\n    <binary>" + EscapeMarkup(p.name) + "</binary>\n  </provides>\n";
  if (!p.screenshots.empty()) {
    t += "  <screenshots>\n";
    // The first picture is the default one. Captions are numbered from 1 when there are several,
    // as in "Name (1)" and "Name (2)"; a single picture gets the name alone.
    for (size_t i = 0; i < p.screenshots.size(); ++i)
      t += std::string("    <screenshot") + (i == 0 ? " type=\"default\"" : "") + ">\n      <caption>" +
           EscapeMarkup(p.displayName) + (p.screenshots.size() > 1 ? " (" + std::to_string(i + 1) + ")" : "") +
           "</caption>\n      <image>" + EscapeMarkup(p.screenshots[i]) + "</image>\n    </screenshot>\n";
    t += "  </screenshots>\n";
  }
  if (p.contentRating.empty()) {
    t += "  <content_rating type=\"oars-1.1\"/>\n";
  } else {
    t += "  <content_rating type=\"oars-1.1\">\n";
    for (const std::string& item : p.contentRating)
      if (auto a = SplitLocalized(item))
        t += "    <content_attribute id=\"" + EscapeMarkup(a->first) + "\">" + EscapeMarkup(a->second) +
             "</content_attribute>\n";
    t += "  </content_rating>\n";
  }
  // The release tag is left open here: the branch below either closes it at once or adds the notes
  // and then the end tag.
  t += "  <releases>\n    <release version=\"" + EscapeMarkup(p.version) + "\" date=\"" + EscapeMarkup(p.date) + "\"";
  if (p.releaseNotes.empty()) {
    t += "/>\n";
  } else {
    t += ">\n      <description>\n        <ul>\n";
    for (const std::string& note : p.releaseNotes) t += "          <li>" + EscapeMarkup(note) + "</li>\n";
    t += "        </ul>\n      </description>\n    </release>\n";
  }
  t += "  </releases>\n";
  t += "</component>\n";
  return t;
}

std::string ManPageText(const ProgramPackage& p) {
  std::string upper = p.name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string t = ".TH " + RoffText(upper) + " 1 \"" + p.date + "\" \"" + RoffText(p.version) + "\"\n";
  // The index behind whatis and apropos is built from this "name \- summary" line, so its form has
  // to stay.
  t += ".SH NAME\n" + RoffText(p.name) + " \\- " + RoffText(p.summary) + "\n";
  t += ".SH SYNOPSIS\n.B " + RoffText(p.name) + "\n";
  // The display name starts a line, which is where RoffText's guard counts. The .I and .IR
  // requests must start lines of their own too; .IR sets its arguments in italic and roman by
  // turns, so the closing ")." stays upright.
  t += ".SH DESCRIPTION\n" + RoffText(p.displayName) +
       " is a web application that runs as a desktop program in its own window.\n"
       "It keeps its files in\n.I $XDG_CONFIG_HOME\n(else\n.IR ~/.config ).\n";
  return t;
}

// Writes Debian's machine-readable format: a header paragraph, a blank line, then one Files
// paragraph for the whole package. Lines that continue a field start with a space, and " ." stands
// for an empty line, so text added to the license part must keep that space.
std::string CopyrightText(std::string_view packageName, std::string_view maintainer, std::string_view homepage,
                          std::string_view year, std::string_view license) {
  std::string t = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
  t += "Upstream-Name: " + std::string(packageName) + "\n";
  if (!homepage.empty()) t += "Source: " + std::string(homepage) + "\n";
  t += "\nFiles: *\nCopyright: " + std::string(year) + " " + std::string(maintainer) + "\n";
  if (license.empty()) {
    t += "License: other\n The author of this program sets the terms of its use and distribution.\n";
  } else {
    t += "License: " + std::string(license) + "\n The terms of the SPDX license expression " + std::string(license) +
         " (https://spdx.org/licenses/).\n";
    // Debian ships the texts of the common licenses; the copyright file names them.
    static constexpr std::pair<std::string_view, std::string_view> kCommon[] = {
        {"Apache-2.0", "Apache-2.0"}, {"CC0-1.0", "CC0-1.0"}, {"GFDL-1.2", "GFDL-1.2"}, {"GFDL-1.3", "GFDL-1.3"},
        {"GPL-1.0", "GPL-1"},         {"GPL-2.0", "GPL-2"},   {"GPL-3.0", "GPL-3"},     {"LGPL-2.0", "LGPL-2"},
        {"LGPL-2.1", "LGPL-2.1"},     {"LGPL-3.0", "LGPL-3"}, {"MPL-1.1", "MPL-1.1"},   {"MPL-2.0", "MPL-2.0"}};
    for (const auto& [spdx, file] : kCommon) {
      const size_t at = license.find(spdx);
      if (at == std::string_view::npos) continue;
      // For "GPL-3.0-or-later" at is 0, end is 7, and the '-' found there is accepted. In
      // "LGPL-3.0" the match for "GPL-3.0" at 1 follows an 'L' and is passed over.
      const size_t end = at + spdx.size();
      // The identifier itself or one of its forms (GPL-3.0-or-later, GPL-2.0+, GFDL-1.3-only).
      if ((at > 0 && license[at - 1] != ' ' && license[at - 1] != '(') ||
          (end < license.size() && license[end] != ' ' && license[end] != ')' && license[end] != '-' &&
           license[end] != '+'))
        continue;
      t += " .\n On Debian systems, the full text of " + std::string(spdx) + " is in /usr/share/common-licenses/" +
           std::string(file) + ".\n";
    }
  }
  return t;
}

// Produces a single entry in Debian's layout, which is parsed by position: changes are indented by
// two spaces, the closing line starts with " -- ", and two spaces separate maintainer and date.
std::string ChangelogText(std::string_view packageName, std::string_view version, std::string_view maintainer,
                          std::string_view rfc2822Date, const std::vector<std::string>& notes) {
  std::string items;
  for (const std::string& note : notes) items += "  * " + note + "\n";
  if (items.empty()) items = "  * Packaged for installation.\n";
  return std::string(packageName) + " (" + std::string(version) + ") unstable; urgency=medium\n\n" + items + "\n -- " +
         std::string(maintainer) + "  " + std::string(rfc2822Date) + "\n";
}

// Reads from left to right, with wantIdentifier telling what may come next: a license at the
// start, after an operator and after '(', or else an operator or ')'. "MIT OR" fails because a
// license is still wanted at the end. The form is checked, not the names: any other word of
// allowed characters counts as a license.
Status CheckLicense(std::string_view expression) {
  const std::string shown(expression);
  if (expression.empty()) return Error{"--license is empty"};
  int depth = 0;
  bool wantIdentifier = true;
  size_t i = 0;
  while (i < expression.size()) {
    const char c = expression[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    if (c == '(' || c == ')') {
      // An opening parenthesis may stand where a license may, a closing one where a license has
      // just ended, so "()" is refused.
      if (c == '(' ? !wantIdentifier : wantIdentifier) break;
      depth += c == '(' ? 1 : -1;
      // A ')' without its '(' stops here, even if a later '(' would bring the count back to 0.
      if (depth < 0) break;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < expression.size() && (IsAlpha(expression[end]) || IsDigit(expression[end]) || expression[end] == '.' ||
                                       expression[end] == '-' || expression[end] == '+' || expression[end] == ':'))
      ++end;
    if (end == i) break;
    const std::string_view word = expression.substr(i, end - i);
    // Operators count in upper case alone: "and" is taken for a license, so "MIT and X" is
    // refused, because an operator is due there.
    const bool operatorWord = word == "AND" || word == "OR" || word == "WITH";
    if (operatorWord == wantIdentifier) break;
    wantIdentifier = operatorWord;
    i = end;
  }
  // Each break above leaves i before the end, so the first test catches them all; the other two
  // catch an unclosed '(' and a missing last license.
  if (i < expression.size() || depth != 0 || wantIdentifier)
    return Error{
        "--license takes an SPDX license expression such as MIT, GPL-3.0-or-later or "
        "(MIT OR Apache-2.0), not '" +
        shown + "'"};
  return Status::Ok();
}

// An empty list passes, and the first bad item ends the check. MetainfoText does not look at the
// ids or values it writes, so wrong ones have to be stopped here.
Status CheckContentRating(const std::vector<std::string>& attributes) {
  static constexpr std::string_view kIds[] = {
      "violence-cartoon",     "violence-fantasy", "violence-realistic", "violence-bloodshed", "violence-sexual",
      "violence-desecration", "violence-slavery", "violence-worship",   "drugs-alcohol",      "drugs-narcotics",
      "drugs-tobacco",        "sex-nudity",       "sex-themes",         "sex-homosexuality",  "sex-prostitution",
      "sex-adultery",         "sex-appearance",   "language-profanity", "language-humor",     "language-discrimination",
      "social-chat",          "social-info",      "social-audio",       "social-location",    "social-contacts",
      "money-purchasing",     "money-gambling"};
  for (const std::string& item : attributes) {
    auto a = SplitLocalized(item);
    if (!a || std::find(std::begin(kIds), std::end(kIds), a->first) == std::end(kIds))
      return Error{"--content-rating: '" + item +
                   "' is not an OARS 1.1 attribute such as social-chat=intense or money-purchasing=mild"};
    if (a->second != "none" && a->second != "mild" && a->second != "moderate" && a->second != "intense")
      return Error{"--content-rating: the value of " + a->first + " is none, mild, moderate or intense, not '" +
                   a->second + "'"};
  }
  return Status::Ok();
}

// The locale is two or three lower-case letters, then optionally '_' with two capitals, then
// optionally '@' with a modifier. "zh_CN" moves i to 2 and then 5, its full length; "sr@latin"
// moves it to 2, 3 and then 8.
Status CheckLocalized(std::string_view what, std::string_view item) {
  auto l = SplitLocalized(item);
  bool ok = l && l->first.size() >= 2 && !l->second.empty();
  if (ok) {
    const std::string& locale = l->first;
    size_t i = 0;
    while (i < locale.size() && locale[i] >= 'a' && locale[i] <= 'z') ++i;
    ok = i >= 2 && i <= 3;
    if (ok && i < locale.size() && locale[i] == '_') {
      // The length test comes first, so that i + 1 and i + 2 are inside the text when they are
      // read. i moves on even after a failure, which changes nothing because ok is false by then
      // and the later steps test it.
      ok = i + 3 <= locale.size() && std::isupper(static_cast<unsigned char>(locale[i + 1])) &&
           std::isupper(static_cast<unsigned char>(locale[i + 2]));
      i += 3;
    }
    if (ok && i < locale.size() && locale[i] == '@') {
      ++i;
      while (i < locale.size() && std::isalnum(static_cast<unsigned char>(locale[i]))) ++i;
    }
    // Anything left over refuses the item, for instance the encoding in "en_US.UTF-8".
    ok = ok && i == locale.size();
  }
  if (!ok)
    return Error{std::string(what) + " takes locale=text, such as zh_CN=幻灯片 or en=Slides, not '" +
                 std::string(item) + "'"};
  // l holds a value here, since ok could not be true without one.
  return CheckPackageText(what, l->second);
}

// Nothing is escaped: a line break in a value would start a new field, so the values must have
// been checked as single lines before.
std::string DebianControlText(const ControlFields& c) {
  std::string t = "Package: " + c.package + "\n";
  t += "Version: " + c.version + "\n";
  t += "Architecture: " + c.architecture + "\n";
  t += "Maintainer: " + c.maintainer + "\n";
  t += "Installed-Size: " + std::to_string(c.installedSizeKiB) + "\n";
  if (!c.depends.empty()) t += "Depends: " + c.depends + "\n";
  if (!c.recommends.empty()) t += "Recommends: " + c.recommends + "\n";
  if (!c.provides.empty()) t += "Provides: " + c.provides + "\n";
  t += "Section: " + c.section + "\n";
  t += "Priority: optional\n";
  if (!c.homepage.empty()) t += "Homepage: " + c.homepage + "\n";
  t += "Description: " + c.summary + "\n";
  // Continuation lines of Description start with a space, and an empty one is written " ." because
  // a blank line would end the package's paragraph.
  for (const std::string& line : c.description) t += line.empty() ? " .\n" : " " + line + "\n";
  return t;
}

Result<std::string> PackagedRouterService(std::string_view serviceUnitText) {
  // The closing slash makes the match end at a folder boundary, so a folder whose name merely
  // begins the same is left alone.
  const std::string from = std::string(kRouterBinaryFolder) + "/";
  const std::string to = std::string(kPackagedRouterFolder) + "/";
  std::string out;
  bool replaced = false;
  size_t start = 0;
  while (start < serviceUnitText.size()) {
    size_t end = serviceUnitText.find('\n', start);
    // end goes past the line break, so each line carries its own, and a last line without one
    // comes out without one.
    end = end == std::string_view::npos ? serviceUnitText.size() : end + 1;
    std::string line(serviceUnitText.substr(start, end - start));
    // The key must stand at the start of the line, and its '=' keeps ExecStartPre= and similar
    // keys out.
    if (line.rfind("ExecStart=", 0) == 0) {
      const size_t at = line.find(from);
      if (at != std::string::npos) {
        line.replace(at, from.size(), to);
        replaced = true;
      }
    }
    out += line;
    start = end;
  }
  // Without a replacement the unit would still name the unpackaged folder, so this is an error
  // rather than an unchanged copy.
  if (!replaced) return Error{"the router's service unit has no ExecStart= under " + from};
  return out;
}

// Shell scripts for dpkg, which passes the action in $1. deb-systemd-helper records the enabled
// state, and deb-systemd-invoke acts on the running units. Removal masks the socket in postrm and
// the next postinst undoes that, so the two scripts have to change together. The "|| true" endings
// keep a failing systemd call from failing the whole package operation.
MaintainerScripts RouterMaintainerScripts() {
  const std::string socket = "'vela-http-router.socket'";
  const std::string both = "'vela-http-router.socket' 'vela-http-router.service'";
  MaintainerScripts s;
  // On "configure" dpkg passes the version configured before in $2, which is empty on a first
  // installation; the choice between restart and start rests on that. /run/systemd/system exists
  // where systemd is the running init, so nothing is started in a chroot without it.
  s.postinst =
      "#!/bin/sh\n"
      "set -e\n"
      "if [ \"$1\" = \"configure\" ] || [ \"$1\" = \"abort-upgrade\" ] || [ \"$1\" = \"abort-deconfigure\" ] || "
      "[ \"$1\" = \"abort-remove\" ] ; then\n"
      "\t# Removes a mask left by an earlier removal of this package.\n"
      "\tdeb-systemd-helper unmask " +
      socket +
      " >/dev/null || true\n"
      "\t# was-enabled is true on a first installation: the socket is enabled then; on upgrades\n"
      "\t# the administrator's choice stays.\n"
      "\tif deb-systemd-helper --quiet was-enabled " +
      socket +
      "; then\n"
      "\t\tdeb-systemd-helper enable " +
      socket +
      " >/dev/null || true\n"
      "\telse\n"
      "\t\tdeb-systemd-helper update-state " +
      socket +
      " >/dev/null || true\n"
      "\tfi\n"
      "fi\n"
      "if [ \"$1\" = \"configure\" ] || [ \"$1\" = \"abort-upgrade\" ] || [ \"$1\" = \"abort-deconfigure\" ] || "
      "[ \"$1\" = \"abort-remove\" ] ; then\n"
      "\tif [ -d /run/systemd/system ]; then\n"
      "\t\tsystemctl --system daemon-reload >/dev/null || true\n"
      "\t\t# An upgrade restarts the socket, which stops a service still running the old\n"
      "\t\t# binary; the next connection starts the new one.\n"
      "\t\tif [ -n \"$2\" ]; then\n"
      "\t\t\t_dh_action=restart\n"
      "\t\telse\n"
      "\t\t\t_dh_action=start\n"
      "\t\tfi\n"
      "\t\tdeb-systemd-invoke $_dh_action " +
      socket +
      " >/dev/null || true\n"
      "\tfi\n"
      "fi\n"
      "# A copy that a program installed without a package overrides these units.\n"
      "if [ \"$1\" = \"configure\" ] && [ -f /etc/systemd/system/vela-http-router.service ] && "
      "grep -q '^ExecStart=/usr/local/libexec/vela-run/' /etc/systemd/system/vela-http-router.service; then\n"
      "\techo \"vela-http-router: the router that a program installed in /etc/systemd/system and "
      "/usr/local/libexec/vela-run overrides this package; remove it with '<program> "
      "--remove-url-reservation' (as root), then run 'systemctl reenable --now vela-http-router.socket'.\" >&2\n"
      "fi\n"
      "exit 0\n";
  // Stops the units for "remove" alone, so during an upgrade the router keeps serving until
  // postinst restarts the socket. Both units are named, so that a service the socket has already
  // started ends as well.
  s.prerm =
      "#!/bin/sh\n"
      "set -e\n"
      "if [ -z \"${DPKG_ROOT:-}\" ] && [ \"$1\" = remove ] && [ -d /run/systemd/system ] ; then\n"
      "\tdeb-systemd-invoke stop " +
      both +
      " >/dev/null || true\n"
      "fi\n"
      "exit 0\n";
  // By now the package's files are gone and its dependencies may be too, so the helper is tested
  // for before use. "remove" masks the socket; "purge" clears the recorded state and then takes
  // the mask away.
  s.postrm =
      "#!/bin/sh\n"
      "set -e\n"
      "if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then\n"
      "\tsystemctl --system daemon-reload >/dev/null || true\n"
      "fi\n"
      "if [ \"$1\" = \"remove\" ]; then\n"
      "\tif [ -x \"/usr/bin/deb-systemd-helper\" ]; then\n"
      "\t\tdeb-systemd-helper mask " +
      socket +
      " >/dev/null || true\n"
      "\tfi\n"
      "fi\n"
      "if [ \"$1\" = \"purge\" ]; then\n"
      "\tif [ -x \"/usr/bin/deb-systemd-helper\" ]; then\n"
      "\t\tdeb-systemd-helper purge " +
      socket +
      " >/dev/null || true\n"
      "\t\tdeb-systemd-helper unmask " +
      socket +
      " >/dev/null || true\n"
      "\tfi\n"
      "fi\n"
      "exit 0\n";
  return s;
}

// Paths go into the spec's %files list inside double quotes and without RpmText, so a character
// that rpm would expand, match as a pattern or take for the end of the quote has to be refused
// here.
Status CheckRpmPath(std::string_view path) {
  if (path.find_first_of("%\"*?[]{}\\\n\r") != std::string_view::npos)
    return Error{"rpm packages cannot hold the path '" + std::string(path) +
                 "' (% \" * ? [ ] { } \\ are special to rpm); rename the program or use --format deb"};
  return Status::Ok();
}

namespace {

// A line of a section's text: rpm's macros kept from running, and a line that would start
// with '%' (a new section, such as %post, for rpm) moved in by one space.
std::string RpmSectionLine(std::string_view line) {
  // Doubling comes first, yet the line still starts with '%', so the space is added as well:
  // "%post" becomes " %%post".
  std::string out = RpmText(line);
  if (!out.empty() && out[0] == '%') out.insert(0, " ");
  return out;
}

}  // namespace

// Writes a spec that compiles nothing: the files are staged beforehand and %install copies them
// into the build root. Single values go through RpmText and description lines through
// RpmSectionLine, while dependency lists, script bodies and paths are inserted as they are and
// must arrive ready for rpm.
std::string RpmRecipeText(const RpmRecipe& recipe) {
  std::string t;
  t += "Name: " + RpmText(recipe.name) + "\n";
  t += "Version: " + RpmText(recipe.version) + "\n";
  t += "Release: 1\n";
  t += "Summary: " + RpmText(recipe.summary) + "\n";
  t += "License: " + RpmText(recipe.license.empty() ? "LicenseRef-Proprietary" : recipe.license) + "\n";
  if (!recipe.url.empty()) t += "URL: " + RpmText(recipe.url) + "\n";
  if (!recipe.packager.empty()) t += "Packager: " + RpmText(recipe.packager) + "\n";
  if (!recipe.requirements.empty()) t += "Requires: " + recipe.requirements + "\n";
  if (!recipe.recommendations.empty()) t += "Recommends: " + recipe.recommendations + "\n";
  if (!recipe.provides.empty()) t += "Provides: " + recipe.provides + "\n";
  t += "AutoReqProv: yes\n\n%description\n";
  for (const std::string& line : recipe.description) t += RpmSectionLine(line) + "\n";
  // The "/." copies what is in the stage folder, names starting with a dot included, and not the
  // folder itself. The shell takes the folder from an environment variable, so its path does not
  // appear in the spec.
  t += "\n%install\nmkdir -p \"$RPM_BUILD_ROOT\"\ncp -a \"$" + std::string(kRpmStageVariable) +
       "\"/. \"$RPM_BUILD_ROOT\"/\n";
  for (const auto& [name, body] :
       {std::pair{"post", &recipe.post}, std::pair{"preun", &recipe.preun}, std::pair{"postun", &recipe.postun}})
    if (!body->empty()) t += "\n%" + std::string(name) + "\n" + *body;
  t += "\n%files\n%defattr(-,root,root,-)\n";
  // %dir takes the folder itself into the package and not what it contains; without it rpm would
  // add everything below.
  for (const std::string& dir : recipe.ownedDirs) t += "%dir \"" + dir + "\"\n";
  for (const std::string& file : recipe.files) t += "\"" + file + "\"\n";
  if (!recipe.packager.empty() && !recipe.changelogDate.empty())
    t += "\n%changelog\n* " + recipe.changelogDate + " " + RpmText(recipe.packager) + " - " + RpmText(recipe.version) +
         "-1\n";
  for (const std::string& note : recipe.changelogNotes) t += "- " + RpmSectionLine(note) + "\n";
  if (recipe.changelogNotes.empty()) t += "- Packaged for installation.\n";
  return t;
}

// rpm passes a count in place of dpkg's action word: how many versions of the package will be left
// once the step is done. 1 in the first script means a first installation, 0 in the second means
// the last version is going, and 1 or more in the third means an upgrade. "|| :" keeps a failing
// systemctl from failing the script.
MaintainerScripts RouterRpmScripts() {
  MaintainerScripts s;
  s.postinst =
      "if [ $1 -eq 1 ]; then\n"
      "  systemctl --no-reload enable vela-http-router.socket >/dev/null 2>&1 || :\n"
      "fi\n"
      "if [ -d /run/systemd/system ]; then\n"
      "  systemctl daemon-reload >/dev/null 2>&1 || :\n"
      "  systemctl start vela-http-router.socket >/dev/null 2>&1 || :\n"
      "fi\n";
  s.prerm =
      "if [ $1 -eq 0 ]; then\n"
      "  systemctl --no-reload disable --now vela-http-router.socket vela-http-router.service >/dev/null 2>&1 || :\n"
      "fi\n";
  // On an upgrade this runs after the new files are in place, and try-restart moves a running
  // router to the new binary without starting one that was stopped.
  s.postrm =
      "if [ -d /run/systemd/system ]; then\n"
      "  systemctl daemon-reload >/dev/null 2>&1 || :\n"
      "  if [ $1 -ge 1 ]; then\n"
      "    systemctl try-restart vela-http-router.service >/dev/null 2>&1 || :\n"
      "  fi\n"
      "fi\n";
  return s;
}

// Parses the option set, sets EX_Create_Update to false and writes the object out again with
// AppendJson. The spacing is therefore AppendJson's own, even when nothing was turned off. If the
// member is missing, none is added.
Result<std::string> OptionsWithUpdatesOff(std::string_view jsonUtf8, bool& changed) {
  changed = false;
  std::optional<JsonValue> json = ParseJson(jsonUtf8);
  if (!json || json->kind != JsonValue::Kind::Object) return Error{"the program's option set is not a JSON object"};
  bool first = true;
  // Goes on after the first match: duplicates are set to false too, so a reader that takes the
  // last one also finds updates off. changed follows the first alone: true then false reports a
  // change, false then true does not.
  for (size_t i = 0; i < json->memberNames.size(); ++i) {
    if (json->memberNames[i] != "EX_Create_Update") continue;
    JsonValue& v = json->memberValues[i];
    // The first member counts; a true there means the program would update itself.
    if (first && v.kind == JsonValue::Kind::Bool && v.boolean) changed = true;
    first = false;
    // Starting from an empty value drops the old text, items and members, which would otherwise
    // linger beside the new kind.
    v = JsonValue{};
    v.kind = JsonValue::Kind::Bool;
    v.boolean = false;
  }
  std::string out;
  AppendJson(out, *json, 0);
  out += "\n";
  return out;
}

}  // namespace vela::pack
