// Fixtures of the update tests: small programs with a version record and an update key,
// the author's key pair, an update folder made by the publisher, and an in-memory server.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "pack/KeyFiles.h"
#include "pack/ResourceWriter.h"
#include "pack/UpdatePublish.h"
#include "support/Base64.h"
#include "update/UpdateControlFile.h"
#include "update/UpdateTransport.h"
#include "update/UpdateVerify.h"
#include "update/uWebUpdate.h"

namespace vela::test {

// The program id of the test programs, unless a test gives another.
inline constexpr char kTestProgramId[] = "0123456789abcdef0011223344556677";

// A program file: a copy of /bin/true carrying a version record, optionally an update key,
// a program id (none when empty), and `filler` bytes of a raw resource so that builds of
// one version differ in content.
inline void MakeProgram(const std::string& path, const std::string& version,
                        const std::optional<update::PublicKey>& key, size_t filler = 0, uint32_t seed = 1,
                        const std::string& programId = kTestProgramId) {
  std::vector<ResourceEntry> entries;
  if (!version.empty()) {
    std::optional<update::FileVersion> v = update::ParseFileVersion(version);
    ASSERT_TRUE(v) << version;
    entries.push_back(
        {ResourceType::Version, kVersionResourceName, pack::MakeVersionRecord((*v)[0], (*v)[1], (*v)[2], (*v)[3])});
  }
  if (key) entries.push_back({ResourceType::RawData, update::kUpdateKeyResourceName, {key->begin(), key->end()}});
  if (!programId.empty()) {
    std::vector<uint8_t> id;
    for (size_t i = 0; i + 1 < programId.size(); i += 2)
      id.push_back(static_cast<uint8_t>(std::stoul(programId.substr(i, 2), nullptr, 16)));
    entries.push_back({ResourceType::RawData, update::kProgramIdResourceName, id});
  }
  if (filler) entries.push_back({ResourceType::RawData, "filler", RandomBytes(filler, seed)});
  Status s = pack::WriteResourceSection("/bin/true", path, entries);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A key pair made by the packer's keygen in `dir`.
struct KeyPair {
  std::string privatePath;
  pack::SigningKey signing;
  update::PublicKey publicKey() const { return signing.publicKey; }
};
inline KeyPair MakeKeyPair(const std::string& dir, const std::string& name) {
  KeyPair pair;
  pair.privatePath = dir + "/" + name;
  Status made = pack::GenerateKeyPair(pair.privatePath);
  EXPECT_TRUE(made.ok()) << made.error();
  Result<pack::SigningKey> key = pack::ReadSigningKey(pair.privatePath);
  EXPECT_TRUE(key.ok());
  if (key) pair.signing = *key;
  return pair;
}

// Publishes `program` into `folder` with the packer; returns its log.
inline std::string Publish(const std::string& program, const KeyPair& key, const std::string& folder,
                           const std::string& descr = "") {
  std::ostringstream log;
  pack::PublishRequest request{program, key.privatePath, descr, folder, 1700000000};
  Status s = pack::Publish(request, log);
  EXPECT_TRUE(s.ok()) << s.error();
  return log.str();
}

// The control file `text` signed anew by `key` in the current form (for tests that change
// a key as an author would).
inline std::string Resigned(const std::string& text, const KeyPair& key) {
  Result<update::UpdateControl> control = update::ParseControlFile(text);
  EXPECT_TRUE(control.ok());
  if (!control) return text;
  Result<std::vector<uint8_t>> signature = pack::SignEd25519(key.signing, update::SignedControlText(control->fields));
  EXPECT_TRUE(signature.ok());
  control->signature = Base64Encode(signature->data(), signature->size());
  return update::FormatControlFile(*control);
}

// An in-memory web server: files by address, optionally cut off after some bytes, or
// redirected to another address.
class FakeTransport : public update::IUpdateTransport {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, size_t> cutAfter;        // the connection drops after this many bytes
  std::map<std::string, std::string> redirects;  // address → where it leads
  std::vector<std::string> requests;

  // Serves every file of a local folder under `baseUrl` (which ends in "/").
  void ServeFolder(const std::string& folder, const std::string& baseUrl) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
      files[baseUrl + entry.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
  }

  Status Get(const std::string& requested, uint64_t maxBytes, const Sink& sink, const StopRequest& stop,
             std::string* finalUrl) override {
    requests.push_back(requested);
    const auto redirect = redirects.find(requested);
    const std::string url = redirect == redirects.end() ? requested : redirect->second;
    if (finalUrl) *finalUrl = url;
    auto it = files.find(url);
    if (it == files.end()) return Error{url + ": 404 Not Found"};
    const std::string& body = it->second;
    auto cut = cutAfter.find(url);
    const size_t limit = cut == cutAfter.end() ? body.size() : std::min(cut->second, body.size());
    for (size_t at = 0; at < limit;) {
      const size_t n = std::min<size_t>(4096, limit - at);
      if (at + n > maxBytes) return Error{url + ": larger than announced"};
      if (!sink(reinterpret_cast<const uint8_t*>(body.data() + at), n)) return Error{url + ": stopped"};
      at += n;
      if (stop && stop()) return Error{url + ": stopped"};
    }
    if (cut != cutAfter.end()) return Error{url + ": connection dropped"};
    return Status::Ok();
  }
};

// A TWebUpdate for `programPath` on `transport`, its reported lines collected in `lines`.
inline std::unique_ptr<update::TWebUpdate> MakeUpdater(const std::string& programPath,
                                                       std::shared_ptr<update::IUpdateTransport> transport,
                                                       std::vector<std::string>& lines,
                                                       const std::string& buildKeyHex = "",
                                                       const std::string& refusedVersionFile = "") {
  update::WebUpdateEnvironment env;
  env.programPath = programPath;
  env.exeFileName = "";  // as the test programs' options (none) say
  env.refusedVersionFile = refusedVersionFile;
  env.transport = std::move(transport);
  env.buildKeyHex = buildKeyHex;
  env.report = [&lines](const std::string& line) { lines.push_back(line); };
  return std::make_unique<update::TWebUpdate>(std::move(env));
}

}  // namespace vela::test
