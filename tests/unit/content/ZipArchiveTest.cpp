#include <gtest/gtest.h>

#include <map>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipArchive.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::Shell;
using test::ShellQuote;
using test::TempDir;
using namespace ziptest;

// The sample application, zipped by each of the archive makers once for all tests.
class ZipArchiveInteropTest : public ::testing::Test {
 protected:
  struct Maker {
    std::string label;
    std::string command;  // run inside the application folder; {out} is the archive; empty: our writer
    std::string password;
  };

  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WriteTree(*dir_ / "app", SampleApp());
    for (const Maker& m : Makers()) {
      const std::string out = *dir_ / (m.label + ".zip");
      if (m.command.empty()) {
        auto inputs = pack::CollectFolder(*dir_ / "app");
        ASSERT_TRUE(inputs.ok()) << inputs.error();
        auto status = pack::WriteEncryptedZip(*inputs, m.password, out);
        ASSERT_TRUE(status.ok()) << status.error();
      } else {
        std::string command = m.command;
        command.replace(command.find("{out}"), 5, ShellQuote(out));
        ASSERT_EQ(Shell("cd " + ShellQuote(*dir_ / "app") + " && " + command + " >/dev/null"), 0) << command;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::vector<Maker> Makers() {
    return {
        {"infozip-deflate-encrypted", "zip -q -r -X -P pw {out} .", "pw"},
        {"infozip-stored-encrypted", "zip -q -r -X -0 -P pw {out} .", "pw"},
        {"infozip-deflate-plain", "zip -q -r -X {out} .", ""},
        {"infozip-stored-plain", "zip -q -r -X -0 {out} .", ""},
        {"infozip-zip64-plain", "zip -q -r -X -fz {out} .", ""},
        {"7zip-zipcrypto-deflate", "7z a -tzip -mem=ZipCrypto -ppw {out} .", "pw"},
        {"7zip-zipcrypto-stored", "7z a -tzip -mx0 -mem=ZipCrypto -ppw {out} .", "pw"},
        {"our-writer-encrypted", "", kPassword},
        {"our-writer-plain", "", ""},
    };
  }

  static std::string Archive(const std::string& label) { return *dir_ / (label + ".zip"); }
  static TempDir* dir_;
};
TempDir* ZipArchiveInteropTest::dir_ = nullptr;

TEST_F(ZipArchiveInteropTest, EveryMakerEveryEntryByteForByte) {
  for (const Maker& m : Makers()) {
    OpenFile file(Archive(m.label));
    EXPECT_TRUE(IsValidArchive(file.fd())) << m.label;
    for (const SampleFile& f : SampleApp()) {
      SCOPED_TRACE(m.label + ": " + f.name);
      std::vector<uint8_t> out;
      try {
        ReadArchiveEntry(file.fd(), f.name, m.password, out);
      } catch (const ArchiveError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(out.size(), f.data.size());
      EXPECT_TRUE(out == f.data);
    }
  }
}

TEST_F(ZipArchiveInteropTest, ListingShowsNamesSizesAndFlags) {
  std::map<std::string, const ArchiveEntryInfo*> byName;
  OpenFile file(Archive("7zip-zipcrypto-deflate"));
  const auto entries = ListArchiveEntries(file.fd());
  for (const auto& e : entries) byName[e.name] = &e;
  for (const SampleFile& f : SampleApp()) {
    ASSERT_TRUE(byName.count(f.name)) << f.name;
    EXPECT_EQ(byName[f.name]->uncompressedSize, f.data.size()) << f.name;
    EXPECT_TRUE(byName[f.name]->encrypted()) << f.name;
  }
  ASSERT_TRUE(byName.count("a/b/c/"));
  EXPECT_TRUE(byName["a/b/c/"]->isDirectory());
  EXPECT_EQ(byName["js/app.js"]->method, 8);
  // Info-ZIP streams encrypted entries: flag bit 3, a data descriptor after the data.
  OpenFile infozip(Archive("infozip-deflate-encrypted"));
  for (const auto& e : ListArchiveEntries(infozip.fd()))
    if (!e.isDirectory()) {
      EXPECT_EQ(e.flags & 0x9, 0x9) << e.name;
    }
}

TEST_F(ZipArchiveInteropTest, LookupRules) {
  const std::string archive = Archive("our-writer-encrypted");
  const std::string plain = Archive("infozip-deflate-plain");
  const auto index = SampleApp()[0].data;
  struct Case {
    std::string archive;
    std::string name;
    std::string expect;  // "found" or the error text
  };
  const std::vector<Case> cases = {
      {archive, "index.html", "found"},
      {archive, "INDEX.HTML", "found"},
      {archive, "Index.HTML", "found"},
      {archive, "css/SITE.css", "found"},
      {archive, "ÉTé.TXT", "found"},  // only ASCII letters differ from "Été.txt"
      {archive, "ÉTÉ.txt", "The specified file was not found"},
      {archive, "été.txt", "The specified file was not found"},
      {archive, "css\\site.css", "The specified file was not found"},
      {archive, "/index.html", "The specified file was not found"},
      {archive, "index.htm", "The specified file was not found"},
      {archive, "", "The specified file was not found"},
      {plain, "中文/页面.HTML", "found"},
      {plain, "", "The specified file was not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.archive, c.name) == "no error" ? "found" : ErrorOf(c.archive, c.name), c.expect)
        << "name \"" << c.name << "\" in " << c.archive;
  }
  EXPECT_EQ(ReadEntry(archive, "INDEX.HTML"), index);
}

TEST_F(ZipArchiveInteropTest, DirectoryEntryYieldsNothingAndLeavesOutputAlone) {
  for (const char* label : {"infozip-deflate-encrypted", "7zip-zipcrypto-deflate"}) {
    OpenFile file(Archive(label));
    std::vector<uint8_t> out = {1, 2, 3};
    ReadArchiveEntry(file.fd(), "a/b/", "pw", out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << label;
    ReadArchiveEntry(file.fd(), "empty.txt", "pw", out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << label;
    ReadArchiveEntry(file.fd(), "css/site.css", "pw", out);
    EXPECT_EQ(out, SampleApp()[1].data) << label;
  }
}

TEST_F(ZipArchiveInteropTest, WrongPasswordFailsOnEveryPath) {
  // Reads the 12-byte encryption header of `name` and tells whether `password` passes its
  // check byte (then the reader only notices at the CRC or in the inflater).
  struct Target {
    std::string label;
    std::string name;
  };
  const std::vector<Target> targets = {
      {"our-writer-encrypted", "js/app.js"},       // deflate, check byte = CRC high byte
      {"our-writer-encrypted", "css/site.css"},    // small deflated entry
      {"infozip-deflate-encrypted", "js/app.js"},  // check byte = time high byte (bit 3)
      {"infozip-stored-encrypted", "index.html"},  // stored: only the CRC catches it
      {"7zip-zipcrypto-stored", "img/noise.bin"},  // stored, CRC check byte
  };
  for (const Target& t : targets) {
    const std::string archive = Archive(t.label);
    const auto bytes = test::ReadFileBytes(archive);
    OpenFile file(archive);
    ArchiveEntryInfo info;
    for (const auto& e : ListArchiveEntries(file.fd()))
      if (e.name == t.name) info = e;
    ASSERT_EQ(info.name, t.name);
    const size_t local = info.localHeaderOffset;
    const size_t data = local + 30 + Get16(bytes, local + 26) + Get16(bytes, local + 28);
    const uint8_t check = (Get16(bytes, local + 6) & 8) ? static_cast<uint8_t>(Get16(bytes, local + 10) >> 8)
                                                        : static_cast<uint8_t>(Get32(bytes, local + 14) >> 24);
    int passedCheckByte = 0, tried = 0;
    for (; tried < 50000 && passedCheckByte < 3; ++tried) {
      const std::string password = "wrong" + std::to_string(tried);
      std::vector<uint8_t> header(bytes.begin() + static_cast<long>(data),
                                  bytes.begin() + static_cast<long>(data) + 12);
      TPKWAREZipCryptor cryptor;
      cryptor.Init(password, false);
      cryptor.Decrypt(header.data(), header.size());
      const bool lucky = header[11] == check;
      // Unlucky passwords are many: try every 16th of them, and every lucky one.
      if (!lucky && tried % 16 != 0) continue;
      passedCheckByte += lucky;
      EXPECT_EQ(ErrorOf(archive, t.name, password), "Wrong password or corrupted file")
          << t.label << " " << t.name << " password " << password << (lucky ? " (passes the check byte)" : "");
    }
    EXPECT_EQ(passedCheckByte, 3) << t.label << " " << t.name << " after " << tried << " passwords";
  }
}

TEST(ZipArchiveTest, NamesDifferingInAsciiCaseGiveTheFirstInDirectoryOrder) {
  TempDir dir;
  test::WriteFileText(dir / "Readme.txt", "first");
  test::WriteFileText(dir / "README.TXT", "second");
  ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) +
                  " && zip -q ab.zip Readme.txt README.TXT && zip -q ba.zip README.TXT Readme.txt"),
            0);
  for (const auto& [archive, expected] :
       std::vector<std::pair<std::string, std::string>>{{"ab.zip", "first"}, {"ba.zip", "second"}}) {
    for (const char* name : {"readme.txt", "README.TXT", "Readme.txt"})
      EXPECT_EQ(ReadEntry(dir / archive, name, ""), Bytes(expected)) << archive << " " << name;
  }
}

TEST(ZipArchiveTest, LongCommentAndZip64RecordsAreFollowed) {
  TempDir dir;
  WriteTree(dir / "app", {{"index.html", Bytes("<p>hi</p>")}, {"x/y.txt", RandomBytes(5000, 1)}});
  test::WriteFileText(dir / "comment.txt", std::string(60000, 'c') + "PK");
  const std::string app = ShellQuote(dir / "app");
  ASSERT_EQ(Shell("cd " + app + " && zip -q -r -P pw ../c.zip . && zip -q -z ../c.zip < ../comment.txt"), 0);
  // Data piped in has no size beforehand: Info-ZIP writes Zip64 sizes and a descriptor.
  ASSERT_EQ(Shell("cd " + app + " && head -c 70000 /dev/zero | zip -q ../p.zip - && zip -q -fz ../f.zip index.html"),
            0);
  EXPECT_EQ(ReadEntry(dir / "c.zip", "X/Y.TXT", "pw"), RandomBytes(5000, 1));
  EXPECT_EQ(ReadEntry(dir / "p.zip", "-", ""), std::vector<uint8_t>(70000, 0));
  EXPECT_EQ(ReadEntry(dir / "f.zip", "index.html", ""), Bytes("<p>hi</p>"));
}

TEST(ZipArchiveTest, NotAnArchiveIsReportedWithoutError) {
  TempDir dir;
  auto noise = RandomBytes(100000, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A record signature too close to the end to hold a whole record does not count.
  const std::vector<uint8_t> lateSignature = Bytes(std::string(1000, 'x') + std::string("PK\x05\x06\0\0\0\0", 8));
  const std::vector<Case> cases = {
      {"empty", {}},
      {"21 bytes", RandomBytes(21, 3)},
      {"noise", noise},
      {"signature without room for the record", lateSignature},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir / "f", c.bytes.data(), c.bytes.size());
    OpenFile file(dir / "f");
    EXPECT_FALSE(IsValidArchive(file.fd())) << c.name;
    EXPECT_EQ(ErrorOf(dir / "f", "index.html"), "Error reading zip file") << c.name;
  }
  EXPECT_FALSE(IsValidArchive(-1));
}

TEST(ZipCryptorTest, DecryptsWhatItEncrypted) {
  const std::vector<std::string> passwords = {"", "a", kPassword, std::string("\xE4\xB8\xAD\x00\xFF", 5),
                                              std::string(300, 'p')};
  const std::vector<std::vector<uint8_t>> buffers = {{}, {0}, Bytes("hello"), RandomBytes(100000, 4)};
  for (const auto& password : passwords) {
    for (const auto& plain : buffers) {
      auto data = plain;
      TPKWAREZipCryptor enc;
      enc.Init(password, true);
      enc.Encrypt(data.data(), data.size());
      if (plain.size() > 16) {
        EXPECT_NE(data, plain);
      }
      TPKWAREZipCryptor dec;
      dec.Init(password, false);
      // Decrypting in pieces of any size gives the same as in one go.
      size_t half = data.size() / 3;
      dec.Decrypt(data.data(), half);
      dec.Decrypt(data.data() + half, data.size() - half);
      EXPECT_TRUE(data == plain) << "password size " << password.size() << ", buffer size " << plain.size();
    }
  }
}

TEST(ZipCryptorTest, InteroperatesWithInfoZip) {
  // Bytes encrypted by our cryptor in an archive of our writer, read by unzip.
  TempDir dir;
  std::vector<pack::ZipInput> inputs(1);
  inputs[0].name = "data.bin";
  inputs[0].data = RandomBytes(70000, 5);
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, "s3cret pass", dir / "a.zip").ok());
  ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) + " && unzip -q -P 's3cret pass' a.zip -d out"), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out/data.bin"), inputs[0].data);
}

}  // namespace
}  // namespace vela
