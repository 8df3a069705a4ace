// The packer's update side: key pairs, the update key in a packaged program, and the
// update folder that "publish" writes, read back by the update component's own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "../update/UpdateTestSupport.h"
#include "pack/Packer.h"
#include "support/Helpers.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(UpdateKeys, KeygenWritesAPairAndNeverReplacesOne) {
  TempDir dir;
  const std::string key = dir / "author";
  ASSERT_TRUE(pack::GenerateKeyPair(key).ok());
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(ModeOf(key + ".pub"), 0644u);
  EXPECT_NE(Text(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  const std::string publicText = Text(key + ".pub");
  EXPECT_EQ(publicText.size(), 65u);
  Result<update::PublicKey> fromFile = pack::ReadPublicKeyFile(key + ".pub");
  Result<pack::SigningKey> signing = pack::ReadSigningKey(key);
  ASSERT_TRUE(fromFile.ok() && signing.ok());
  EXPECT_EQ(*fromFile, signing->publicKey);

  // A second keygen of the same name keeps the first pair; so does one whose .pub exists.
  const std::string privateText = Text(key);
  Status again = pack::GenerateKeyPair(key);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("exists already"), std::string::npos);
  EXPECT_EQ(Text(key), privateText);
  EXPECT_EQ(Text(key + ".pub"), publicText);
  WriteFileText(dir / "other.pub", "x");
  EXPECT_FALSE(pack::GenerateKeyPair(dir / "other").ok());
  EXPECT_FALSE(fs::exists(dir / "other"));
  EXPECT_FALSE(pack::GenerateKeyPair(dir / "no/such/folder/key").ok());
}

TEST(UpdateKeys, PublicKeyFiles) {
  TempDir dir;
  ASSERT_TRUE(pack::GenerateKeyPair(dir / "k").ok());
  ASSERT_EQ(Shell("openssl pkey -in " + ShellQuote(dir / "k") + " -pubout -out " + ShellQuote(dir / "k.pem") +
                  " 2>/dev/null"),
            0);
  ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null | openssl pkey -pubout "
                  "-out " +
                  ShellQuote(dir / "ec.pem") + " 2>/dev/null"),
            0);
  WriteFileText(dir / "short.pub", "abcd\n");
  const struct {
    const char* name;
    std::string path;
    const char* error;  // empty: read
  } cases[] = {
      {"hex from keygen", dir / "k.pub", ""},
      {"PEM public key", dir / "k.pem", ""},
      {"the private key by mistake", dir / "k", "is a private key"},
      {"another kind of key", dir / "ec.pem", "not an Ed25519 key"},
      {"too short", dir / "short.pub", "64 hexadecimal digits"},
      {"missing", dir / "none.pub", "cannot read"},
  };
  const update::PublicKey expected = *pack::ReadPublicKeyFile(dir / "k.pub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<update::PublicKey> key = pack::ReadPublicKeyFile(c.path);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(key.ok()) << key.error();
      EXPECT_EQ(*key, expected);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
    }
  }
  EXPECT_FALSE(pack::ReadSigningKey(dir / "k.pub").ok());
}

