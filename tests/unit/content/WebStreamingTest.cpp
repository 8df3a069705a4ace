// Entries above 1 MiB are sent while they are read: intact ones arrive whole, damaged ones
// end the connection before the body is complete and are logged like any read error.
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "WebTestSupport.h"
#include "ZipTestSupport.h"

namespace vela {
namespace {

using namespace test;

// 3 MiB of text (deflated by zip) and 3 MiB of random bytes (stored by zip).
const std::map<std::string, std::string>& LargeFiles() {
  static const std::map<std::string, std::string> files = [] {
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i)
      text += "var line" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    const std::vector<uint8_t> noise = RandomBytes(3u << 20, 7);
    return std::map<std::string, std::string>{{"big.js", text}, {"video.mp4", std::string(noise.begin(), noise.end())}};
  }();
  return files;
}

// Flips one byte in the middle of the stored data of entry `name`.
void DamageMiddleOf(const std::string& archive, const std::string& name) {
  std::vector<uint8_t> zip = ReadFileBytes(archive);
  const size_t count = ziptest::Get16(zip, ziptest::EocdOffset(zip) + 10);
  for (size_t i = 0; i < count; ++i) {
    const size_t central = ziptest::CentralHeaderOffset(zip, i);
    const std::string entryName(zip.begin() + static_cast<long>(central + 46),
                                zip.begin() + static_cast<long>(central + 46 + ziptest::Get16(zip, central + 28)));
    if (entryName != name) continue;
    const size_t local = ziptest::Get32(zip, central + 42);
    const size_t data = local + 30 + ziptest::Get16(zip, local + 26) + ziptest::Get16(zip, local + 28);
    zip.at(data + ziptest::Get32(zip, central + 20) / 2) ^= 0x5A;
    WriteFileBytes(archive, zip.data(), zip.size());
    return;
  }
  FAIL() << name << " is not in " << archive;
}

class WebStreamingTest : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    MakeArchive(tmp_ / "site", LargeFiles(), ArchivePath());
    std::string errmsg;
    server_ = std::make_unique<TDataModule_WebServer>(appData_, TestEnvironment(&log_));
    ASSERT_TRUE(server_->StartWebServer(errmsg, 0)) << errmsg;
  }

  // curl's exit code, the bytes it received, and the Content-Length announced.
  struct Transfer {
    int exitCode;
    std::string body;
    std::string length;
  };
  Transfer Get(const std::string& entry) {
    const std::string url =
        "http://localhost:" + std::to_string(server_->Port()) + "/PAGEHOST/" + server_->RunSegment() + "/" + entry;
    const std::string body = tmp_ / "body", headers = tmp_ / "headers";
    Transfer t;
    t.exitCode = Shell("curl -sS --max-time 30 -D " + ShellQuote(headers) + " -o " + ShellQuote(body) + " " +
                       ShellQuote(url) + " 2>/dev/null");
    const std::vector<uint8_t> bytes = ReadFileBytes(body);
    t.body.assign(bytes.begin(), bytes.end());
    t.length = ShellOutput("grep -i '^content-length:' " + ShellQuote(headers) + " | tr -d '\\r' | cut -d' ' -f2");
    return t;
  }

  LogCapture log_;
  std::unique_ptr<TDataModule_WebServer> server_;
};

TEST_F(WebStreamingTest, IntactLargeEntriesArriveWhole) {
  for (const auto& [name, bytes] : LargeFiles()) {
    SCOPED_TRACE(name);
    const Transfer t = Get(name);
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.length, std::to_string(bytes.size()) + "\n");
    EXPECT_TRUE(t.body == bytes) << t.body.size() << " bytes";
  }
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WebStreamingTest, DamagedLargeEntryEndsTheConnectionShortAndIsLogged) {
  for (const auto& [name, bytes] : LargeFiles()) {
    SCOPED_TRACE(name);
    DamageMiddleOf(ArchivePath(), name);
    const size_t before = log_.Lines().size();
    const Transfer t = Get(name);
    // curl sees a transfer error, never a complete-looking body
    EXPECT_NE(t.exitCode, 0);
    EXPECT_EQ(t.length, std::to_string(bytes.size()) + "\n");
    EXPECT_LT(t.body.size(), bytes.size());
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), std::string(kArchiveErrorLogPrefix) + "Wrong password or corrupted file");
  }
}

}  // namespace
}  // namespace vela
