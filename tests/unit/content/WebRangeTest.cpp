// Range requests answered by a real server and fetched with curl: every form of the Range
// header byte-exact against the plain files, in archives of our packer (resume points
// 1 MiB apart written into the archive) and of Info-ZIP (points recorded by a first full
// read), cold and after a full read; HEAD; a damaged entry under ranges; a replaced
// archive between two range requests; the decoded-entry cache under a replaced archive
// and a damaged entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "WebTestSupport.h"
#include "ZipTestSupport.h"
#include "content/ByteRange.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using namespace test;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Text that deflates to about half: lines of random hexadecimal numbers.
std::string HexText(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    text.push_back(kHex[rng() & 15]);
    if (rng() % 61 == 0) text.push_back('\n');
  }
  text.resize(size);
  return text;
}

std::string Random(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = RandomBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// A stored-kind video over several resume points, a deflated script over several, an
// entry read whole but too large for the cache, a small cached one and an empty one.
std::map<std::string, std::string> MediaSite(uint32_t seed) {
  return {
      {"media/movie.mp4", Random(3 * kMiB + 123, seed)},
      {"js/app.js", HexText(3 * kMiB + 77, seed + 1)},
      {"img/poster.png", Random(300 * 1024 + 5, seed + 2)},
      {"css/site.css", "body { margin: 0 } /* " + std::to_string(seed) + " */\n"},
      {"empty.txt", ""},
  };
}

enum class Maker { kPacker, kInfoZip };

// Writes the archive of `files` at `archive` (through a temporary file and a rename, so a
// replaced archive is a new file) the way `maker` does.
void MakeSiteArchive(Maker maker, const std::map<std::string, std::string>& files, const std::string& archive,
                     const std::string& work) {
  const std::string temp = archive + ".new";
  std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
  if (maker == Maker::kPacker) {
    std::vector<pack::ZipInput> inputs;
    for (const auto& [name, bytes] : files)
      inputs.push_back({name, "", std::vector<uint8_t>(bytes.begin(), bytes.end())});
    ASSERT_TRUE(pack::WriteEncryptedZip(inputs, settings::kArchivePassword, temp).ok());
  } else {
    static int tree = 0;
    MakeArchive(work + "/tree" + std::to_string(++tree), files, temp);
  }
  ASSERT_EQ(std::rename(temp.c_str(), archive.c_str()), 0);
}

// Flips the byte `at` of the stored data of entry `name`.
void DamageEntry(const std::string& archive, const std::string& name, size_t at) {
  std::vector<uint8_t> zip = ReadFileBytes(archive);
  const size_t count = ziptest::Get16(zip, ziptest::EocdOffset(zip) + 10);
  for (size_t i = 0; i < count; ++i) {
    const size_t central = ziptest::CentralHeaderOffset(zip, i);
    const std::string entryName(zip.begin() + static_cast<long>(central + 46),
                                zip.begin() + static_cast<long>(central + 46 + ziptest::Get16(zip, central + 28)));
    if (entryName != name) continue;
    const size_t local = ziptest::Get32(zip, central + 42);
    const size_t data = local + 30 + ziptest::Get16(zip, local + 26) + ziptest::Get16(zip, local + 28);
    zip.at(data + at) ^= 0x5A;
    const std::string temp = archive + ".damaged";
    WriteFileBytes(temp, zip.data(), zip.size());
    ASSERT_EQ(std::rename(temp.c_str(), archive.c_str()), 0);
    return;
  }
  FAIL() << name << " is not in " << archive;
}

// What curl got: its exit code, the status, the headers asked for and the body.
struct Reply {
  int exitCode = 0;
  int status = 0;
  std::string contentRange, contentLength, acceptRanges;
  std::string body;
};

class WebRangeTest : public WebServerTestBase {
 protected:
  void Start() {
    std::string errmsg;
    server_ = std::make_unique<TDataModule_WebServer>(appData_, TestEnvironment(&log_));
    ASSERT_TRUE(server_->StartWebServer(errmsg, 0)) << errmsg;
  }

  // One request for `entry` with the extra curl arguments `args` (headers; "-I" for HEAD).
  Reply Get(const std::string& entry, const std::string& args) {
    const std::string url =
        "http://localhost:" + std::to_string(server_->Port()) + "/PAGEHOST/" + server_->RunSegment() + "/" + entry;
    const std::string body = tmp_ / "body", headers = tmp_ / "headers";
    std::filesystem::remove(body);
    std::filesystem::remove(headers);
    Reply r;
    r.exitCode = Shell("curl -sS --max-time 30 " + args + " -D " + ShellQuote(headers) + " -o " + ShellQuote(body) +
                       " " + ShellQuote(url) + " 2>/dev/null");
    auto header = [&](const std::string& name) {
      std::string value =
          ShellOutput("grep -i '^" + name + ":' " + ShellQuote(headers) + " | tr -d '\\r' | cut -d' ' -f2-");
      while (!value.empty() && value.back() == '\n') value.pop_back();
      return value;
    };
    r.status = std::atoi(ShellOutput("head -n1 " + ShellQuote(headers) + " | cut -d' ' -f2").c_str());
    r.contentRange = header("content-range");
    r.contentLength = header("content-length");
    r.acceptRanges = header("accept-ranges");
    if (std::filesystem::exists(body)) {
      const std::vector<uint8_t> bytes = ReadFileBytes(body);
      r.body.assign(bytes.begin(), bytes.end());
    }
    return r;
  }

  LogCapture log_;
  std::unique_ptr<TDataModule_WebServer> server_;
};

// One row of the range table for an entry of `size` bytes: the header, and the answer it
// gets (for 206 the range [offset, offset + length); for 200 the whole entry).
struct Row {
  std::string args;
  int status;
  uint64_t offset = 0;
  uint64_t length = 0;
};

std::string Range(const std::string& value) { return "-H " + ShellQuote("Range: " + value); }

std::vector<Row> RowsFor(uint64_t size) {
  const std::string s = std::to_string(size);
  std::vector<Row> rows = {
      {"", 200},
      {Range("bytes=abc"), 200},
      {Range("items=0-5"), 200},
      {Range("bytes=20-10"), 200},
      {Range("bytes=0-5,x"), 200},
      {Range("bytes=0-0") + " " + ShellQuote("-HIf-Range: \"v1\""), 200},
      {Range("bytes=" + s + "-"), 416},
      {Range("bytes=" + s + "-" + std::to_string(size + 10)), 416},
      {Range("bytes=-0"), 416},
  };
  if (size == 0) {
    rows.push_back({Range("bytes=0-0"), 416});
    rows.push_back({Range("bytes=-5"), 200});
    return rows;
  }
  auto range = [&](const std::string& header, uint64_t offset, uint64_t length) {
    rows.push_back({Range(header), 206, offset, length});
  };
  range("bytes=0-0", 0, 1);
  range("bytes=0-", 0, size);
  range("bytes=-1", size - 1, 1);
  range("bytes=" + std::to_string(size - 1) + "-", size - 1, 1);
  range("bytes=" + std::to_string(size - 1) + "-" + std::to_string(size - 1), size - 1, 1);
  range("bytes=-" + std::to_string(size + 1000), 0, size);
  range("bytes=3-99999999999999999999999", 3, size - 3);
  range(" BYTES = 2-4 , 7-9", 2, 3);
  range("bytes=" + s + "-, ,1-1", 1, 1);
  if (size > 20) range("bytes=10-20", 10, 11);
  if (size > 2 * kMiB) {
    range("bytes=" + std::to_string(kMiB - 5) + "-" + std::to_string(kMiB + 4), kMiB - 5, 10);
    range("bytes=" + std::to_string(kMiB) + "-" + std::to_string(kMiB), kMiB, 1);
    range("bytes=" + std::to_string(2 * kMiB - 3000) + "-" + std::to_string(3 * kMiB), 2 * kMiB - 3000, kMiB + 3001);
    range("bytes=" + std::to_string(size / 2) + "-", size / 2, size - size / 2);
    range("bytes=-" + std::to_string(kMiB + 7), size - kMiB - 7, kMiB + 7);
  }
  return rows;
}

TEST(ByteRangeTest, HeaderFormsGiveTheRangeTheWholeBodyOr416) {
  using K = ByteRangeAsk::Kind;
  struct Case {
    std::string header;
    uint64_t size;
    K kind;
    uint64_t offset = 0, length = 0;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 100, K::kRange, 0, 10},
      {"bytes=90-", 100, K::kRange, 90, 10},
      {"bytes=-10", 100, K::kRange, 90, 10},
      {"bytes=-1000", 100, K::kRange, 0, 100},
      {"bytes=99-200", 100, K::kRange, 99, 1},
      {"bytes=100-", 100, K::kUnsatisfiable},
      {"bytes=-0", 100, K::kUnsatisfiable},
      {"bytes=100-,-0", 100, K::kUnsatisfiable},
      {"bytes=100-,5-6", 100, K::kRange, 5, 2},
      {"bytes=1-2,5-6", 100, K::kRange, 1, 2},
      {"bytes=,,1-2,", 100, K::kRange, 1, 2},
      {"bytes=0-", 0, K::kUnsatisfiable},
      {"bytes=-5", 0, K::kWhole},
      {"bytes=2-1", 100, K::kWhole},
      {"bytes=1-2,3", 100, K::kWhole},
      {"bytes=", 100, K::kWhole},
      {"bytes=-", 100, K::kWhole},
      {"bytes=+1-2", 100, K::kWhole},
      {"bytes=0x1-2", 100, K::kWhole},
      {"bits=1-2", 100, K::kWhole},
      {"bytes 1-2", 100, K::kWhole},
      {"", 100, K::kWhole},
      {"bytes=18446744073709551616-", 100, K::kUnsatisfiable},
      {"bytes=5-18446744073709551616", 100, K::kRange, 5, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.header + "\" of " + std::to_string(c.size));
    const ByteRangeAsk ask = ParseByteRange(c.header, c.size);
    EXPECT_EQ(ask.kind, c.kind);
    if (c.kind == K::kRange) {
      EXPECT_EQ(ask.offset, c.offset);
      EXPECT_EQ(ask.length, c.length);
    }
  }
  EXPECT_EQ(ContentRangeValue({K::kRange, 90, 10}, 100), "bytes 90-99/100");
  EXPECT_EQ(ContentRangeValue({K::kUnsatisfiable, 0, 0}, 100), "bytes */100");
}

