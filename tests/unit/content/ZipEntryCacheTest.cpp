// The cache of small decoded entries: hits give the bytes a read gives, a replaced archive
// is read anew, a damaged entry fails every time and is never kept, the bounds hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipEntryCache.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::TempDir;
using namespace ziptest;

// One request as the web server makes it: open the archive, check the index against the
// fstat of that file, read through the cache. The bytes, or the reader's error.
ReadOutcome Request(ArchiveIndexCache& indexes, DecodedEntryCache& cache, const std::string& archive,
                    const std::string& name) {
  ReadOutcome outcome;
  try {
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw std::runtime_error("fstat");
    const auto index = indexes.For(file.get(), st);
    std::unique_ptr<ArchiveEntryStream> stream =
        index->ReadOrOpen(file, name, kPassword, 1 << 20, outcome.bytes, &cache);
    EXPECT_EQ(stream, nullptr);
  } catch (const ArchiveError& e) {
    outcome.bytes.clear();
    outcome.error = e.what();
  }
  return outcome;
}

ReadOutcome Good(const std::vector<uint8_t>& bytes) { return ReadOutcome{bytes, ""}; }

void Pack(const std::vector<SampleFile>& files, const std::string& archive) {
  std::vector<pack::ZipInput> inputs;
  for (const SampleFile& f : files) inputs.push_back({f.name, "", f.data});
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, archive).ok());
}

TEST(DecodedEntryCacheTest, HitsGiveTheBytesOfARead) {
  TempDir dir;
  const std::string archive = dir / "app.zip";
  const std::vector<SampleFile> files = {
      {"index.html", Bytes("<p>hello</p>")},
      {"app.js", RandomBytes(40000, 3)},
      {"big.bin", RandomBytes(100 * 1024, 4)},  // above the entry limit
      {"empty.txt", {}},
  };
  Pack(files, archive);
  ArchiveIndexCache indexes;
  DecodedEntryCache cache;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const SampleFile& f : files) EXPECT_EQ(Request(indexes, cache, archive, f.name), Good(f.data)) << f.name;
    // INDEX.HTML is the same entry: no second copy.
    EXPECT_EQ(Request(indexes, cache, archive, "INDEX.HTML"), Good(files[0].data));
    EXPECT_EQ(cache.count(), 3u) << "index.html, app.js and the empty entry; not the 100 KiB one";
  }
  // An empty entry from the cache leaves the output untouched, as a read does.
  UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  std::vector<uint8_t> out = Bytes("kept");
  EXPECT_EQ(indexes.For(file.get(), st)->ReadOrOpen(file, "empty.txt", kPassword, 1 << 20, out, &cache), nullptr);
  EXPECT_EQ(out, Bytes("kept"));
}

TEST(DecodedEntryCacheTest, ReplacedArchiveIsReadAnew) {
  TempDir dir;
  const std::string archive = dir / "app.zip";
  ArchiveIndexCache indexes;
  DecodedEntryCache cache;
  for (int version = 0; version < 3; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::vector<SampleFile> files = {{"index.html", Bytes("<p>version " + std::to_string(version) + "</p>")},
                                           {"app.js", RandomBytes(3000, static_cast<uint32_t>(version))}};
    Pack(files, archive);  // written beside the old file and renamed over it
    for (int request = 0; request < 2; ++request)
      for (const SampleFile& f : files) EXPECT_EQ(Request(indexes, cache, archive, f.name), Good(f.data)) << f.name;
    EXPECT_EQ(cache.count(), 2u) << "what the old archive left was dropped";
  }
}

TEST(DecodedEntryCacheTest, DamagedEntryFailsEveryTimeAndIsNotKept) {
  TempDir dir;
  const std::string archive = dir / "app.zip";
  const std::vector<SampleFile> files = {{"index.html", Bytes("<p>hello</p>")}, {"app.js", RandomBytes(5000, 9)}};
  Pack(files, archive);
  ArchiveIndexCache indexes;
  DecodedEntryCache cache;
  // Damage in the second entry's data (its last byte lies just before the central directory).
  std::vector<uint8_t> zip = test::ReadFileBytes(archive);
  const size_t cd = Get32(zip, EocdOffset(zip) + 16);
  zip.at(cd - 100) ^= 0x20;
  test::WriteFileBytes(archive, zip.data(), zip.size());
  for (int request = 0; request < 4; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    EXPECT_EQ(Request(indexes, cache, archive, "app.js").error, "Wrong password or corrupted file");
    EXPECT_EQ(Request(indexes, cache, archive, "index.html"), Good(files[0].data));
  }
  EXPECT_EQ(cache.count(), 1u) << "only the good entry";
}

