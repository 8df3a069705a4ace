/*
 * Checks the zip writer, and the two collectors that gather its inputs from a folder or from a
 * plain zip, mostly by writing archives into a temporary folder and reading them back. Two kinds
 * of reader judge the result: unzip and 7z run through the shell, and the project's own reader,
 * which ReadEntry drives by directory scan, index and stream. Some header fields are also read at
 * raw byte offsets, so a mistake shared by our writer and reader would still show. Each test owns
 * its TempDir and shares no state with the others, but the shell tools have to be installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipArchive.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::Shell;
using test::ShellOutput;
using test::ShellQuote;
using test::TempDir;
using namespace ziptest;

// Sorted, because directory_iterator gives names in no fixed order and the tests compare with a
// literal list. Only the top level is listed, dot files included, so a hidden temporary file left
// beside the output would show up too.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZipWriterTest, ArchiveOfAFolderReadsBackWithUnzipAnd7Zip) {
  TempDir dir;
  WriteTree(dir / "app", SampleApp());
  auto inputs = pack::CollectFolder(dir / "app");
  ASSERT_TRUE(inputs.ok()) << inputs.error();
  ASSERT_TRUE(pack::WriteEncryptedZip(*inputs, "pw", dir / "app.zip").ok());
  const std::string zip = ShellQuote(dir / "app.zip");
  // The password goes on the command line because unzip would otherwise prompt for it and stall
  // the test.
  ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) + " && unzip -q -P pw app.zip -d unzipped"), 0);
  ASSERT_EQ(Shell("7z x -ppw -o" + ShellQuote(dir / "7z") + " " + zip + " >/dev/null"), 0);
  EXPECT_EQ(Shell("7z t -ppw " + zip + " >/dev/null"), 0);
  for (const SampleFile& f : SampleApp()) {
    EXPECT_EQ(test::ReadFileBytes(dir / ("unzipped/" + f.name)), f.data) << f.name;
    EXPECT_EQ(test::ReadFileBytes(dir / ("7z/" + f.name)), f.data) << f.name;
  }
}

TEST(ZipWriterTest, EntriesCarryCrcCheckByteUtf8NamesAndNoDataDescriptor) {
  TempDir dir;
  std::vector<pack::ZipInput> inputs;
  for (const SampleFile& f : SampleApp()) inputs.push_back({f.name, "", f.data});
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, dir / "a.zip").ok());
  const auto bytes = test::ReadFileBytes(dir / "a.zip");
  OpenFile file(dir / "a.zip");
  const auto entries = ListArchiveEntries(file.fd());
  // The loop below pairs entries[i] with inputs[i], so it must not start unless the counts agree.
  ASSERT_EQ(entries.size(), inputs.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntryInfo& e = entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, inputs[i].name);  // order kept
    EXPECT_EQ(e.flags, 0x0801);         // encrypted, UTF-8 name, no data descriptor
    // 0 is stored and 8 is deflate. The random img/noise.bin is expected as deflate as well; in
    // this sample only the empty file is stored.
    EXPECT_EQ(e.method, inputs[i].data.empty() ? 0 : 8);
    // Fixed fields of the local header: flags at 6, CRC at 14, compressed size at 18, uncompressed
    // size at 22. They must match the central directory, since without a data descriptor nothing
    // after the data could supply them.
    const size_t local = e.localHeaderOffset;
    EXPECT_EQ(Get16(bytes, local + 6), 0x0801);
    EXPECT_EQ(Get32(bytes, local + 14), e.crc32);  // sizes and CRC in the local header
    EXPECT_EQ(Get32(bytes, local + 18), e.compressedSize);
    EXPECT_EQ(Get32(bytes, local + 22), e.uncompressedSize);
    // The 12-byte encryption header follows the 30 fixed bytes and the name. With the 10-byte name
    // index.html it starts 40 bytes after the local header's start. This assumes an empty extra
    // field; if the writer ever adds one, its length has to be added here.
    std::vector<uint8_t> header(bytes.begin() + static_cast<long>(local + 30 + e.name.size()),
                                bytes.begin() + static_cast<long>(local + 30 + e.name.size() + 12));
    TPKWAREZipCryptor cryptor;
    cryptor.Init(kPassword, false);
    // The cipher's state advances with each byte, so decryption has to start at the first header
    // byte to get the last one right.
    cryptor.Decrypt(header.data(), header.size());
    // The last header byte repeats the top byte of the CRC, for example 0x12 for 0x12345678.
    // Readers use it to turn down most wrong passwords before they decode any data.
    EXPECT_EQ(header[11], e.crc32 >> 24);
  }
  // unzip shows the names as UTF-8.
  EXPECT_NE(ShellOutput("unzip -Z1 " + ShellQuote(dir / "a.zip")).find("中文/页面.html"), std::string::npos);
}

TEST(ZipWriterTest, WithoutPasswordNothingIsEncrypted) {
  TempDir dir;
  std::vector<pack::ZipInput> inputs = {{"a.txt", "", Bytes("alpha")}, {"b/c.txt", "", RandomBytes(5000, 1)}};
  // An empty password selects a plain archive, not encryption with an empty key.
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, "", dir / "plain.zip").ok());
  OpenFile file(dir / "plain.zip");
  for (const auto& e : ListArchiveEntries(file.fd())) EXPECT_FALSE(e.encrypted()) << e.name;
  EXPECT_EQ(ShellOutput("unzip -p " + ShellQuote(dir / "plain.zip") + " a.txt"), "alpha");
}

TEST(ZipWriterTest, FileInputsOfSeveralChunksAndProgress) {
  TempDir dir;
  // Five bytes over 3 MiB, so that the last chunk is a short one.
  const auto big = RandomBytes((3 << 20) + 5, 2);
  std::string text;
  while (text.size() < (4u << 20)) text += "compressible text, over and over again. ";
  test::WriteFileBytes(dir / "big.bin", big.data(), big.size());
  test::WriteFileText(dir / "text.txt", text);
  std::vector<pack::ZipInput> inputs = {
      {"big.bin", dir / "big.bin", {}}, {"text.txt", dir / "text.txt", {}}, {"memory.txt", "", Bytes("from memory")}};
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, dir / "a.zip", [&](uint64_t done, uint64_t total) {
                calls.emplace_back(done, total);
              }).ok());
  // Progress counts source bytes before compression; 11 is the length of "from memory".
  const uint64_t total = big.size() + text.size() + 11;
  // Three inputs reported once each would give about three calls, so eight or more shows that
  // progress also arrives within a file.
  ASSERT_GE(calls.size(), 8u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, total);
    if (i > 0) {
      // Equal neighbours are allowed; progress just may not go back.
      EXPECT_GE(calls[i].first, calls[i - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, total);
  EXPECT_TRUE(ReadEntry(dir / "a.zip", "big.bin") == big);
  EXPECT_EQ(ReadEntry(dir / "a.zip", "text.txt"), Bytes(text));
  EXPECT_EQ(ReadEntry(dir / "a.zip", "memory.txt"), Bytes("from memory"));
  // Random bytes do not shrink, so the gain has to come from the text: it gets a tenth of its
  // size, about 419,000 bytes, which must also cover all headers.
  EXPECT_LT(std::filesystem::file_size(dir / "a.zip"), big.size() + text.size() / 10);
}

TEST(ZipWriterTest, MoreThan65535EntriesUseZip64EndRecords) {
  TempDir dir;
  std::vector<pack::ZipInput> inputs;
  // The classic end record counts entries in 16 bits; 70,000 cut to that width would read as
  // 4,464.
  for (int i = 0; i < 70000; ++i) inputs.push_back({"f" + std::to_string(i), "", {}});
  // Only the last entry has data, so reading it back proves that entries beyond the 16-bit count
  // are found at their right offsets.
  inputs.back().data = Bytes("last");
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, dir / "many.zip").ok());
  const auto bytes = test::ReadFileBytes(dir / "many.zip");
  EXPECT_EQ(Get16(bytes, EocdOffset(bytes) + 10), 0xFFFF);  // the count lives in the Zip64 record
  // The Zip64 locator is 20 bytes long and sits directly before the end record; this is its
  // signature.
  EXPECT_EQ(Get32(bytes, EocdOffset(bytes) - 20), 0x07064b50u);
  OpenFile file(dir / "many.zip");
  EXPECT_EQ(ListArchiveEntries(file.fd()).size(), 70000u);
  // The entry was written as f69999: lookup ignores ASCII case.
  EXPECT_EQ(ReadEntry(dir / "many.zip", "F69999"), Bytes("last"));
  EXPECT_EQ(ShellOutput("unzip -Z1 " + ShellQuote(dir / "many.zip") + " | wc -l"), "70000\n");
}

TEST(ZipWriterTest, EntryNameRules) {
  struct Case {
    std::string name;
    bool allowed;
  };
  // Two dots are refused only as a whole path component, so ..x/y and a/b..c pass while a/.. does
  // not. A backslash counts as a separator, and a trailing slash would name a folder. The last
  // name gives its length explicitly, since a plain literal would end at the NUL and become the
  // allowed name "a".
  const std::vector<Case> cases = {
      {"index.html", true},
      {"a/b/c.txt", true},
      {"..x/y", true},
      {"a/b..c", true},
      {".hidden", true},
      {"中文/页面.html", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\x", false},
      {"C:/x", false},
      {"..", false},
      {"../x", false},
      {"a/../b", false},
      {"a/..", false},
      {"a\\..\\b", false},
      {"dir/", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    // An empty string means the name is allowed; otherwise it is the text of the problem.
    const std::string problem = pack::CheckEntryName(c.name);
    EXPECT_EQ(problem.empty(), c.allowed) << "\"" << c.name << "\": " << problem;
    if (!c.allowed) {
      // The writer has to apply the rule itself, whether or not the caller checked. A fresh folder
      // for each name makes any leftover output or temporary file visible.
      TempDir dir;
      auto status = pack::WriteEncryptedZip({{c.name, "", Bytes("x")}}, "pw", dir / "a.zip");
      EXPECT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST(ZipWriterTest, FailureLeavesTheOldOutputAndNoTemporaryFile) {
  TempDir dir;
  test::WriteFileText(dir / "a.zip", "old");
  struct Case {
    const char* name;
    std::vector<pack::ZipInput> inputs;
    std::string mentions;
  };
  // Names that differ only in ASCII case clash because the reader's lookup could not tell them
  // apart. The third field is what the error must mention, so that a user can find the offending
  // input.
  const std::vector<Case> cases = {
      {"names differing in ASCII case", {{"Logo.png", "", Bytes("1")}, {"logo.PNG", "", Bytes("2")}}, "logo.PNG"},
      {"same name twice", {{"a.txt", "", Bytes("1")}, {"a.txt", "", Bytes("2")}}, "a.txt"},
      {"missing source file", {{"a.txt", dir / "missing.txt", {}}}, "missing.txt"},
  };
  for (const Case& c : cases) {
    auto status = pack::WriteEncryptedZip(c.inputs, "pw", dir / "a.zip");
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_NE(status.error().find(c.mentions), std::string::npos) << c.name << ": " << status.error();
    // The exact listing rules out a temporary file next to the archive, and the next check rules
    // out a partly overwritten one.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.zip"}) << c.name;
    EXPECT_EQ(test::ReadFileBytes(dir / "a.zip"), Bytes("old")) << c.name;
  }
}

TEST(CollectFolderTest, FilesOnlySortedWithLinksInsideTheFolder) {
  TempDir dir;
  WriteTree(dir / "app", {{"b.txt", Bytes("b")}, {"a/z.txt", Bytes("z")}, {"a/b/c.txt", Bytes("c")}});
  std::filesystem::create_directories(dir / "app/empty/folder");
  test::WriteFileText(dir / "outside.txt", "secret");
  // A link whose target lies outside the collected folder is left out, while alias.txt, which
  // points to a file inside, is kept under its own name.
  std::filesystem::create_symlink(dir / "outside.txt", dir / "app/leak.txt");
  std::filesystem::create_symlink("b.txt", dir / "app/alias.txt");
  // This link leads to the parent of app, so a walk that followed it would meet app again and
  // again.
  std::filesystem::create_directory_symlink(dir.path(), dir / "app/loop");
  auto inputs = pack::CollectFolder(dir / "app");
  ASSERT_TRUE(inputs.ok()) << inputs.error();
  std::vector<std::string> names;
  for (const auto& i : *inputs) names.push_back(i.name);
  // Byte order puts a/z.txt before alias.txt, because '/' sorts below 'l'. The empty folders give
  // no entry.
  EXPECT_EQ(names, (std::vector<std::string>{"a/b/c.txt", "a/z.txt", "alias.txt", "b.txt"}));
  EXPECT_FALSE(pack::CollectFolder(dir / "missing").ok());
  EXPECT_FALSE(pack::CollectFolder(dir / "outside.txt").ok());
}

TEST(CollectZipTest, ReadsAPlainZipAndRefusesUnsafeOnes) {
  TempDir dir;
  WriteTree(dir / "app", {{"index.html", Bytes("<p>x</p>")}, {"中文/页面.html", Bytes("页面")}, {"e.txt", {}}});
  // zip -r also stores entries for folders; the exact comparison below shows that they do not
  // become inputs.
  ASSERT_EQ(Shell("cd " + ShellQuote(dir / "app") + " && zip -q -r ../plain.zip . && zip -q -r -P pw ../enc.zip ."), 0);
  auto inputs = pack::CollectZip(dir / "plain.zip");
  ASSERT_TRUE(inputs.ok()) << inputs.error();
  // A map, because the order inside the archive follows zip's own walk of the folder.
  std::map<std::string, std::vector<uint8_t>> got;
  for (const auto& i : *inputs) got[i.name] = i.data;
  EXPECT_EQ(got, (std::map<std::string, std::vector<uint8_t>>{
                     {"index.html", Bytes("<p>x</p>")}, {"中文/页面.html", Bytes("页面")}, {"e.txt", {}}}));

  // Names a folder walk never gives: zip a harmless name of the same length, then put the
  // hostile name into the local and the central header.
  struct Case {
    std::string archive;
    std::string mentions;
  };
  std::vector<Case> cases = {{"enc.zip", "encrypted"}, {"missing.zip", "missing.zip"}, {"app/index.html", "not a zip"}};
  for (const std::string evil : {"../evil.txt", "/abs.txt", "a/../../b.txt"}) {
    // For example, ../evil.txt becomes xxdevilxtxt. The equal length keeps every length field and
    // offset valid after patching, and the CRC covers only the data, not the name.
    std::string harmless = evil;
    std::replace(harmless.begin(), harmless.end(), '.', 'x');
    std::replace(harmless.begin(), harmless.end(), '/', 'd');
    harmless.back() = 't';
    // The three cases already listed make the names evil3.zip, evil4.zip and evil5.zip.
    const std::string archive = "evil" + std::to_string(cases.size()) + ".zip";
    test::WriteFileText(dir / harmless, "x");
    ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) + " && zip -q " + archive + " " + ShellQuote(harmless)), 0);
    auto bytes = test::ReadFileBytes(dir / archive);
    int patched = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), harmless.begin(), harmless.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), harmless.begin(), harmless.end())) {
      std::copy(evil.begin(), evil.end(), at);
      ++patched;
    }
    // One hit in the local header and one in the central header; any other count means the archive
    // is not the one this case intends.
    ASSERT_EQ(patched, 2) << evil;
    test::WriteFileBytes(dir / archive, bytes.data(), bytes.size());
    cases.push_back({archive, evil});
  }
  for (const Case& c : cases) {
    auto result = pack::CollectZip(dir / c.archive);
    // Stops the test here on success, because the next line needs an error to look at.
    ASSERT_FALSE(result.ok()) << c.archive;
    EXPECT_NE(result.error().find(c.mentions), std::string::npos) << c.archive << ": " << result.error();
  }
}

}  // namespace
}  // namespace vela