TEST(UpdatePublish, PackedProgramCarriesItsKeyAndVersion) {
  TempDir dir;
  ASSERT_TRUE(pack::GenerateKeyPair(dir / "k").ok());
  fs::create_directories(dir / "app");
  WriteFileText(dir / "app/index.html", "<p>x</p>");
  WriteFileText(dir / "options.json", R"({"EX_Create_Update": true})");
  fs::copy_file("/bin/true", dir / "tpl");
  std::ostringstream log;
  pack::PackRequest request{dir / "app", dir / "options.json", dir / "tpl", "", "2.3.4.5", dir / "prog"};
  request.updateKeyPath = dir / "k.pub";
  Status packed = pack::Pack(request, log);
  ASSERT_TRUE(packed.ok()) << packed.error();
  const update::PublicKey key = *pack::ReadPublicKeyFile(dir / "k.pub");
  EXPECT_EQ(*update::UpdatePublicKeyOf(dir / "prog", ""), key);
  EXPECT_EQ(GetFileVersionText(dir / "prog"), "2.3.4.5");
  std::ostringstream inspect;
  ASSERT_TRUE(pack::Inspect(dir / "prog", inspect).ok());
  EXPECT_NE(inspect.str().find("Version: 2.3.4.5\nUpdate key: " + update::HexText(key.data(), key.size()) + "\n"),
            std::string::npos)
      << inspect.str();

  // Without --update-key: no key, and inspect says so.
  request.updateKeyPath.clear();
  request.version.clear();
  request.outputPath = dir / "plain";
  ASSERT_TRUE(pack::Pack(request, log).ok());
  std::ostringstream plain;
  ASSERT_TRUE(pack::Inspect(dir / "plain", plain).ok());
  EXPECT_NE(plain.str().find("Version: none\nUpdate key: none"), std::string::npos) << plain.str();

  // The program id: new and random for a new program, kept when a new build is packed over
  // it, or given.
  const auto idOf = [](const std::string& path) {
    Result<std::string> id = update::ProgramIdOf(path);
    return id ? *id : "none: " + id.error();
  };
  const std::string first = idOf(dir / "prog");
  EXPECT_TRUE(update::IsProgramIdText(first)) << first;
  EXPECT_NE(inspect.str().find("Program id: " + first + "\n"), std::string::npos) << inspect.str();
  EXPECT_NE(idOf(dir / "plain"), first) << "another program gets another id";
  request.updateKeyPath.clear();
  request.outputPath = dir / "prog";
  request.version = "2.3.4.6";
  std::ostringstream repack;
  ASSERT_TRUE(pack::Pack(request, repack).ok());
  EXPECT_EQ(idOf(dir / "prog"), first) << "a new build over the old keeps its id";
  request.outputPath = dir / "elsewhere";
  request.programId = first;
  ASSERT_TRUE(pack::Pack(request, log).ok());
  EXPECT_EQ(idOf(dir / "elsewhere"), first) << "given";
  request.programId = "12345";
  Status badId = pack::Pack(request, log);
  EXPECT_FALSE(badId.ok());
  EXPECT_NE(badId.error().find("32 hexadecimal digits"), std::string::npos) << badId.error();
  request.programId.clear();

  // The private key by mistake: refused, nothing written.
  request.updateKeyPath = dir / "k";
  request.outputPath = dir / "leak";
  Status leaked = pack::Pack(request, log);
  EXPECT_FALSE(leaked.ok());
  EXPECT_FALSE(fs::exists(dir / "leak"));
}

TEST(UpdatePublish, FolderHoldsTheProgramAndASignedControlFile) {
  setenv("TZ", "UTC", 1);  // the control file's date and time are local time
  tzset();
  TempDir dir;
  KeyPair author = MakeKeyPair(dir.path(), "author");
  MakeProgram(dir / "Demo", "1.4.0.2", author.publicKey(), 5000, 7);
  const std::string log = Publish(dir / "Demo", author, dir / "out/web", "修复了问题\nSecond line");
  EXPECT_EQ(log.find("warning"), std::string::npos) << log;

  EXPECT_EQ(ReadFileBytes(dir / "out/web/Demo-1.4.0.2"), ReadFileBytes(dir / "Demo"));
  EXPECT_EQ(ModeOf(dir / "out/web/Demo-1.4.0.2"), 0755u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out/web")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Demo-1.4.0.2", "NewVersion.txt"}));

  Result<update::UpdateControl> control = update::ParseControlFile(Text(dir / "out/web/NewVersion.txt"));
  ASSERT_TRUE(control.ok()) << control.error();
  EXPECT_EQ(*update::WhatsNewLines(*control), (std::vector<std::string>{"修复了问题", "Second line"}));
  EXPECT_EQ(control->date, "14/11/2023");  // the request's time, 1700000000
  EXPECT_EQ(control->time, "22:13");
  Result<update::UpdateOffer> offer = update::ReadOffer(*control);
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_EQ(offer->versionText, "1.4.0.2");
  EXPECT_EQ(offer->file, "Demo-1.4.0.2");
  EXPECT_EQ(offer->size, fs::file_size(dir / "Demo"));
  EXPECT_EQ(offer->sha256Hex, ShellOutput("sha256sum " + ShellQuote(dir / "Demo") + " | cut -c1-64 | tr -d '\\n'"));
  EXPECT_EQ(offer->programId, kTestProgramId);
  EXPECT_EQ(control->program, "") << "the program's EX_exeFileName (its options have none)";
  EXPECT_TRUE(update::VerifyEd25519(author.publicKey(), update::SignedControlText(control->fields), offer->signature));

  // Publishing the same build again keeps it and writes a new control file.
  Publish(dir / "Demo", author, dir / "out/web");
  EXPECT_EQ(ReadFileBytes(dir / "out/web/Demo-1.4.0.2"), ReadFileBytes(dir / "Demo"));
  EXPECT_FALSE(update::ParseControlFile(Text(dir / "out/web/NewVersion.txt"))->descr.has_value());
}