TEST_F(WebRangeTest, RangeTableIsByteExactForBothMakersColdAndWarm) {
  const std::map<std::string, std::string> files = MediaSite(1);
  for (Maker maker : {Maker::kPacker, Maker::kInfoZip}) {
    SCOPED_TRACE(maker == Maker::kPacker ? "packer" : "zip -P");
    MakeSiteArchive(maker, files, ArchivePath(), tmp_ / "work");
    Start();
    for (const char* pass : {"cold", "warm"}) {
      SCOPED_TRACE(pass);
      for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        for (const Row& row : RowsFor(bytes.size())) {
          SCOPED_TRACE(row.args);
          const Reply r = Get(name, row.args);
          EXPECT_EQ(r.exitCode, 0);
          ASSERT_EQ(r.status, row.status);
          const std::string size = std::to_string(bytes.size());
          if (row.status == 200) {
            EXPECT_EQ(r.acceptRanges, "bytes");
            EXPECT_EQ(r.contentRange, "");
            EXPECT_EQ(r.contentLength, size);
            EXPECT_TRUE(r.body == bytes) << "body of " << r.body.size() << " bytes";
          } else if (row.status == 206) {
            EXPECT_EQ(r.contentRange, "bytes " + std::to_string(row.offset) + "-" +
                                          std::to_string(row.offset + row.length - 1) + "/" + size);
            EXPECT_EQ(r.contentLength, std::to_string(row.length));
            EXPECT_TRUE(r.body == bytes.substr(row.offset, row.length)) << "body of " << r.body.size() << " bytes";
          } else {
            EXPECT_EQ(r.contentRange, "bytes */" + size);
            EXPECT_EQ(r.body, "");
          }
        }
      }
    }
    server_.reset();
  }
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
}

