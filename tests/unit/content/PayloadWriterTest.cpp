/*
 * Checks the writing side of the payload format against its reading side. Files are written into a
 * TempDir, a payload is appended to the program with pack::AppendPayload or
 * pack::AppendPayloadWithCrc, and the outcome is read back with ExtractPayload and
 * pack::ReadFooter. Failing appends are judged by the program file itself, which must have its
 * former bytes or length.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "TestUtil.h"
#include "pack/PayloadWriter.h"

namespace vela {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(PayloadWriterTest, AppendedPayloadExtractsAndReportsItsCrc) {
  TempDir dir;
  const auto image = RandomBytes(1000, 1);
  // One byte over 3 MiB, so the copy cannot end on a whole block.
  const auto payload = RandomBytes((3 << 20) + 1, 2);
  WriteFileBytes(dir / "program", image.data(), image.size());
  WriteFileBytes(dir / "payload.zip", payload.data(), payload.size());
  ASSERT_TRUE(pack::AppendPayloadWithCrc(dir / "program", dir / "payload.zip").ok());

  std::string message;
  ASSERT_TRUE(ExtractPayload(dir / "program", dir / "UI.zip", message)) << message;
  EXPECT_TRUE(ReadFileBytes(dir / "UI.zip") == payload);
  auto whole = ReadFileBytes(dir / "program");
  // Compares the first 1000 bytes only: the image must still lie unchanged in front of the
  // payload.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), whole.begin()));

  auto report = pack::ReadFooter(dir / "program");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->check, FooterCheck::kOk);
  EXPECT_EQ(report->message, "A2_9: 附加数据解包成功");
  EXPECT_EQ(report->fileSize, static_cast<int64_t>(image.size() + payload.size() + kPayloadFooterSize));
  EXPECT_EQ(report->footer.PayloadOffset, 1000);
  EXPECT_EQ(report->footer.PayloadSize, static_cast<int64_t>(payload.size()));
  // Reserved holds the zlib CRC-32 of the payload alone, without image or footer.
  EXPECT_EQ(report->footer.Reserved, crc32_z(0, payload.data(), payload.size()));
  EXPECT_TRUE(report->reservedIsPayloadCrc);
}

// A Reserved value other than the CRC does not make the package invalid: the footer check stays
// kOk and only reservedIsPayloadCrc turns false.
TEST(PayloadWriterTest, GivenReservedValueIsKept) {
  TempDir dir;
  test::WriteFileText(dir / "program", "image");
  test::WriteFileText(dir / "payload", "payload bytes");
  ASSERT_TRUE(pack::AppendPayload(dir / "program", dir / "payload", 7).ok());
  auto report = pack::ReadFooter(dir / "program");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->check, FooterCheck::kOk);
  EXPECT_EQ(report->footer.Reserved, 7u);
  EXPECT_FALSE(report->reservedIsPayloadCrc);
}

TEST(PayloadWriterTest, RefusalsLeaveTheProgramAsItWas) {
  TempDir dir;
  test::WriteFileText(dir / "program", "image");
  test::WriteFileText(dir / "empty", "");
  struct Case {
    const char* name;
    std::string program;
    std::string payload;
  };
  // Appending the program to itself would read from the file that is growing. In the last case the
  // payload exists, so only the missing program can be the reason for the refusal.
  const std::vector<Case> cases = {
      {"empty payload", dir / "program", dir / "empty"},
      {"payload is the program", dir / "program", dir / "program"},
      {"missing payload", dir / "program", dir / "missing"},
      {"missing program", dir / "missing", dir / "program"},
  };
  for (const Case& c : cases) {
    auto status = pack::AppendPayloadWithCrc(c.program, c.payload);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_FALSE(status.error().empty()) << c.name;
    // Checked after every case, as all of them share the same program file.
    EXPECT_EQ(ReadFileBytes(dir / "program"), (std::vector<uint8_t>{'i', 'm', 'a', 'g', 'e'})) << c.name;
  }
  // Opening a missing program for appending could create it; the refusal must not.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// In a forked child: a file-size limit stops the append half-way; the program is cut back.
void AppendUnderFileSizeLimit(const std::string& folder) {
  test::LimitFileSize(1 << 20);
  auto status = pack::AppendPayloadWithCrc(folder + "/program", folder + "/payload");
  // Exit code 10 means the append succeeded despite the limit, 11 that the program is not back to
  // the 5 bytes of "image".
  if (status.ok()) std::_Exit(10);
  if (std::filesystem::file_size(folder + "/program") != 5) std::_Exit(11);
  std::_Exit(0);
}

TEST(PayloadWriterTest, FailedAppendCutsTheProgramBack) {
  TempDir dir;
  test::WriteFileText(dir / "program", "image");
  // 3 MiB against the child's limit of 1 MiB, so part of the payload is already written when the
  // failure comes.
  const auto payload = RandomBytes(3 << 20, 3);
  WriteFileBytes(dir / "payload", payload.data(), payload.size());
  EXPECT_EXIT(AppendUnderFileSizeLimit(dir.path()), ::testing::ExitedWithCode(0), "");
}

// ReadFooter fails outright only when no footer can be read: no file, or 4 bytes where a footer
// needs 44. With 500 bytes of noise it succeeds, and the verdict stands in `check` and `message`,
// so callers must look at both levels.
TEST(PayloadWriterTest, FooterReportOfFilesWithoutAPackage) {
  TempDir dir;
  test::WriteFileText(dir / "short", "tiny");
  const auto noise = RandomBytes(500, 4);
  WriteFileBytes(dir / "noise", noise.data(), noise.size());
  auto missing = pack::ReadFooter(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "A2_1: 源文件 " + (dir / "missing") + " 不存在");
  auto tooSmall = pack::ReadFooter(dir / "short");
  ASSERT_FALSE(tooSmall.ok());
  EXPECT_EQ(tooSmall.error(), "A2_2: 文件太小，不包含有效的PayloadFooter");
  auto none = pack::ReadFooter(dir / "noise");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->check, FooterCheck::kBadChecksum);
  EXPECT_EQ(none->message, "A2_3: Footer 校验失败(可能未包含附加数据)！");
  EXPECT_FALSE(none->reservedIsPayloadCrc);
}

}  // namespace
}  // namespace vela
