// The update folder's control file "NewVersion.txt": where it is, how it reads, and the
// version numbers it carries. The format is described in docs/update.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Result.h"

namespace vela::update {

inline constexpr char kControlFileName[] = "NewVersion.txt";
// A control file is a few hundred bytes; anything much larger is not one.
inline constexpr size_t kMaxControlFileSize = size_t{64} * 1024;

// A program version a.b.c.d, compared number by number (std::array compares that way).
using FileVersion = std::array<uint16_t, 4>;

// "a.b.c.d": exactly four decimal numbers 0..65535 separated by dots, nothing else.
std::optional<FileVersion> ParseFileVersion(std::string_view text);
std::string FileVersionText(const FileVersion& version);

// True when `offered` is greater than `running` number by number. A running program
// without a version (empty text, as GetFileVersionText gives then) counts as 0.0.0.0;
// text that is no version is never older than anything.
bool IsNewerVersion(const FileVersion& offered, std::string_view running);

// The control file's address for the option EX_Update_URL: the URL + "/NewVersion.txt",
// or the URL + "NewVersion.txt" when it already ends in "/".
std::string ControlFileAddress(std::string_view updateUrl);
// The address of a file beside the control file: everything of the control file's address
// up to its last "/", then the file name with every byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded.
std::string SiblingAddress(std::string_view controlAddress, std::string_view fileName);

// The keys of the section "update", as published. Missing keys stay empty.
struct UpdateControl {
  std::optional<std::string> descr;  // the what's-new text (escapes decoded), if any
  std::string date;                  // dd/mm/yyyy, informative
  std::string time;                  // hh:nn, informative
  std::string localversion;          // informative (see docs/update.md)
  std::string newversionText;        // as written
  FileVersion newversion{};          // parsed
  std::string newsize;               // decimal byte count, checked by ReadOffer
  std::string newchecksum;           // SHA-256 in hexadecimal, checked by ReadOffer
  std::string unconditional;         // accepted, has no effect (see docs/update.md)
  std::string file;                  // the new program's file name beside the control file
  std::string program;               // EX_exeFileName of the program the update is for
  std::string programid;             // the program id (32 hexadecimal digits) it is for
  std::string signature;             // Base64 of the Ed25519 signature
  // Every key of the section as read, in file order, the first of repeated keys only: the
  // name in lower case and the value's bytes as written (after the quote removal, before any
  // decoding). What the signature covers is formed from these.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Reads the control file's text: UTF-8 with or without a byte-order mark, lines ending in
// LF or CR LF, "[section]" and "key=value" lines, ";" and "#" comment lines. Section and key
// names ignore case; the first of repeated keys counts; one pair of double quotes around a
// value is removed. An error when the text has no section "update" or its "newversion" is
// missing or not a version a.b.c.d.
Result<UpdateControl> ParseControlFile(std::string_view text);

// The what's-new lines of a control file: nothing when it has no (or an empty) "descr".
std::optional<std::vector<std::string>> WhatsNewLines(const UpdateControl& control);

// What a download needs, checked: an error names the first key that is missing or bad.
struct UpdateOffer {
  FileVersion version{};
  std::string versionText;
  std::string file;
  uint64_t size = 0;
  std::string sha256Hex;  // 64 lower-case hexadecimal digits
  std::string programId;  // 32 lower-case hexadecimal digits
  std::vector<uint8_t> signature;
};
inline constexpr uint64_t kMaxProgramSize = uint64_t{1} << 36;  // 64 GiB
Result<UpdateOffer> ReadOffer(const UpdateControl& control);

// Escapes a what's-new text for the "descr" value (line breaks become "\n", a backslash
// "\\"), and the writer of a control file (used by the publisher).
std::string EscapeDescr(std::string_view text);
std::string FormatControlFile(const UpdateControl& control);

// True when `name` can name a file beside the control file: 1..255 bytes, not "." or "..",
// without "/", "\" or control characters.
bool IsPlainFileName(std::string_view name);

}  // namespace vela::update
