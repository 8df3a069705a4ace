/*
 * Checks the footer format and the extraction of a payload appended to a program. Most tests build
 * a file in memory from image, payload and footer, write it into a fresh TempDir, and run
 * ExtractPayload or ExtractAppendedPayload on it. They then compare the result, the exact message
 * and the names left in the folder, so that a stray temporary file counts as a failure too. Random
 * contents come from fixed seeds, which makes a failing run repeatable.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "TestUtil.h"
#include "content/Payload.h"
#include "support/TextHash.h"

namespace vela {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The first vector is taken by value and grown, so the caller's image or payload stays unchanged
// and can be reused for the next case.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Works on its own copy of the footer. With `fixChecksum` false the caller's Checksum goes out as
// given, which is how a damaged footer is made.
std::vector<uint8_t> FooterBytes(PayloadFooter f, bool fixChecksum = true) {
  if (fixChecksum) f.Checksum = FooterChecksum(f);
  auto raw = SerializeFooter(f);
  return {raw.begin(), raw.end()};
}

// A well-formed package: `image` bytes, then `payload`, then the footer.
std::vector<uint8_t> Package(const std::vector<uint8_t>& image, const std::vector<uint8_t>& payload,
                             uint32_t reserved = 0) {
  // Magic is not set here: a default-constructed footer already carries kPayloadMagic.
  PayloadFooter f;
  f.PayloadOffset = static_cast<int64_t>(image.size());
  f.PayloadSize = static_cast<int64_t>(payload.size());
  f.Reserved = reserved;
  return Concat(Concat(image, payload), FooterBytes(f));
}

// The iteration order of a directory is unspecified, so the names are sorted before they are
// compared. Names with a leading dot are listed as well, which is what exposes leftover temporary
// files such as ".UI.zip.Ab3xYz".
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The checksum adds up the bytes of the magic, the offset and the size. Magic gives 1997, 0x200000
// gives 0x20 = 32, and 0x12345 gives 0x01 + 0x23 + 0x45 = 105; together 2134.
TEST(PayloadFooterTest, ChecksumOfTheWorkedExample) {
  uint32_t magicSum = 0;
  for (uint8_t b : kPayloadMagic) magicSum += b;
  EXPECT_EQ(magicSum, 1997u);
  PayloadFooter f;
  f.PayloadOffset = 0x200000;
  f.PayloadSize = 0x12345;
  f.Reserved = 0;
  EXPECT_EQ(FooterChecksum(f), 2134);
  // Reserved enters as a whole number, not byte by byte.
  f.Reserved = 0x01000000;
  // Summed byte by byte, this value would add just 1 instead of 16777216.
  EXPECT_EQ(FooterChecksum(f), 2134 + 0x01000000);
}

// The values are chosen so that a swapped byte order or a shifted field shows. The fields start at
// 0 (magic), 16 (offset), 24 (size), 32 (reserved) and 36 (checksum), which makes 44 bytes.
// Padding to align the last 8-byte field would move it to 40 and break the checks at 36 and 43.
TEST(PayloadFooterTest, SerializedLayoutIsLittleEndianWithoutPadding) {
  PayloadFooter f;
  f.PayloadOffset = 0x0102030405060708;
  f.PayloadSize = -2;
  f.Reserved = 0xA1B2C3D4;
  f.Checksum = 0x1122334455667788;
  auto b = SerializeFooter(f);
  EXPECT_EQ(0, std::memcmp(b.data(), kPayloadMagic.data(), 16));
  EXPECT_EQ(b[16], 0x08);
  EXPECT_EQ(b[23], 0x01);
  // -2 in two's complement is FE followed by seven FF bytes; parsing it back below must give a
  // negative number again.
  EXPECT_EQ(b[24], 0xFE);
  EXPECT_EQ(b[31], 0xFF);
  EXPECT_EQ(b[32], 0xD4);
  EXPECT_EQ(b[35], 0xA1);
  EXPECT_EQ(b[36], 0x88);
  EXPECT_EQ(b[43], 0x11);
  PayloadFooter back = ParseFooter(b.data());
  EXPECT_EQ(back.PayloadOffset, f.PayloadOffset);
  EXPECT_EQ(back.PayloadSize, f.PayloadSize);
  EXPECT_EQ(back.Reserved, f.Reserved);
  EXPECT_EQ(back.Checksum, f.Checksum);
}

// Every outcome of the footer checks, with the file each case needs.
TEST(ExtractPayloadTest, FooterCasesGiveTheirOutcome) {
  // The cases share these sizes: 300 + 200 + a 44-byte footer = 544 bytes, with the footer
  // starting at 500.
  const auto image = RandomBytes(300, 1);
  const auto payload = RandomBytes(200, 2);
  const int64_t packagedSize = static_cast<int64_t>(image.size() + payload.size() + kPayloadFooterSize);
  // A footer with a correct checksum and the given fields, behind 300 + 200 bytes.
  auto withFooter = [&](int64_t offset, int64_t size, std::array<uint8_t, 16> magic = kPayloadMagic) {
    PayloadFooter f;
    f.Magic = magic;
    f.PayloadOffset = offset;
    f.PayloadSize = size;
    return Concat(Concat(image, payload), FooterBytes(f));
  };
  auto badMagic = kPayloadMagic;
  // One flipped bit changes the byte sum, but withFooter computes the checksum from the altered
  // magic. The checksum test therefore passes and the magic comparison has to catch it.
  badMagic[15] ^= 0x01;
  PayloadFooter damaged;
  damaged.PayloadOffset = 300;
  damaged.PayloadSize = 200;
  // Where the footer starts (500). An offset and size that add up to this pass the size check,
  // which lets the later checks on size and offset be reached one at a time.
  const int64_t before = packagedSize - static_cast<int64_t>(kPayloadFooterSize);

  // The file is built by a function so that each case makes its bytes when its turn comes.
  // `message` may hold "{src}", since the temporary path is not known until the loop runs.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;  // nullptr: no file at all
    std::string message;
    bool ok;
  };
  // The order of the checks is part of what is tested: checksum, magic, total size, payload size,
  // offset. For example, offset 0 with size -1 is wrong in two ways and must report the size
  // mismatch, while 510 with -10 adds up to 500 and so gets as far as the payload size check.
  const std::vector<Case> cases = {
      {"missing source", nullptr, "A2_1: 源文件 {src} 不存在", false},
      {"empty file", [] { return std::vector<uint8_t>{}; }, "A2_2: 文件太小，不包含有效的PayloadFooter", false},
      {"43 bytes", [] { return RandomBytes(43, 3); }, "A2_2: 文件太小，不包含有效的PayloadFooter", false},
      {"no footer", [] { return RandomBytes(5000, 4); }, "A2_3: Footer 校验失败(可能未包含附加数据)！", false},
      {"damaged checksum",
       [&] {
         damaged.Checksum = FooterChecksum(damaged) + 1;
         return Concat(Concat(image, payload), FooterBytes(damaged, false));
       },
       "A2_3: Footer 校验失败(可能未包含附加数据)！", false},
      {"bytes behind the footer",
       [&] {
         return Concat(Package(image, payload), {'X', 'Y', 'Z'});
       },
       "A2_3: Footer 校验失败(可能未包含附加数据)！", false},
      {"wrong magic with a passing checksum", [&] { return withFooter(300, 200, badMagic); },
       "A2_4: 水印验证失败，文件可能已损坏或不是目标文件", false},
      {"gap before the footer", [&] { return withFooter(300, 199); }, "A2_5: 文件大小不匹配，文件可能已损坏!", false},
      {"overlap with the footer", [&] { return withFooter(300, 201); }, "A2_5: 文件大小不匹配，文件可能已损坏!", false},
      {"gap with a negative size (sizes before signs)", [&] { return withFooter(0, -1); },
       "A2_5: 文件大小不匹配，文件可能已损坏!", false},
      {"offset -2^63 wrapping onto the file size",
       [&] {
         // Offset -2^63 needs size -2^63 + 500 for the sum to wrap round to 500 in 64 bits.
         // Wrapping arithmetic in the size check would accept this pair, yet the mismatch message
         // is expected. The subtraction is done unsigned because signed overflow is undefined.
         const int64_t offset = std::numeric_limits<int64_t>::min();
         const auto size = static_cast<int64_t>(static_cast<uint64_t>(before) - static_cast<uint64_t>(offset));
         return withFooter(offset, size);
       },
       "A2_5: 文件大小不匹配，文件可能已损坏!", false},
      {"size 0", [&] { return withFooter(before, 0); }, "A2_6: 无效的附加数据大小(0)", false},
      {"negative size that adds up", [&] { return withFooter(before + 10, -10); }, "A2_6: 无效的附加数据大小(0)",
       false},
      {"negative offset", [&] { return withFooter(-10, before + 10); }, "A2_7: 无效的附加数据起始位置", false},
      {"valid", [&] { return Package(image, payload); }, "A2_9: 附加数据解包成功", true},
      {"valid with any reserved value", [&] { return Package(image, payload, 0xFFFFFFFF); }, "A2_9: 附加数据解包成功",
       true},
      {"valid, payload at offset 0", [&] { return Package({}, payload); }, "A2_9: 附加数据解包成功", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string src = dir / "program";
    const std::string target = dir / "UI.zip";
    // An empty function is the "missing source" case: nothing is written, so the path does not
    // exist.
    if (c.file) {
      auto bytes = c.file();
      WriteFileBytes(src, bytes.data(), bytes.size());
    }
    std::string expected = c.message;
    if (auto at = expected.find("{src}"); at != std::string::npos) expected.replace(at, 5, src);
    // A preset text shows that the message is replaced on success as well as on failure.
    std::string message = "untouched";
    EXPECT_EQ(ExtractPayload(src, target, message), c.ok);
    EXPECT_EQ(message, expected);
    if (c.ok) {
      EXPECT_EQ(ReadFileBytes(target), payload);
      // The exact listing also proves that the source is kept and that no temporary file remains.
      EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"UI.zip", "program"}));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// The path exists, so a bare existence test would let it through; the result must be the same
// message as for a missing file.
TEST(ExtractPayloadTest, AFolderIsNotASourceFile) {
  TempDir dir;
  std::string message;
  EXPECT_FALSE(ExtractPayload(dir.path(), dir / "UI.zip", message));
  EXPECT_EQ(message, "A2_1: 源文件 " + dir.path() + " 不存在");
}

TEST(ExtractPayloadTest, MultiMegabytePayloadArrivesByteForByte) {
  TempDir dir;
  // 4103 bytes put the payload at an offset that is no multiple of a usual block size.
  const auto image = RandomBytes(4096 + 7, 5);
  const auto payload = RandomBytes((5 << 20) + 123, 6);  // several 1 MiB blocks and a tail
  auto file = Package(image, payload);
  WriteFileBytes(dir / "program", file.data(), file.size());
  std::string message;
  ASSERT_TRUE(ExtractPayload(dir / "program", dir / "UI.zip", message)) << message;
  // Compared with == inside EXPECT_TRUE, so a failure does not print megabytes of bytes.
  EXPECT_TRUE(ReadFileBytes(dir / "UI.zip") == payload);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"UI.zip", "program"}));
}

// Temporary archives of our own naming left by a start killed during extraction go at the
// next extraction; other names, and the locked file of a copy extracting right now, stay.
TEST(ExtractPayloadTest, LeftoverTemporariesOfOurNamingGo) {
  TempDir dir;
  const auto payload = RandomBytes(1000, 11);
  auto file = Package(RandomBytes(100, 12), payload);
  WriteFileBytes(dir / "program", file.data(), file.size());
  // What goes is ".UI.zip." plus exactly six letters or digits. The names that stay each miss this
  // in one way: five or seven characters, a dash, no leading dot, another base name.
  // ".UI.zip.locked" fits the pattern and stays only because of its lock.
  const struct {
    const char* name;
    bool stays;
  } cases[] = {
      {".UI.zip.Ab3xYz", false}, {".UI.zip.000000", false}, {".UI.zip.locked", true}, {".UI.zip.abc12", true},
      {".UI.zip.abc1234", true}, {".UI.zip.abc-12", true},  {"UI.zip.abcdef", true},  {".other.abcdef", true},
  };
  for (const auto& c : cases) test::WriteFileText(dir / c.name, "left over");
  // ".UI.zip.locked" is being written by another copy of the program: it holds the lock.
  FILE* busy = std::fopen((dir / ".UI.zip.locked").c_str(), "rb");
  ASSERT_NE(busy, nullptr);
  // A flock lock belongs to the open file, not to the process, so another open of the same file
  // inside this process meets the lock just as a second copy of the program would.
  ASSERT_EQ(0, flock(fileno(busy), LOCK_EX));
  std::string message;
  ASSERT_TRUE(ExtractPayload(dir / "program", dir / "UI.zip", message)) << message;
  // Closing drops the lock, so it has to come after the extraction.
  std::fclose(busy);
  EXPECT_EQ(ReadFileBytes(dir / "UI.zip"), payload);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stays, std::filesystem::exists(dir / c.name));
  }
}

TEST(ExtractPayloadTest, SecondExtractionReplacesTheWholeFile) {
  TempDir dir;
  // The first payload is the longer one (3 MiB, then 1000 bytes): writing over the old file
  // without cutting it would leave the old tail behind.
  const auto longPayload = RandomBytes(3 << 20, 7);
  const auto shortPayload = RandomBytes(1000, 8);
  std::string message;
  auto first = Package(RandomBytes(100, 9), longPayload);
  WriteFileBytes(dir / "a", first.data(), first.size());
  ASSERT_TRUE(ExtractPayload(dir / "a", dir / "UI.zip", message)) << message;
  auto second = Package(RandomBytes(100, 10), shortPayload);
  WriteFileBytes(dir / "b", second.data(), second.size());
  ASSERT_TRUE(ExtractPayload(dir / "b", dir / "UI.zip", message)) << message;
  EXPECT_EQ(ReadFileBytes(dir / "UI.zip"), shortPayload);
}

TEST(ExtractPayloadTest, ReaderOfTheOldArchiveKeepsAWholeFile) {
  // A running copy that has the old archive open goes on reading the old bytes, whole.
  TempDir dir;
  const auto oldPayload = RandomBytes(2 << 20, 11);
  const auto newPayload = RandomBytes(1 << 20, 12);
  std::string message;
  auto a = Package({}, oldPayload);
  WriteFileBytes(dir / "a", a.data(), a.size());
  ASSERT_TRUE(ExtractPayload(dir / "a", dir / "UI.zip", message));
  // Nothing is read before the second extraction, so the bytes seen later come from the file and
  // not from a buffer filled earlier. Truncating and rewriting UI.zip in place would give this
  // reader the new content; replacing the directory entry leaves the opened file intact.
  FILE* reader = std::fopen((dir / "UI.zip").c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  auto b = Package({}, newPayload);
  WriteFileBytes(dir / "b", b.data(), b.size());
  ASSERT_TRUE(ExtractPayload(dir / "b", dir / "UI.zip", message));
  // Ten bytes of extra room reveal a file that has become longer than the old archive.
  std::vector<uint8_t> seen(oldPayload.size() + 10);
  seen.resize(std::fread(seen.data(), 1, seen.size(), reader));
  std::fclose(reader);
  EXPECT_TRUE(seen == oldPayload);
  EXPECT_EQ(ReadFileBytes(dir / "UI.zip"), newPayload);
}

TEST(ExtractPayloadTest, UncreatableTargetLeavesNothingBehind) {
  TempDir dir;
  auto file = Package({}, RandomBytes(5000, 13));
  WriteFileBytes(dir / "program", file.data(), file.size());
  std::string message;
  // The target's folder does not exist.
  EXPECT_FALSE(ExtractPayload(dir / "program", dir / "missing/UI.zip", message));
  EXPECT_NE(message.find("missing/UI.zip"), std::string::npos) << message;
  // The target is a folder with content: the rename cannot replace it.
  std::filesystem::create_directories(dir / "UI.zip/inner");
  message.clear();
  EXPECT_FALSE(ExtractPayload(dir / "program", dir / "UI.zip", message));
  EXPECT_FALSE(message.empty());
  // In this second case the folder is writable and the trouble comes at the target itself, so a
  // temporary file already written must be removed again.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"UI.zip", "program"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "UI.zip/inner"));
}

// Runs in a forked child (a death-test process): with a file-size limit below the payload
// the copy fails half-way; the old archive is removed and no temporary file stays.
void ExtractUnderFileSizeLimit(const std::string& folder) {
  // The limit is 1 MiB and the payload 3 MiB, so writing starts well and then fails. It cannot be
  // lifted afterwards, hence the child process.
  test::LimitFileSize(1 << 20);
  std::string message;
  const bool ok = ExtractPayload(folder + "/program", folder + "/UI.zip", message);
  // Each exit code names the check that failed: 10 the extraction succeeded, 11 the message is
  // empty or one of the "A2_" footer messages, 12 an archive is still there, 13 something besides
  // the program is left.
  if (ok) std::_Exit(10);
  if (message.empty() || message.rfind("A2_", 0) == 0) std::_Exit(11);
  if (std::filesystem::exists(folder + "/UI.zip")) std::_Exit(12);
  if (FolderNames(folder) != std::vector<std::string>{"program"}) std::_Exit(13);
  std::_Exit(0);
}

TEST(ExtractPayloadTest, FailedCopyLeavesNoArchive) {
  TempDir dir;
  const auto big = Package({}, RandomBytes(3 << 20, 14));
  const auto small = RandomBytes(100, 15);
  std::string message;
  // Both files are written by the parent, before the limit applies.
  WriteFileBytes(dir / "program", big.data(), big.size());
  WriteFileBytes(dir / "UI.zip", small.data(), small.size());  // left by an earlier start
  EXPECT_EXIT(ExtractUnderFileSizeLimit(dir.path()), ::testing::ExitedWithCode(0), "");
}

TEST(ExtractAppendedPayloadTest, ExternalAddressCreatesNothing) {
  TempDir dir;
  auto file = Package({}, RandomBytes(100, 16));
  WriteFileBytes(dir / "program", file.data(), file.size());
  OptionSet options;
  options.EX_is_URL = true;
  std::string message = "untouched";
  // The package is valid, so the refusal comes from the option alone. The message is cleared
  // instead of explaining a failure.
  EXPECT_FALSE(ExtractAppendedPayload(options, dir / "data", dir / "program", message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"program"}));
}

TEST(ExtractAppendedPayloadTest, ChecksTheFooterAndCopiesNothing) {
  TempDir dir;
  auto file = Package(RandomBytes(10, 18), RandomBytes(1234, 17));
  WriteFileBytes(dir / "program", file.data(), file.size());
  OptionSet options;
  std::string message;
  // "deep/data" does not exist beforehand and must not be created, although the result and message
  // are those of a successful extraction.
  EXPECT_TRUE(ExtractAppendedPayload(options, dir / "deep/data", dir / "program", message));
  EXPECT_EQ(message, "A2_9: 附加数据解包成功");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"program"}));
}

TEST(ExtractAppendedPayloadTest, RemovesTheCopyAnEarlierVersionLeft) {
  TempDir dir;
  auto file = Package(RandomBytes(10, 18), RandomBytes(1234, 17));
  WriteFileBytes(dir / "program", file.data(), file.size());
  // The folder is named after the hash of the program's file name, "program", not of its full
  // path.
  const std::string copyFolder = dir / ("data/temp/" + TextHashHex("program"));
  std::filesystem::create_directories(copyFolder);
  std::filesystem::create_directories(dir / ("data/temp/" + TextHashHex("other")));
  // Same length as the payload but other bytes (seed 19, not 17): the old copy goes even though
  // its content differs.
  const auto old = RandomBytes(1234, 19);
  WriteFileBytes(copyFolder + "/UI.zip", old.data(), old.size());
  OptionSet options;
  std::string message;
  EXPECT_TRUE(ExtractAppendedPayload(options, dir / "data", dir / "program", message)) << message;
  EXPECT_FALSE(std::filesystem::exists(copyFolder));
  // Another program's folder in the same data folder stays.
  EXPECT_EQ(FolderNames(dir / "data/temp"), (std::vector<std::string>{TextHashHex("other")}));
}

// Removing the old copy depends on a valid footer: when the check fails, the file in the copy
// folder must survive.
TEST(ExtractAppendedPayloadTest, AProgramWithoutPayloadIsReportedAndKeepsWhatLies) {
  TempDir dir;
  const auto bare = RandomBytes(4000, 20);
  WriteFileBytes(dir / "program", bare.data(), bare.size());
  const std::string copy = dir / ("data/temp/" + TextHashHex("program") + "/UI.zip");
  std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
  WriteFileBytes(copy, bare.data(), 100);
  OptionSet options;
  std::string message;
  EXPECT_FALSE(ExtractAppendedPayload(options, dir / "data", dir / "program", message));
  EXPECT_EQ(message, "A2_3: Footer 校验失败(可能未包含附加数据)！");
  EXPECT_TRUE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace vela