TEST_F(WebRangeTest, HeadWithARangeAnnouncesThePartWithoutABody) {
  const std::map<std::string, std::string> files = MediaSite(2);
  MakeSiteArchive(Maker::kPacker, files, ArchivePath(), tmp_ / "work");
  Start();
  const std::string video = files.at("media/movie.mp4");
  const std::string size = std::to_string(video.size());
  Reply r = Get("media/movie.mp4", "-I " + Range("bytes=" + std::to_string(2 * kMiB) + "-"));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.contentRange, "bytes " + std::to_string(2 * kMiB) + "-" + std::to_string(video.size() - 1) + "/" + size);
  EXPECT_EQ(r.contentLength, std::to_string(video.size() - 2 * kMiB));
  // With -I curl writes the head where the body would go: nothing follows it.
  EXPECT_EQ(r.body.find("\r\n\r\n"), r.body.size() - 4);
  r = Get("media/movie.mp4", "-I");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.acceptRanges, "bytes");
  EXPECT_EQ(r.contentLength, size);
  r = Get("css/site.css", "-I " + Range("bytes=500-"));
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.contentRange, "bytes */" + std::to_string(files.at("css/site.css").size()));
}

// A range whose data is damaged never completes: the 206 is announced with its length and
// the connection is cut before the body is whole (curl: exit 18, partial transfer). Ranges
// that resume past the damage read right; a small damaged entry gets the same empty answer
// as without a range, and no part of it. Every time alike.
TEST_F(WebRangeTest, DamagedDataUnderARangeCutsTheConnection) {
  const std::map<std::string, std::string> files = MediaSite(3);
  MakeSiteArchive(Maker::kPacker, files, ArchivePath(), tmp_ / "work");
  DamageEntry(ArchivePath(), "media/movie.mp4", 1536 * 1024);
  DamageEntry(ArchivePath(), "css/site.css", 3);
  Start();
  const std::string& video = files.at("media/movie.mp4");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    for (const std::string range : {"bytes=1572860-1572870", "bytes=1048576-", "bytes=0-"}) {
      SCOPED_TRACE(range);
      const Reply r = Get("media/movie.mp4", Range(range));
      EXPECT_NE(r.exitCode, 0);
      EXPECT_EQ(r.status, 206);
      EXPECT_LT(r.body.size(), std::stoull(r.contentLength));
    }
    const Reply past = Get("media/movie.mp4", Range("bytes=2097152-2097161"));
    EXPECT_EQ(past.exitCode, 0);
    EXPECT_EQ(past.status, 206);
    EXPECT_EQ(past.body, video.substr(2 * kMiB, 10));

    const Reply small = Get("css/site.css", Range("bytes=0-3"));
    EXPECT_EQ(small.exitCode, 0);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.contentRange, "");
    EXPECT_EQ(small.acceptRanges, "");
    EXPECT_EQ(small.body, "");
  }
  const std::vector<std::string> lines = log_.Lines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with(kArchiveErrorLogPrefix)) << line;
}

