/*
 * Turns the text of a control file into an offer that can be downloaded, in two stages.
 * ParseControlFile splits the text into strings and checks just the section and newversion, so a
 * caller can compare versions before it asks for more. ReadOffer then checks the values a download
 * depends on and converts them, stopping at the first bad one. FormatControlFile and EscapeDescr
 * go the other way and write the text. The functions share no state; what passes between them is
 * the UpdateControl, whose raw fields are kept apart from the cleaned members because the
 * signature covers them.
 */
#include "update/UpdateControlFile.h"

#include <cctype>

#include "support/Base64.h"
#include "support/CodePage.h"

namespace vela::update {
namespace {

// The result points into the caller's text. A carriage return is dropped at the end alone, which
// is what remains of CR LF after a split at LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which bytes from 0x80 up can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so
// that a carelessly saved control file still shows as text.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte lets a valid sequence right after the bad byte still be recognised;
      // three bad bytes in a row give three marks.
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// One pass from left to right, so a pair that has been used is not read again: two backslashes and
// an n become one backslash and an n, not a line break. An unknown escape or a backslash at the
// very end stays as written.
std::string UnescapeDescr(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
      out += s[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// True for an empty text, so callers check the length as well.
bool IsHexDigits(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<FileVersion> ParseFileVersion(std::string_view text) {
  FileVersion version{};
  size_t part = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view number = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Checking part first keeps the write below inside the array when a fifth number follows. Five
    // digits give at most 99999, so value cannot overflow before the range check. An empty number
    // rejects "1..2.3" and "1.2.3.".
    if (part >= version.size() || number.empty() || number.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    version[part++] = static_cast<uint16_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Catches too few numbers: "1.2.3" leaves the loop with part at 3.
  if (part != version.size()) return std::nullopt;
  return version;
}

std::string FileVersionText(const FileVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

bool IsNewerVersion(const FileVersion& offered, std::string_view running) {
  if (running.empty()) return offered > FileVersion{};
  std::optional<FileVersion> current = ParseFileVersion(running);
  return current && offered > *current;
}

std::string ControlFileAddress(std::string_view updateUrl) {
  std::string address(updateUrl);
  if (address.empty() || address.back() != '/') address += '/';
  return address + kControlFileName;
}

std::string SiblingAddress(std::string_view controlAddress, std::string_view fileName) {
  const size_t slash = controlAddress.rfind('/');
  // Without a slash the folder part is empty and the result is the encoded name alone.
  std::string address(controlAddress.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : fileName) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      address += c;
    } else {
      address += '%';
      // High half first: a space is 0x20, so it becomes "%20".
      address += kHex[b >> 4];
      address += kHex[b & 15];
    }
  }
  return address;
}

Result<UpdateControl> ParseControlFile(std::string_view text) {
  // Must come before the split into lines, or a "[update]" on the first line would not begin with
  // "[" and its keys would be skipped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  UpdateControl control;
  bool inUpdate = false;
  bool sawUpdate = false;
  bool sawVersion = false;
  std::vector<std::string> seen;
  size_t pos = 0;
  // A last line without LF is read too, since end then becomes the text size. After a final LF,
  // pos equals the size and gives one more empty line, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Any other header, or one without "]", ends the section, and its keys are ignored until the
      // next "[update]".
      inUpdate = close != std::string_view::npos && Lower(Trim(line.substr(1, close - 1))) == "update";
      sawUpdate = sawUpdate || inUpdate;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inUpdate || eq == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // Spaces inside the quotes survive because trimming came first. The size check leaves a single
    // quote character alone.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool repeated = false;
    for (const std::string& k : seen) repeated = repeated || k == key;
    // Skipped before anything is stored, so the members and fields agree on which value counts.
    if (repeated) continue;
    seen.push_back(key);
    // Unknown keys are recorded too, and with their original bytes, since replacing invalid UTF-8
    // here would change the text that the signature is checked against.
    control.fields.emplace_back(key, std::string(value));
    const std::string v = ValidUtf8(value);
    if (key == "descr") {
      control.descr = UnescapeDescr(v);
    } else if (key == "date") {
      control.date = v;
    } else if (key == "time") {
      control.time = v;
    } else if (key == "localversion") {
      control.localversion = v;
    } else if (key == "newversion") {
      control.newversionText = v;
      sawVersion = true;
    } else if (key == "newsize") {
      control.newsize = v;
    } else if (key == "newchecksum") {
      control.newchecksum = v;
    } else if (key == "unconditional") {
      control.unconditional = v;
    } else if (key == "file") {
      control.file = v;
    } else if (key == "program") {
      control.program = v;
    } else if (key == "programid") {
      control.programid = v;
    } else if (key == "signature") {
      control.signature = v;
    }
  }
  if (!sawUpdate) return Error{"the control file has no section [update]"};
  if (!sawVersion) return Error{"the control file names no newversion"};
  std::optional<FileVersion> version = ParseFileVersion(control.newversionText);
  if (!version) return Error{"newversion \"" + control.newversionText + "\" is not a version a.b.c.d"};
  control.newversion = *version;
  return control;
}

// A line break at the end yields a last empty line: "a\nb\n" gives "a", "b" and "".
std::optional<std::vector<std::string>> WhatsNewLines(const UpdateControl& control) {
  if (!control.descr || control.descr->empty()) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = control.descr->find('\n', start);
    lines.push_back(control.descr->substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Refusing separators and the two dot names keeps the address built from the name in the control
// file's own folder.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

Result<UpdateOffer> ReadOffer(const UpdateControl& control) {
  UpdateOffer offer;
  offer.version = control.newversion;
  offer.versionText = FileVersionText(control.newversion);
  if (control.file.empty()) return Error{"the control file names no file"};
  if (!IsPlainFileName(control.file)) return Error{"file \"" + control.file + "\" is not a plain file name"};
  offer.file = control.file;
  if (control.newsize.empty()) return Error{"the control file gives no newsize"};
  // Twelve digits at most fit easily in 64 bits, so std::stoull below can neither overflow nor
  // meet a character it cannot read.
  if (control.newsize.size() > 12 || control.newsize.find_first_not_of("0123456789") != std::string::npos)
    return Error{"newsize \"" + control.newsize + "\" is not a byte count"};
  offer.size = std::stoull(control.newsize);
  if (offer.size == 0 || offer.size > kMaxProgramSize) return Error{"newsize " + control.newsize + " is out of range"};
  if (control.newchecksum.size() != 64 || !IsHexDigits(control.newchecksum))
    return Error{"newchecksum is not a SHA-256 in 64 hexadecimal digits"};
  // Lower case because the digest of the download is compared as text with what HexText writes;
  // the program id below is compared the same way.
  offer.sha256Hex = Lower(control.newchecksum);
  if (control.programid.empty()) return Error{"the control file names no programid"};
  if (control.programid.size() != 32 || !IsHexDigits(control.programid))
    return Error{"programid is not 32 hexadecimal digits"};
  offer.programId = Lower(control.programid);
  if (control.signature.empty()) return Error{"the update is not signed"};
  offer.signature = Base64Decode(control.signature);
  if (offer.signature.size() != 64) return Error{"the signature is not 64 bytes of Base64"};
  return offer;
}

// Undone by UnescapeDescr, except that CR LF and a lone CR come back as LF. In CR LF the CR is
// dropped and the LF writes the escape, so the pair counts as one break.
std::string EscapeDescr(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') out += "\\n";  // a lone CR is a line break too
    } else {
      out += c;
    }
  }
  return out;
}

// Empty values are left out, and the version is taken from newversionText, not from the parsed
// numbers. Just descr is escaped, so the other values must not contain line breaks. The order of
// keys does not affect the signature, whose text is sorted.
std::string FormatControlFile(const UpdateControl& c) {
  std::string out = "[update]\r\n";
  const auto put = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + "=" + value + "\r\n";
  };
  if (c.descr) put("descr", EscapeDescr(*c.descr));
  put("date", c.date);
  put("time", c.time);
  put("localversion", c.localversion);
  put("newversion", c.newversionText);
  put("newsize", c.newsize);
  put("newchecksum", c.newchecksum);
  put("unconditional", c.unconditional);
  put("file", c.file);
  put("program", c.program);
  put("programid", c.programid);
  put("signature", c.signature);
  return out;
}

}  // namespace vela::update
