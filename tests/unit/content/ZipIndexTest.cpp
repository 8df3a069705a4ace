// The directory index shared by the web server's threads: kept for one file, made anew for
// a replaced or rewritten one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipIndex.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::TempDir;
using namespace ziptest;

// Packs name and text pairs from memory with the shared test password. ASSERT_TRUE needs a void
// function, and a failure returns only from this helper, so the calling test goes on.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<pack::ZipInput> inputs;
  for (const auto& [name, text] : files) {
    pack::ZipInput in;
    in.name = name;
    in.data = Bytes(text);
    inputs.push_back(std::move(in));
  }
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, path).ok());
}

// One request's read through the cache: open, fstat, index, read.
ReadOutcome ReadThroughCache(ArchiveIndexCache& cache, const std::string& path, const std::string& name,
                             std::shared_ptr<const ArchiveIndex>* used = nullptr) {
  ReadOutcome outcome;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The stat is taken from the open descriptor, not the path, so identity, index and data belong
  // to one file even if another thread renames a new archive over the path in between.
  struct stat st {};
  EXPECT_EQ(::fstat(file.get(), &st), 0);
  auto index = cache.For(file.get(), st);
  // Handed out before the read, so a caller gets the index even when the read then fails.
  if (used) *used = index;
  // Only the read is guarded: a file that is no archive must still yield an index from For, with
  // the error coming out of Read.
  try {
    index->Read(file.get(), name, kPassword, outcome.bytes);
  } catch (const ArchiveError& e) {
    outcome.error = e.what();
  }
  return outcome;
}

TEST(ArchiveIndexCacheTest, KeptForTheSameFileAndMadeAnewWhenReplacedOrRewritten) {
  TempDir dir;
  const std::string path = dir / "UI.zip";
  WriteArchive(path, {{"index.html", "one"}, {"a.css", "a"}});
  ArchiveIndexCache cache;
  std::shared_ptr<const ArchiveIndex> first, again, later;
  // The entry is stored as index.html, so this lookup also shows that names match without regard
  // to case.
  EXPECT_EQ(ReadThroughCache(cache, path, "INDEX.HTML", &first).bytes, Bytes("one"));
  EXPECT_EQ(ReadThroughCache(cache, path, "a.css", &again).bytes, Bytes("a"));
  // Compares the pointers, not the contents. Both are still held here, so a rebuilt index could
  // not have the same address.
  EXPECT_EQ(first, again) << "the same file is indexed once";

  struct Step {
    std::string label;
    std::function<void()> change;
    std::string name;
    ReadOutcome expect;
  };
  // Order matters: each step starts from the file and the cache the previous one left. The third
  // changes nothing and asks for b.js, which only the archive before the rewrite held.
  const std::vector<Step> steps = {
      // renamed over the old one (a new inode), as the payload extraction does
      {"replaced by rename",
       [&] {
         WriteArchive(dir / "new.zip", {{"index.html", "two"}, {"b.js", "b"}});
         ASSERT_EQ(std::rename((dir / "new.zip").c_str(), path.c_str()), 0);
       },
       "b.js",
       {Bytes("b"), ""}},
      // rewritten in place (same inode, other size and time)
      {"rewritten in place",
       [&] {
         WriteArchive(dir / "other.zip", {{"index.html", "three!"}});
         const std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "other.zip");
         test::WriteFileBytes(path, bytes.data(), bytes.size());
       },
       "index.html",
       {Bytes("three!"), ""}},
      {"entry gone after the rewrite", [] {}, "b.js", {{}, "The specified file was not found"}},
      // not an archive any more: the reader's error, not a stale answer
      {"no longer an archive",
       [&] { test::WriteFileText(path, "plain text, no zip"); },
       "index.html",
       {{}, "Error reading zip file"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    // Compares bytes and error together, so a failed read must also leave the bytes empty.
    EXPECT_EQ(ReadThroughCache(cache, path, step.name, &later), step.expect);
    EXPECT_NE(later, nullptr);
  }
}

TEST(ArchiveIndexCacheTest, ThreadsShareItWhileTheArchiveIsReplaced) {
  TempDir dir;
  const std::string path = dir / "UI.zip";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 500; ++i) files.emplace_back("f/" + std::to_string(i) + ".txt", "v1-" + std::to_string(i));
  WriteArchive(path, files);
  // Turns "v1-7" into "v2-7": the text keeps its length, and the digit alone tells which archive
  // answered.
  for (auto& [name, text] : files) text[1] = '2';
  // Packed before the threads start, so the replacement itself is a single rename.
  WriteArchive(dir / "v2.zip", files);

  ArchiveIndexCache cache;
  std::atomic<int> wrong{0};
  std::atomic<bool> replaced{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // As 7 and 500 share no factor, the 400 requests of a thread hit 400 different entries;
        // thread 2 at i = 72 asks for 506 % 500 = 6.
        const int n = (i * 7 + t) % 500;
        // Must be loaded before the read. Loaded afterwards, it could be true for a read that
        // rightly got the old version, and that would count as wrong.
        const bool after = replaced.load();
        const ReadOutcome got = ReadThroughCache(cache, path, "F/" + std::to_string(n) + ".TXT");
        const std::string v1 = "v1-" + std::to_string(n), v2 = "v2-" + std::to_string(n);
        // Before the rename either version may be read; after it only the new one.
        if (!got.error.empty() || (got.bytes != Bytes(v2) && (after || got.bytes != Bytes(v1)))) ++wrong;
      }
    });
  }
  // Gives the threads time to be amid their reads at the rename; the check holds whatever the
  // timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(std::rename((dir / "v2.zip").c_str(), path.c_str()), 0);
  // Set only after the rename. The other way round, a thread could see true and still open the old
  // file.
  replaced = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vela