TEST(UpdatePublish, RefusalsAndWarnings) {
  TempDir dir;
  KeyPair author = MakeKeyPair(dir.path(), "author");
  KeyPair other = MakeKeyPair(dir.path(), "other");
  MakeProgram(dir / "NoVersion", "", author.publicKey());
  MakeProgram(dir / "NoKey", "1.0.0.0", std::nullopt);
  MakeProgram(dir / "OtherKey", "1.0.0.0", other.publicKey());
  MakeProgram(dir / "NoId", "1.0.0.0", author.publicKey(), 0, 1, "");
  WriteFileText(dir / "blocker", "a file where the folder should be");
  const struct {
    const char* name;
    std::string program;
    std::string key;
    std::string folder;
    const char* message;  // in the error, or in the log when the publish succeeds
    bool ok;
  } cases[] = {
      {"no version record", dir / "NoVersion", author.privatePath, dir / "o1", "pack --version", false},
      {"public key instead of the private one", dir / "NoKey", author.privatePath + ".pub", dir / "o2",
       "not an update signing key", false},
      {"missing program", dir / "Missing", author.privatePath, dir / "o3", "cannot read the program", false},
      {"program without a program id", dir / "NoId", author.privatePath, dir / "o7", "carries no program id", false},
      {"folder cannot be made", dir / "NoKey", author.privatePath, dir / "blocker/sub", "cannot create the folder",
       false},
      {"program without a key", dir / "NoKey", author.privatePath, dir / "o5", "carries no update key", true},
      {"program with another key", dir / "OtherKey", author.privatePath, dir / "o6", "another update key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream log;
    Status s = pack::Publish({c.program, c.key, "", c.folder, 1700000000}, log);
    ASSERT_EQ(s.ok(), c.ok) << (s.ok() ? log.str() : s.error());
    const std::string said = c.ok ? log.str() : s.error();
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (!c.ok) {
      EXPECT_FALSE(fs::exists(c.folder + "/NewVersion.txt"));
    }
  }
}

TEST(UpdatePublish, CommandLine) {
  const std::string tool = std::string(VELA_BINARY_DIR) + "/vela-pack";
  if (!fs::exists(tool)) GTEST_SKIP() << "vela-pack is not built";
  TempDir dir;
  MakeProgram(dir / "Demo", "1.0.0.1", std::nullopt);
  const std::string q = ShellQuote(tool);
  const std::string d = ShellQuote(dir.path());
  const struct {
    std::string args;
    int code;
    const char* said;
  } cases[] = {
      {"keygen --help", 0, "keygen -o <NAME>"},
      {"keygen", 2, "keygen needs -o NAME"},
      {"keygen -o " + d + "/k", 0, "wrote the private key"},
      {"keygen -o " + d + "/k", 1, "exists already"},
      {"publish --help", 0, "publish <new program>"},
      {"publish " + d + "/Demo -o " + d + "/web", 2, "needs --key"},
      {"publish " + d + "/Demo --key " + d + "/k", 2, "needs -o FOLDER"},
      {"publish --key " + d + "/k -o " + d + "/web", 2, "needs the new program"},
      {"publish " + d + "/Demo --key " + d + "/k --bogus 1 -o " + d + "/web", 2, "unknown option '--bogus'"},
      {"publish " + d + "/Demo --key " + d + "/k --descr 'Fixes' -o " + d + "/web", 0, "published Demo-1.0.0.1 ("},
      {"pack x --options y --update-key", 2, "--update-key needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = ShellOutput(q + " " + c.args + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit " + std::to_string(c.code) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vela::test