// A replaced archive is read anew between two requests: ranges of a large entry, and small
// entries the cache held for the old file; an entry cached intact that is damaged in the
// new file fails there, and once repaired is answered again.
TEST_F(WebRangeTest, ReplacedArchiveIsReadAnewByRangesAndTheCache) {
  const std::map<std::string, std::string> first = MediaSite(4), second = MediaSite(5);
  MakeSiteArchive(Maker::kPacker, first, ArchivePath(), tmp_ / "work");
  Start();
  const std::string range = "bytes=" + std::to_string(kMiB - 100) + "-" + std::to_string(2 * kMiB);
  auto expectRange = [&](const std::map<std::string, std::string>& files) {
    for (const std::string name : {"media/movie.mp4", "js/app.js", "img/poster.png"}) {
      SCOPED_TRACE(name);
      const Reply r = Get(name, Range(range));
      const std::string& bytes = files.at(name);
      const uint64_t length = std::min<uint64_t>(kMiB + 101, bytes.size() - (kMiB - 100));
      if (bytes.size() <= kMiB) continue;
      EXPECT_EQ(r.status, 206);
      EXPECT_TRUE(r.body == bytes.substr(kMiB - 100, length));
    }
  };
  expectRange(first);
  EXPECT_EQ(Get("css/site.css", "").body, first.at("css/site.css"));
  EXPECT_EQ(Get("css/site.css", Range("bytes=-4")).body,
            first.at("css/site.css").substr(first.at("css/site.css").size() - 4));

  for (Maker maker : {Maker::kInfoZip, Maker::kPacker}) {
    SCOPED_TRACE(maker == Maker::kPacker ? "packer" : "zip -P");
    MakeSiteArchive(maker, second, ArchivePath(), tmp_ / "work");
    expectRange(second);
    EXPECT_EQ(Get("css/site.css", "").body, second.at("css/site.css"));
    EXPECT_EQ(Get("css/site.css", Range("bytes=0-3")).body, second.at("css/site.css").substr(0, 4));
    MakeSiteArchive(maker, first, ArchivePath(), tmp_ / "work");
    EXPECT_EQ(Get("css/site.css", "").body, first.at("css/site.css"));
    expectRange(first);
  }

  // Cached intact, then damaged in a new file: the damage is found, every time.
  EXPECT_EQ(Get("css/site.css", "").body, first.at("css/site.css"));
  DamageEntry(ArchivePath(), "css/site.css", 5);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const Reply r = Get("css/site.css", Range("bytes=0-3"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
  }
  MakeSiteArchive(Maker::kPacker, first, ArchivePath(), tmp_ / "work");
  EXPECT_EQ(Get("css/site.css", Range("bytes=0-3")).body, first.at("css/site.css").substr(0, 4));
  EXPECT_EQ(log_.Lines().size(), 3u);
}

}  // namespace
}  // namespace vela