// A request that checks the archive with a stat of its path only answers from the cache
// when the index and the cache belong to that very file; after a replacement it finds
// nothing there and reads anew.
TEST(DecodedEntryCacheTest, StatOfThePathAnswersOnlyForTheSameFile) {
  TempDir dir;
  const std::string archive = dir / "app.zip";
  ArchiveIndexCache indexes;
  DecodedEntryCache cache;
  auto fromCache = [&](const std::string& name, std::vector<uint8_t>& out) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return false;
    const auto index = indexes.Peek(st);
    return index && index->ReadFromCache(name, kPassword, cache, out);
  };
  std::vector<uint8_t> out;
  Pack({{"index.html", Bytes("old")}}, archive);
  EXPECT_FALSE(fromCache("index.html", out)) << "nothing read yet";
  EXPECT_EQ(Request(indexes, cache, archive, "index.html"), Good(Bytes("old")));
  EXPECT_TRUE(fromCache("index.html", out));
  EXPECT_EQ(out, Bytes("old"));
  EXPECT_FALSE(fromCache("missing.html", out)) << "errors are left to the full read";
  EXPECT_EQ(Request(indexes, cache, archive, "missing.html").error, "The specified file was not found");
  Pack({{"index.html", Bytes("new")}}, archive);
  out.clear();
  EXPECT_FALSE(fromCache("index.html", out)) << "a replaced archive is not answered from the old one";
  EXPECT_EQ(Request(indexes, cache, archive, "index.html"), Good(Bytes("new")));
  EXPECT_TRUE(fromCache("index.html", out));
  EXPECT_EQ(out, Bytes("new"));
}

TEST(DecodedEntryCacheTest, MemoryStaysWithinTheBoundLeastRecentlyUsedFirst) {
  ArchiveFileIdentity archive;
  archive.inode = 42;
  archive.size = 1000;
  const size_t cost = 1000 + DecodedEntryCache::kPerEntryOverhead;
  DecodedEntryCache cache(2000, 3 * cost);
  const std::vector<uint8_t> bytes(1000, 'x');
  for (uint64_t entry = 0; entry < 10; ++entry) {
    cache.Put(archive, entry, kPassword, bytes);
    EXPECT_LE(cache.memory(), 3 * cost);
    std::vector<uint8_t> out;
    EXPECT_TRUE(cache.Find(archive, 0, kPassword, out)) << "kept in use, so never the least recently used";
  }
  EXPECT_EQ(cache.count(), 3u);
  std::vector<uint8_t> out;
  EXPECT_TRUE(cache.Find(archive, 9, kPassword, out));
  EXPECT_FALSE(cache.Find(archive, 5, kPassword, out));
  // Another password or another file finds nothing.
  EXPECT_FALSE(cache.Find(archive, 9, "other password", out));
  ArchiveFileIdentity replaced = archive;
  replaced.mtimeNanoseconds = 1;
  EXPECT_FALSE(cache.Find(replaced, 9, kPassword, out));
  // Too large for one entry: not kept.
  cache.Put(archive, 100, kPassword, std::vector<uint8_t>(2001, 'y'));
  EXPECT_FALSE(cache.Find(archive, 100, kPassword, out));
}

TEST(DecodedEntryCacheTest, TheBoundFollowsTheArchiveWithinItsLimits) {
  TempDir dir;
  const std::string big = dir / "big.zip";
  const std::string small = dir / "small.zip";
  std::vector<SampleFile> many;
  for (int i = 0; i < 300; ++i)
    many.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin",
                    RandomBytes(2048, static_cast<uint32_t>(100 + i))});
  many.push_back({"index.html", Bytes("<p>start</p>")});
  many.push_back({"video.bin", RandomBytes(200 * 1024, 9)});  // above the entry limit: not counted
  Pack(many, big);
  Pack({{"index.html", Bytes("<p>small</p>")}}, small);
  const size_t perEntry = 2048 + DecodedEntryCache::kPerEntryOverhead;
  const size_t wanted = 300 * perEntry + (many[300].data.size() + DecodedEntryCache::kPerEntryOverhead);

  struct Case {
    const char* what;
    size_t floor, ceiling;
    size_t limit;  // the bound while the big archive is served
    bool allKept;  // every small entry of it held after one round
  };
  const Case cases[] = {
      {"room for all", 64 << 10, 4 << 20, wanted, true},
      {"ceiling below what it wants", 64 << 10, 256 << 10, 256 << 10, false},
      {"fixed bound", 64 << 10, 0, 64 << 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveIndexCache indexes;
    DecodedEntryCache cache(DecodedEntryCache::kDefaultEntryLimit, c.floor, c.ceiling);
    for (int round = 0; round < 2; ++round) {
      for (const SampleFile& f : many) {
        ASSERT_EQ(Request(indexes, cache, big, f.name), Good(f.data)) << f.name;
      }
    }
    EXPECT_EQ(cache.memoryLimit(), c.limit);
    EXPECT_LE(cache.memory(), c.limit);
    EXPECT_EQ(cache.count() == 301, c.allKept) << cache.count();
    // A smaller archive in its place brings the bound back down to the floor.
    std::filesystem::rename(small, dir / "served.zip");
    ASSERT_EQ(Request(indexes, cache, dir / "served.zip", "index.html"), Good(Bytes("<p>small</p>")));
    EXPECT_EQ(cache.memoryLimit(), c.floor);
    EXPECT_EQ(cache.count(), 1u);
    std::filesystem::rename(dir / "served.zip", small);
  }
}

}  // namespace
}  // namespace vela
