/*
 * Builds a packaged program out of a template, options and a web application, and describes one
 * that exists. Pack checks its inputs first, then writes an encrypted archive and a changed copy
 * of the template to temporary files beside the output, joins them and renames the result into
 * place. Inspect goes the other way: it reads the footer, decrypts the options and lists the
 * archive. Both run CheckOptionsJson, so they judge options by the same rules. The order in Pack
 * matters: resources are written before the payload is appended, because the footer has to end the
 * file.
 */
#include "pack/Packer.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "build_settings.h"
#include "content/Payload.h"
#include "content/ZipArchive.h"
#include "pack/KeyFiles.h"
#include "pack/OptionEncoder.h"
#include "pack/PayloadWriter.h"
#include "pack/PeResources.h"
#include "pack/ResourceWriter.h"
#include "pack/UpdatePublish.h"
#include "pack/ZipWriter.h"
#include "startup/JsonObject.h"
#include "startup/OptionBlob.h"
#include "support/Base64.h"
#include "support/CodePage.h"
#include "support/ErrnoText.h"
#include "support/Resources.h"
#include "update/UpdateVerify.h"

namespace vela::pack {
namespace {

enum class Kind { Bool, Int, Text, DateTime };

struct KeyKind {
  const char* key;
  Kind kind;
};

// Each X(kind, key) line of OptionKeys.inc becomes one entry: X(Int, Foo) would give {"Foo",
// Kind::Int}. The enumerators of Kind must therefore match the kinds used there.
constexpr KeyKind kOptionKinds[] = {
#define X(kind, key) {#key, Kind::kind},
#include "startup/OptionKeys.inc"
#undef X
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return "true or false";
    case Kind::Int:
      return "an integer number";
    case Kind::Text:
      return "a string";
    case Kind::DateTime:
      return "a number (days since 1899-12-30)";
  }
  return "";
}

// Text also accepts a bare number, so 42 passes as well as "42". Int and DateTime look the same
// here; CheckOptionsJson tests the range of Int afterwards.
bool KindMatches(Kind kind, const JsonValue& v) {
  switch (kind) {
    case Kind::Bool:
      return v.kind == JsonValue::Kind::Bool;
    case Kind::Int:
    case Kind::DateTime:
      return v.kind == JsonValue::Kind::Number;
    case Kind::Text:
      return v.kind == JsonValue::Kind::String || v.kind == JsonValue::Kind::Number;
  }
  return false;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{SystemError("cannot read", path)};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Error{"cannot read " + path};
  return text;
}

// A file path that is removed when the object goes, unless released.
class TempFile {
 public:
  // mkstemp creates the file and replaces the X's with a unique ending. The descriptor is closed
  // at once because the file is used by path. An empty path_ marks failure, which callers test
  // with ok().
  explicit TempFile(const std::string& nearPath) {
    std::string pattern = nearPath + ".part-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      path_ = pattern;
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // With copies, the first one destroyed would remove the file under the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// Compares whole names without regard to case: "Index.HTML" passes, while "docs/index.html" has 15
// characters and is skipped by the length test.
bool HasRootIndex(const std::vector<ZipInput>& inputs) {
  for (const ZipInput& input : inputs) {
    if (input.name.size() != 10) continue;
    bool same = true;
    for (size_t i = 0; i < 10 && same; ++i)
      same = std::tolower(static_cast<unsigned char>(input.name[i])) == "index.html"[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> CheckOptionsJson(const std::string& jsonUtf8) {
  std::optional<JsonValue> json = ParseJson(jsonUtf8);
  if (!json) return Error{"the options file is not valid JSON"};
  if (json->kind != JsonValue::Kind::Object) return Error{"the options file must hold one JSON object"};
  std::vector<std::string> warnings;
  std::vector<std::string> seen;
  for (size_t i = 0; i < json->memberNames.size(); ++i) {
    const std::string& name = json->memberNames[i];
    const JsonValue& value = json->memberValues[i];
    // Must come before the checks below: a later duplicate does not count, so its kind and range
    // are not judged.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      warnings.push_back("option " + name + " appears more than once; the first one counts");
      continue;
    }
    seen.push_back(name);
    const KeyKind* known = nullptr;
    for (const KeyKind& k : kOptionKinds)
      if (name == k.key) known = &k;
    if (!known) {
      warnings.push_back("unknown option " + name + " is ignored");
      continue;
    }
    if (!KindMatches(known->kind, value)) {
      warnings.push_back("option " + name + " should be " + KindName(known->kind) +
                         "; the program will use its default");
      continue;
    }
    if (known->kind == Kind::Int) {
      // Matching the kind is not enough: 3000000000 is a JSON number but exceeds 2147483647.
      Result<int32_t> r = ReadInt(*json, name);
      if (!r) return Error{"option " + name + " must be an integer literal in the 32-bit range, not " + value.text};
    }
  }
  return warnings;
}

std::optional<std::vector<uint16_t>> ParseVersion(const std::string& text) {
  std::vector<uint16_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Digits only and at most five of them, so std::stoul can neither throw nor overflow; 65536 to
    // 99999 are left to the next check.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    unsigned long value = std::stoul(part);
    if (value > 65535) return std::nullopt;
    parts.push_back(static_cast<uint16_t>(value));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts;
}

Result<std::vector<uint8_t>> ChooseProgramId(const PackRequest& request) {
  std::vector<uint8_t> id;
  if (!request.programId.empty()) {
    if (!update::IsProgramIdText(request.programId))
      return Error{"--program-id must be 32 hexadecimal digits, not " + request.programId};
    // Two digits make one byte: an id that starts with "0aff" gives 0x0A, 0xFF. The check above
    // has to pass first, since std::stoul throws on text without digits.
    for (size_t i = 0; i < update::kProgramIdSize; ++i)
      id.push_back(static_cast<uint8_t>(std::stoul(request.programId.substr(2 * i, 2), nullptr, 16)));
    return id;
  }
  // A new build packed over the old one stays the same program for its updates.
  if (std::optional<std::vector<uint8_t>> old =
          LoadResourceFromFile(request.outputPath, update::kProgramIdResourceName, ResourceType::RawData);
      old && old->size() == update::kProgramIdSize)
    return *old;
  // Reached when the output path yields no id resource, or one of another size.
  id.resize(update::kProgramIdSize);
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) return Error{"cannot make a random program id"};
  return id;
}

// An early return leaves the output untouched, since it is changed only by the rename near the
// end; the TempFile destructors remove what was written so far.
Status Pack(const PackRequest& request, std::ostream& log) {
  namespace fs = std::filesystem;
  std::error_code ec;

  // Options first: the cheapest input to get wrong.
  Result<std::string> json = ReadWholeFile(request.optionsPath);
  if (!json) return Error{json.error()};
  Result<std::vector<std::string>> warnings = CheckOptionsJson(*json);
  if (!warnings && !request.uncheckedOptions) return Error{request.optionsPath + ": " + warnings.error()};
  if (!warnings) log << "warning: " << warnings.error() << " (packed as it is)\n";
  if (warnings)
    for (const std::string& w : *warnings) log << "warning: " << w << "\n";
  Result<std::string> blob = EncodeOptionBlob(*json);
  if (!blob) return Error{blob.error()};

  std::optional<std::vector<uint16_t>> version;
  if (!request.version.empty()) {
    version = ParseVersion(request.version);
    if (!version) return Error{"--version must look like a.b.c.d with numbers 0..65535, not " + request.version};
  }
  std::optional<std::string> icon;
  if (!request.iconPath.empty()) {
    Result<std::string> png = ReadWholeFile(request.iconPath);
    if (!png) return Error{png.error()};
    if (png->size() < 8 || png->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
      return Error{request.iconPath + " is not a PNG image"};
    icon = *png;
  }

  Result<std::vector<uint8_t>> programId = ChooseProgramId(request);
  if (!programId) return Error{programId.error()};

  std::optional<update::PublicKey> updateKey;
  if (!request.updateKeyPath.empty()) {
    Result<update::PublicKey> key = ReadPublicKeyFile(request.updateKeyPath);
    if (!key) return Error{key.error()};
    updateKey = *key;
  }

  // The template: a shell without a payload of its own.
  std::optional<std::vector<ResourceEntry>> resources = ReadResourceSection(request.templatePath);
  bool templateIsPe = false;  // a Windows template: its resources are PE resources
  {
    std::ifstream in(request.templatePath, std::ios::binary);
    char magic[4] = {};
    if (!fs::is_regular_file(request.templatePath, ec) || !in.read(magic, 4))
      return Error{"cannot read the template " + request.templatePath};
    templateIsPe = magic[0] == 'M' && magic[1] == 'Z';
    // The literal is split because \x would otherwise take the E of ELF as another hexadecimal
    // digit.
    if (std::memcmp(magic,
                    "\x7F"
                    "ELF",
                    4) != 0 &&
        !templateIsPe)
      return Error{"the template " + request.templatePath + " is not an ELF or PE program"};
  }
  // Only an intact footer leads to refusal. An error from ReadFooter or a failed check is what a
  // plain shell is expected to give.
  if (Result<FooterReport> footer = ReadFooter(request.templatePath); footer && footer->check == FooterCheck::kOk)
    return Error{"the template " + request.templatePath + " is already a packaged program; use the plain shell"};

  // The web application.
  Result<std::vector<ZipInput>> inputs =
      fs::is_directory(request.source, ec) ? CollectFolder(request.source) : CollectZip(request.source);
  if (!inputs) return Error{request.source + ": " + inputs.error()};
  if (!HasRootIndex(*inputs)) return Error{request.source + ": the web application needs an index.html at its root"};

  uint64_t total = 0;
  for (const ZipInput& in : *inputs) {
    if (!in.sourcePath.empty())
      total += fs::file_size(in.sourcePath, ec);
    else
      total += in.data.size();
  }
  // The total serves only this threshold of 16 MiB; the percentages use the counts passed to the
  // callback.
  const bool showProgress = total >= (16u << 20);
  int lastPercent = -1;
  ProgressFn progress = [&](uint64_t done, uint64_t all) {
    if (!showProgress || all == 0) return;
    int percent = static_cast<int>(done * 100 / all);
    const int step = request.progressInPlace ? 5 : 25;
    // Reports once per step. With a step of 25, 24% divides to 0, the same as the initial -1, so
    // the first line comes at 25% or later; 49% then still divides to 1 and is skipped, and 50% is
    // reported.
    if (percent / step == lastPercent / step) return;
    lastPercent = percent;
    if (request.progressInPlace)
      log << "\rpacking " << inputs->size() << " files: " << percent << "%" << (percent == 100 ? "\n" : "");
    else
      log << "packing " << inputs->size() << " files: " << percent << "%\n";
    log << std::flush;
  };

  // Both lie next to the output so that the final rename stays within one file system, where it
  // replaces the old file in one step.
  TempFile archive(request.outputPath);
  TempFile program(request.outputPath);
  if (!archive.ok() || !program.ok()) return Error{"cannot create files next to " + request.outputPath};
  Status zipped = WriteEncryptedZip(*inputs, settings::kArchivePassword, archive.path(), progress);
  if (!zipped) return Error{"cannot write the archive: " + zipped.error()};

  // Resources: the template's own (menu icons, styles, main icon), then ours replace by name.
  std::vector<ResourceEntry> entries = resources ? *resources : std::vector<ResourceEntry>{};
  // Removes the entries of the same type and name before adding the new one, so a template's own
  // value cannot remain beside it. The same name under another type stays.
  const auto put = [&entries](ResourceType type, const std::string& name, std::vector<uint8_t> data) {
    std::erase_if(entries, [&](const ResourceEntry& e) { return e.type == type && e.name == name; });
    entries.push_back(ResourceEntry{type, name, std::move(data)});
  };
  put(ResourceType::RawData, kOptionResourceName, std::vector<uint8_t>(blob->begin(), blob->end()));
  // Without a requested version, icon or update key, the template's own entries of those names
  // stay in place.
  if (version)
    put(ResourceType::Version, "VERSION",
        MakeVersionRecord((*version)[0], (*version)[1], (*version)[2], (*version)[3]));
  if (icon) put(ResourceType::Icon, "MAINICON", std::vector<uint8_t>(icon->begin(), icon->end()));
  if (updateKey)
    put(ResourceType::RawData, update::kUpdateKeyResourceName,
        std::vector<uint8_t>(updateKey->begin(), updateKey->end()));
  put(ResourceType::RawData, update::kProgramIdResourceName, *programId);
  Status written = templateIsPe ? WritePeTemplateResources(request.templatePath, program.path(), entries)
                                : WriteResourceSection(request.templatePath, program.path(), entries);
  if (!written) return Error{"cannot write the program's resources: " + written.error()};

  // Comes after the resources: the footer records the program's current length as the payload
  // offset and must be the last thing in the file.
  Status appended = AppendPayloadWithCrc(program.path(), archive.path());
  if (!appended) return Error{"cannot append the archive: " + appended.error()};
  // mkstemp creates files with mode 0600, so the missing read and execute bits are added before
  // the rename makes the program visible.
  if (chmod(program.path().c_str(), 0755) != 0) return Error{"cannot make the program executable: " + ErrnoText()};
  if (rename(program.path().c_str(), request.outputPath.c_str()) != 0)
    return Error{SystemError("cannot write", request.outputPath)};
  // After the rename the temporary name is gone; Release drops the destructor's unlink of it.
  program.Release();
  return {};
}

}  // namespace vela::pack

namespace vela::pack {

// Prints what it can before judging: a bad footer checksum or damaged options go into the output,
// and the error for a payload that is not intact comes only after the options section.
Status Inspect(const std::string& programPath, std::ostream& out) {
  Result<FooterReport> report = ReadFooter(programPath);
  if (!report) return Error{report.error()};
  const PayloadFooter& f = report->footer;
  const bool checksumOk = FooterChecksum(f) == f.Checksum;
  out << "Program: " << programPath << " (" << report->fileSize << " bytes)\n";
  DescribeVersionAndUpdateKey(programPath, out);
  out << "Footer (last " << kPayloadFooterSize << " bytes):\n";
  out << "  Magic          " << (f.Magic == kPayloadMagic ? "ok" : "FAILED") << "\n";
  out << "  PayloadOffset  " << f.PayloadOffset << "\n";
  out << "  PayloadSize    " << f.PayloadSize << "\n";
  char reserved[16];
  std::snprintf(reserved, sizeof reserved, "0x%08X", f.Reserved);
  out << "  Reserved       " << reserved
      << (report->reservedIsPayloadCrc ? " (CRC-32 of the payload: matches)" : " (not the CRC-32 of the payload)")
      << "\n";
  out << "  Checksum       " << f.Checksum << " " << (checksumOk ? "ok" : "FAILED") << "\n";
  out << "  Extraction     " << report->message << "\n";

  out << "Options (resource " << kOptionResourceName << "):\n";
  std::optional<std::vector<uint8_t>> resource =
      LoadResourceFromFile(programPath, kOptionResourceName, ResourceType::RawData);
  if (!resource) {
    out << "  none\n";
  } else {
    std::string_view base64(reinterpret_cast<const char*>(resource->data()), resource->size());
    Result<DecryptedBlob> blob =
        DecryptTaggedBlob(Base64Decode(base64), settings::kOptionKeyText, settings::kOptionIvText);
    if (!blob) {
      out << "  damaged: " << blob.error() << "\n";
    } else if (!blob->tagMatched) {
      out << "  damaged: the integrity tag does not match\n";
    } else {
      std::string text = AnsiToUtf8(blob->plaintext);
      // Drops the zero padding that EncodeOptionBlob added, which the JSON check would otherwise
      // see.
      std::erase(text, '\0');
      Result<std::vector<std::string>> check = CheckOptionsJson(text);
      out << text << "\n";
      if (!check)
        out << "  error: " << check.error() << "\n";
      else
        for (const std::string& w : *check) out << "  warning: " << w << "\n";
    }
  }

  // Extraction depends on the footer's offset and size, so nothing past this point runs unless the
  // footer check passed.
  if (report->check != FooterCheck::kOk) {
    out << "Archive: no intact payload\n";
    return Error{"the file carries no intact payload"};
  }
  TempFile copy("/tmp/vela-inspect");
  std::string message;
  if (!copy.ok() || !ExtractPayload(programPath, copy.path(), message))
    return Error{"cannot read the payload: " + message};
  int fd = open(copy.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"cannot read the payload"};
  std::vector<ArchiveEntryInfo> entries;
  try {
    entries = ListArchiveEntries(fd);
  } catch (const ArchiveError& e) {
    // The descriptor is a plain int here, so it must be closed on this path as well as after the
    // try block.
    close(fd);
    return Error{std::string("the payload is not a readable archive: ") + e.what()};
  }
  close(fd);
  out << "Archive: " << entries.size() << " entries\n";
  out << "  method    encrypted  size        compressed  name\n";
  for (const ArchiveEntryInfo& e : entries) {
    char line[96];
    // Two 20-digit sizes still fit in 96 bytes; the name is written separately since its length
    // has no bound here. The std::to_string temporary lives until snprintf returns.
    std::snprintf(line, sizeof line, "  %-8s  %-9s  %10llu  %10llu  ",
                  e.method == 0   ? "stored"
                  : e.method == 8 ? "deflate"
                                  : std::to_string(e.method).c_str(),
                  e.encrypted() ? "yes" : "no", static_cast<unsigned long long>(e.uncompressedSize),
                  static_cast<unsigned long long>(e.compressedSize));
    out << line << e.name << "\n";
  }
  return {};
}

}  // namespace vela::pack
