// The web server reading the content archive where it lies, appended to a packaged program
// file: pages, streamed and ranged entries are served without any copy of the archive, and
// a replaced or rewritten program is read anew.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "WebTestSupport.h"
#include "pack/PayloadWriter.h"
#include "support/CodePage.h"

namespace vela::test {
namespace {

std::map<std::string, std::string> Site(const std::string& title) {
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return {{"index.html", "<!doctype html><title>" + title + "</title>\n"},
          {"css/site.css", "body { color: #123; }\n"},
          {"big.js", title + big}};
}

class WebProgramArchiveTest : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    std::filesystem::create_directories(tmp_ / "bin");
    program_ = tmp_ / "bin/program";
  }

  // A packaged program: `imageBytes` bytes of program image, then the archive of `files`.
  void MakeProgram(const std::string& path, const std::map<std::string, std::string>& files, size_t imageBytes,
                   const std::string& name) {
    const std::string archive = tmp_ / (name + ".zip");
    MakeArchive(tmp_ / ("site-" + name), files, archive);
    const auto image = RandomBytes(imageBytes, static_cast<uint32_t>(imageBytes));
    WriteFileBytes(path, image.data(), image.size());
    const Status appended = pack::AppendPayloadWithCrc(path, archive);
    ASSERT_TRUE(appended.ok()) << appended.error();
  }

  std::unique_ptr<TDataModule_WebServer> StartServer() {
    auto server =
        std::make_unique<TDataModule_WebServer>(ContentArchiveLocation::InProgram(program_), TestEnvironment(&log_));
    std::string errmsg;
    EXPECT_TRUE(server->StartWebServer(errmsg, 0)) << errmsg;
    return server;
  }

  std::string Url(const TDataModule_WebServer& server, const std::string& rest) {
    return "http://localhost:" + std::to_string(server.Port()) + "/PAGEHOST/" + server.RunSegment() + "/" + rest;
  }

  // Files under the test's home folder (configuration and cache folders) of at least
  // `bytes` bytes, or named UI.zip.
  std::vector<std::string> CopiesUnderHome(uintmax_t bytes) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_ / "home")) {
      if (!e.is_regular_file()) continue;
      if (e.file_size() >= bytes || e.path().filename() == "UI.zip") found.push_back(e.path().string());
    }
    return found;
  }

  std::string program_;
  LogCapture log_;
};

TEST_F(WebProgramArchiveTest, ServesPagesFromTheProgramFileWithoutACopy) {
  const auto files = Site("first");
  MakeProgram(program_, files, 70001, "first");
  auto server = StartServer();
  for (const char* name : {"index.html", "css/site.css", "big.js", "INDEX.HTML"}) {
    SCOPED_TRACE(name);
    const HttpAnswer answer = Fetch(Url(*server, name));
    EXPECT_EQ(answer.status, 200);
    const std::string key = std::string(name) == "INDEX.HTML" ? "index.html" : name;
    EXPECT_TRUE(answer.body == files.at(key)) << answer.body.size() << " bytes";
  }
  // A range of the large entry, which is streamed from its place in the program file.
  const std::string range =
      ShellOutput("curl -sS --max-time 30 -r 2000000-2000099 " + ShellQuote(Url(*server, "big.js")));
  EXPECT_EQ(range, files.at("big.js").substr(2000000, 100));
  EXPECT_EQ(Fetch(Url(*server, "missing.txt")).body, "");
  EXPECT_EQ(CopiesUnderHome(1 << 20), std::vector<std::string>{});
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{kArchiveErrorLogPrefix + std::string("The specified file was not found")});
}

TEST_F(WebProgramArchiveTest, AReplacedOrRewrittenProgramIsReadAnew) {
  MakeProgram(program_, Site("first"), 70001, "first");
  auto server = StartServer();
  // Read twice, so that the directory index and the small-entry cache hold the first program.
  ASSERT_EQ(Fetch(Url(*server, "index.html")).body, Site("first").at("index.html"));
  ASSERT_EQ(Fetch(Url(*server, "index.html")).body, Site("first").at("index.html"));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string title;
  };
  const std::vector<Step> steps = {
      // A new file renamed over the program, as a package update does.
      {"renamed over",
       [&] {
         MakeProgram(tmp_ / "bin/program.new", Site("second"), 5000, "second");
         std::filesystem::rename(tmp_ / "bin/program.new", program_);
       },
       "second"},
      // The same file written again in place, with the payload at another offset.
      {"rewritten in place", [&] { MakeProgram(program_, Site("third"), 123457, "third"); }, "third"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(Fetch(Url(*server, "index.html")).body, Site(step.title).at("index.html"));
    EXPECT_TRUE(Fetch(Url(*server, "big.js")).body == Site(step.title).at("big.js"));
  }

  // A program file without a payload, or none at all, carries no archive: the missing-archive page.
  const auto bare = RandomBytes(9000, 3);
  WriteFileBytes(program_, bare.data(), bare.size());
  const std::string page = Utf8ToAnsi(kMissingArchivePage);
  HttpAnswer answer = Fetch(Url(*server, "index.html"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "text/html");
  EXPECT_EQ(answer.body, page);
  std::filesystem::remove(program_);
  EXPECT_EQ(Fetch(Url(*server, "index.html")).body, page);
  MakeProgram(program_, Site("back"), 100, "back");
  EXPECT_EQ(Fetch(Url(*server, "index.html")).body, Site("back").at("index.html"));
}

TEST_F(WebProgramArchiveTest, AFooterThatFailsItsChecksIsNoArchive) {
  MakeProgram(program_, Site("first"), 70001, "first");
  // Bytes added behind the footer move it away from the end of the file.
  {
    std::FILE* f = std::fopen(program_.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("trailing", f);
    std::fclose(f);
  }
  auto server = StartServer();
  EXPECT_EQ(Fetch(Url(*server, "index.html")).body, Utf8ToAnsi(kMissingArchivePage));
}

}  // namespace
}  // namespace vela::test
