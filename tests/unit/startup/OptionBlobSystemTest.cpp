// Option blobs on a POSIX system: a comma-decimal locale, and a blob made with the openssl
// command instead of our encoder.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TestUtil.h"
#include "pack/OptionEncoder.h"
#include "startup/OptionBlob.h"

namespace vela {
namespace {

constexpr char kKey[] = "Test-Key-Text-16";
constexpr char kIv[] = "Test-IV--Text-16";

Result<OptionSet> Decode(const std::string& json) {
  Result<std::string> blob = pack::EncodeOptionBlob(json, kKey, kIv);
  EXPECT_TRUE(blob.ok());
  std::vector<uint8_t> bytes(blob->begin(), blob->end());
  return DecodeOptionBlob(bytes, kKey, kIv);
}

// A comma-decimal LC_NUMERIC (compiled into a temporary folder, found through LOCPATH)
// must not change how the build time is read.
TEST(OptionSet, DateTimeReadsTheSameUnderACommaDecimalLocale) {
  test::TempDir dir;
  if (test::Shell("localedef -i de_DE -f UTF-8 " + test::ShellQuote(dir / "de_DE.UTF-8") + " >/dev/null 2>&1") != 0 &&
      !std::filesystem::exists(dir / "de_DE.UTF-8/LC_NUMERIC"))
    GTEST_SKIP() << "localedef cannot compile de_DE here";
  const char* oldLocpath = std::getenv("LOCPATH");
  const std::string savedLocpath = oldLocpath ? oldLocpath : "";
  setenv("LOCPATH", dir.path().c_str(), 1);
  const std::string savedNumeric = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  Result<OptionSet> o = Decode(R"({"EX_BuildTime": 45000.5})");
  std::setlocale(LC_NUMERIC, savedNumeric.c_str());
  if (oldLocpath)
    setenv("LOCPATH", savedLocpath.c_str(), 1);
  else
    unsetenv("LOCPATH");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(FormatDateTime(o->EX_BuildTime), "2023-03-15 12:00:00");
}

// A blob made without our encoder: openssl enc for the cipher, openssl dgst for the tag,
// openssl base64 (64-character LF lines) for the text.
TEST(OptionBlob, BlobMadeByOpensslCommandDecodesToTheSameOptions) {
  test::TempDir dir;
  const std::string json = R"({"EX_Title_String":"Made by openssl","EX_Init_Width":800,"EX_TabStyle":true})";
  std::string padded = json;
  padded.resize((padded.size() + 15) / 16 * 16, '\0');
  test::WriteFileText(dir / "plain", padded);
  const auto hex = [](const std::string& s, size_t size) {
    std::string h;
    char b[3];
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(b, sizeof b, "%02x", i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
      h += b;
    }
    return h;
  };
  const std::string cmd = "cd " + dir.path() + " && openssl enc -aes-256-cbc -nopad -K " + hex(kKey, 32) + " -iv " +
                          hex(kIv, 16) +
                          " -in plain -out cipher && od -An -v -tx1 cipher | tr -d ' \\n' | tr a-f A-F > hex"
                          " && openssl dgst -md5 -binary hex > tag && cat cipher tag | openssl base64 > blob";
  ASSERT_EQ(test::Shell(cmd), 0);
  std::vector<uint8_t> text = test::ReadFileBytes(dir / "blob");
  Result<OptionSet> fromOpenssl = DecodeOptionBlob(text, kKey, kIv);
  Result<OptionSet> fromEncoder = Decode(json);
  ASSERT_TRUE(fromOpenssl.ok());
  ASSERT_TRUE(fromEncoder.ok());
  EXPECT_EQ(fromOpenssl->EX_Title_String, "Made by openssl");
  EXPECT_EQ(fromOpenssl->EX_Title_String, fromEncoder->EX_Title_String);
  EXPECT_EQ(fromOpenssl->EX_Init_Width, 800);
  EXPECT_TRUE(fromOpenssl->EX_TabStyle);
}

}  // namespace
}  // namespace vela
