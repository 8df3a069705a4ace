// Ranges of archive entries: byte-exact against the plain files, in archives our packer
// writes (with resume points in the archive) and in archives of Info-ZIP (points recorded
// by a first full read), under damage and a replaced archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "content/ZipSeek.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::Shell;
using test::ShellQuote;
using test::TempDir;
using namespace ziptest;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Text that deflates to about half: lines of random hexadecimal numbers.
std::vector<uint8_t> HexText(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<uint8_t> text;
  text.reserve(size);
  while (text.size() < size) {
    text.push_back(static_cast<uint8_t>(kHex[rng() & 15]));
    if (rng() % 61 == 0) text.push_back('\n');
  }
  text.resize(size);
  return text;
}

// The entries of the range tests: a stored-kind file (random bytes, named as a video), a
// deflated one of several MiB, a small one and an empty one.
std::vector<SampleFile> MediaApp(uint32_t seed = 7) {
  return {
      {"media/movie.mp4", RandomBytes(5 * kMiB + 123, seed)},
      {"js/app.js", HexText(8 * kMiB + 77, seed + 1)},
      {"css/site.css", Bytes("body { margin: 0 }\n")},
      {"empty.txt", {}},
  };
}

enum class Maker { kPacker, kPackerPlain, kInfoZipDeflate, kInfoZipStored };

const char* MakerName(Maker m) {
  switch (m) {
    case Maker::kPacker:
      return "packer";
    case Maker::kPackerPlain:
      return "packer, no password";
    case Maker::kInfoZipDeflate:
      return "zip -P";
    case Maker::kInfoZipStored:
      return "zip -0 -P";
  }
  return "?";
}

// Writes the archive of `files` at `out` the way `maker` does.
void MakeArchive(Maker maker, const std::vector<SampleFile>& files, const std::string& out, const TempDir& dir) {
  if (maker == Maker::kPacker || maker == Maker::kPackerPlain) {
    std::vector<pack::ZipInput> inputs;
    for (const SampleFile& f : files) inputs.push_back({f.name, "", f.data});
    ASSERT_TRUE(pack::WriteEncryptedZip(inputs, maker == Maker::kPacker ? kPassword : "", out).ok());
    return;
  }
  const std::string tree = dir / ("tree-" + std::to_string(std::random_device{}()));
  WriteTree(tree, files);
  const std::string level = maker == Maker::kInfoZipStored ? "-0 " : "";
  ASSERT_EQ(Shell("cd " + ShellQuote(tree) + " && zip -q -r -X " + level + "-P " + kPassword + " " +
                  ShellQuote(out + ".tmp") + " . && mv " + ShellQuote(out + ".tmp") + " " + ShellQuote(out)),
            0);
}

std::shared_ptr<const ArchiveIndex> IndexOf(const std::string& archive) {
  UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw std::runtime_error("fstat");
  return ArchiveIndex::Build(file.get(), ArchiveFileIdentity::Of(st));
}

// Bytes [offset, offset + length) of `name` through a stream of `index`, taken in pieces of
// 50,001 bytes; or the reader's error.
ReadOutcome ReadRange(const ArchiveIndex& index, const std::string& archive, const std::string& name, uint64_t offset,
                      uint64_t length) {
  ReadOutcome outcome;
  try {
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<ArchiveEntryStream> stream = index.OpenStream(file, name, kPassword);
    stream->Seek(offset, length);
    EXPECT_EQ(stream->remaining(), length);
    std::vector<uint8_t> piece(50001);
    while (size_t n = stream->Read(piece.data(), piece.size()))
      outcome.bytes.insert(outcome.bytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    EXPECT_EQ(stream->remaining(), 0u);
  } catch (const ArchiveError& e) {
    outcome.bytes.clear();
    outcome.error = e.what();
  }
  return outcome;
}

ReadOutcome Expected(const std::vector<uint8_t>& data, uint64_t offset, uint64_t length) {
  ReadOutcome o;
  o.bytes.assign(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + length));
  return o;
}

struct Range {
  uint64_t offset;
  uint64_t length;
};

// The ranges asked of an entry of `size` bytes: edges, the middle, across the packer's
// 1 MiB points and the recorded ones, the last byte, empty ranges, the whole entry.
std::vector<Range> RangesOf(uint64_t size) {
  std::vector<Range> all = {
      {0, 0},
      {0, 1},
      {0, size},
      {size, 0},
      {size - 1, 1},
      {size / 2, 1000},
      {kMiB - 5, 10},
      {kMiB, 1},
      {2 * kMiB - 3000, kMiB + 6000},
      {3 * kMiB + 1, 2 * kMiB},
      {size / 10, size - size / 10},
      {size * 9 / 10, 4097},
      {size - 70000, 70000},
  };
  std::vector<Range> fitting;
  for (const Range& r : all)
    if (r.offset <= size && r.length <= size - r.offset) fitting.push_back(r);
  return fitting;
}

void CheckRanges(const ArchiveIndex& index, const std::string& archive, const std::vector<SampleFile>& files,
                 const char* phase) {
  for (const SampleFile& f : files) {
    const uint64_t size = f.data.size();
    const std::vector<Range> ranges = size == 0 ? std::vector<Range>{{0, 0}} : RangesOf(size);
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(phase) + " " + f.name + " [" + std::to_string(r.offset) + ", +" +
                   std::to_string(r.length) + ")");
      EXPECT_EQ(ReadRange(index, archive, f.name, r.offset, r.length), Expected(f.data, r.offset, r.length));
    }
  }
}

TEST(ZipRangeTest, RangesAreByteExactColdAndAfterAFullReadForEveryMaker) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  for (Maker maker : {Maker::kPacker, Maker::kPackerPlain, Maker::kInfoZipDeflate, Maker::kInfoZipStored}) {
    SCOPED_TRACE(MakerName(maker));
    const std::string archive = dir / "app.zip";
    MakeArchive(maker, files, archive, dir);
    const auto index = IndexOf(archive);
    CheckRanges(*index, archive, files, "cold");
    if (maker == Maker::kPacker || maker == Maker::kPackerPlain) {
      EXPECT_GT(index->seekPointMemory(), 0u) << "the packer's points, before any full read";
    }
    // A full read of each large entry (for other tools' archives it records the points).
    for (const SampleFile& f : files)
      ASSERT_EQ(ReadRange(*index, archive, f.name, 0, f.data.size()), Expected(f.data, 0, f.data.size()));
    EXPECT_GT(index->seekPointMemory(), 0u) << "points known for the large entries";
    EXPECT_LE(index->seekPointMemory(), zipreader::kSeekPointMemoryLimit);
    CheckRanges(*index, archive, files, "warm");
  }
}

TEST(ZipRangeTest, PackerArchiveBringsItsPointsAndOtherToolsReadIt) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  const std::string archive = dir / "app.zip";
  MakeArchive(Maker::kPacker, files, archive, dir);
  // Opening a stream reads the packer's table: points before any full read.
  const auto index = IndexOf(archive);
  EXPECT_EQ(ReadRange(*index, archive, "media/movie.mp4", 4 * kMiB, 10), Expected(files[0].data, 4 * kMiB, 10));
  EXPECT_GT(index->seekPointMemory(), 0u);
  // Already compressed content is stored, the rest deflated.
  OpenFile file(archive);
  for (const ArchiveEntryInfo& info : ListArchiveEntries(file.fd())) {
    SCOPED_TRACE(info.name);
    if (info.name == "media/movie.mp4" || info.name == "empty.txt")
      EXPECT_EQ(info.method, 0);
    else
      EXPECT_EQ(info.method, 8);
  }
  // The table in the central records is invisible to other tools.
  EXPECT_EQ(Shell("unzip -qq -t -P " + std::string(kPassword) + " " + ShellQuote(archive) + " >/dev/null"), 0);
  const std::string out = dir / "out";
  ASSERT_EQ(Shell("7z x -y -p" + std::string(kPassword) + " -o" + ShellQuote(out) + " " + ShellQuote(archive) +
                  " >/dev/null"),
            0);
  for (const SampleFile& f : files) EXPECT_EQ(test::ReadFileBytes(out + "/" + f.name), f.data) << f.name;
}

// Where entry `name`'s data (after the encryption header) begins in the file.
uint64_t DataOffsetOf(const std::vector<uint8_t>& zip, const std::string& archive, const std::string& name) {
  OpenFile file(archive);
  for (const ArchiveEntryInfo& info : ListArchiveEntries(file.fd()))
    if (info.name == name) {
      const size_t local = static_cast<size_t>(info.localHeaderOffset);
      return local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28) + (info.encrypted() ? 12 : 0);
    }
  throw std::runtime_error("no entry " + name);
}

TEST(ZipRangeTest, DamagedEntryFailsEveryTimeUnderRanges) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  struct Case {
    Maker maker;
    std::string name;
    uint64_t damageAt;  // data offset of the flipped byte
    std::vector<Range> failing;
    std::vector<Range> passing;  // past the damage, resumed at a point beyond it
  };
  const std::vector<Case> cases = {
      {Maker::kPacker,
       "media/movie.mp4",
       300 * 1024,
       {{0, 10}, {290 * 1024, 20 * 1024}, {310 * 1024, 10}, {0, 5 * kMiB + 123}},
       {{3 * kMiB, 100}, {kMiB, 2 * kMiB}, {5 * kMiB, 123}}},
      {Maker::kPacker,
       "js/app.js",
       100 * 1024,
       {{0, 10}, {200 * 1024, 10}, {0, 8 * kMiB + 77}},
       {{5 * kMiB, 100}, {7 * kMiB, kMiB + 77}}},
      {Maker::kInfoZipDeflate, "js/app.js", 2 * kMiB, {{0, 8 * kMiB + 77}, {5 * kMiB, 100}, {7 * kMiB, 10}}, {}},
      {Maker::kInfoZipStored,
       "media/movie.mp4",
       4 * kMiB,
       {{0, 5 * kMiB + 123}, {4 * kMiB - 10, 20}, {4 * kMiB + 500, 10}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MakerName(c.maker)) + " " + c.name);
    const std::string archive = dir / "damaged.zip";
    MakeArchive(c.maker, files, archive, dir);
    std::vector<uint8_t> zip = test::ReadFileBytes(archive);
    zip.at(static_cast<size_t>(DataOffsetOf(zip, archive, c.name) + c.damageAt)) ^= 0x55;
    test::WriteFileBytes(archive, zip.data(), zip.size());
    const std::vector<uint8_t>& data = c.name == "js/app.js" ? files[1].data : files[0].data;
    const auto index = IndexOf(archive);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      for (const Range& r : c.failing) {
        SCOPED_TRACE("[" + std::to_string(r.offset) + ", +" + std::to_string(r.length) + ")");
        EXPECT_EQ(ReadRange(*index, archive, c.name, r.offset, r.length).error, "Wrong password or corrupted file");
      }
      for (const Range& r : c.passing) {
        SCOPED_TRACE("[" + std::to_string(r.offset) + ", +" + std::to_string(r.length) + ")");
        EXPECT_EQ(ReadRange(*index, archive, c.name, r.offset, r.length), Expected(data, r.offset, r.length));
      }
    }
  }
}

// The points a full read recorded are where later ranges resume: after the bytes before
// them are damaged under the same index, ranges beyond the points still read right, and
// ranges before them fail.
TEST(ZipRangeTest, RangesOfOtherToolsArchivesResumeAtRecordedPoints) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  for (Maker maker : {Maker::kInfoZipDeflate, Maker::kInfoZipStored}) {
    for (const std::string name : {"js/app.js", "media/movie.mp4"}) {
      SCOPED_TRACE(std::string(MakerName(maker)) + " " + name);
      const std::vector<uint8_t>& data = name == "js/app.js" ? files[1].data : files[0].data;
      const std::string archive = dir / "app.zip";
      MakeArchive(maker, files, archive, dir);
      const auto index = IndexOf(archive);
      ASSERT_EQ(ReadRange(*index, archive, name, 0, data.size()), Expected(data, 0, data.size()));
      // The same file, rewritten in place with one byte of the entry's first 100 KiB changed.
      std::vector<uint8_t> zip = test::ReadFileBytes(archive);
      zip.at(static_cast<size_t>(DataOffsetOf(zip, archive, name) + 50 * 1024)) ^= 0x55;
      test::WriteFileBytes(archive, zip.data(), zip.size());
      const uint64_t tail = data.size() - 4097;
      EXPECT_EQ(ReadRange(*index, archive, name, tail, 4097), Expected(data, tail, 4097));
      EXPECT_EQ(ReadRange(*index, archive, name, 0, data.size()).error, "Wrong password or corrupted file");
    }
  }
}

TEST(ZipRangeTest, DamagedPackerTableFallsBackToRecordedPoints) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  const std::string archive = dir / "app.zip";
  MakeArchive(Maker::kPacker, files, archive, dir);
  // Flip a byte inside every table field of the central directory.
  std::vector<uint8_t> zip = test::ReadFileBytes(archive);
  int damaged = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t h = CentralHeaderOffset(zip, i);
    const size_t extra = h + 46 + Get16(zip, h + 28), extraLength = Get16(zip, h + 30);
    for (size_t p = extra; p + 4 <= extra + extraLength; p += 4 + Get16(zip, p + 2))
      if (Get16(zip, p) == zipreader::kSeekTableExtraId) {
        zip.at(p + 4 + 40) ^= 0x01;
        ++damaged;
      }
  }
  EXPECT_EQ(damaged, 2);
  test::WriteFileBytes(archive, zip.data(), zip.size());
  const auto index = IndexOf(archive);
  CheckRanges(*index, archive, files, "table ignored");
}

TEST(ZipRangeTest, ReplacedArchiveIsReadAnewBetweenTwoRanges) {
  TempDir dir;
  const std::string archive = dir / "app.zip";
  const std::vector<SampleFile> first = MediaApp(1), second = MediaApp(2);
  ArchiveIndexCache indexes;
  auto indexNow = [&] {
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    EXPECT_EQ(::fstat(file.get(), &st), 0);
    return indexes.For(file.get(), st);
  };
  for (Maker maker : {Maker::kPacker, Maker::kInfoZipDeflate}) {
    SCOPED_TRACE(MakerName(maker));
    MakeArchive(maker, first, archive, dir);
    const Range r{3 * kMiB + 17, 100000};
    for (const SampleFile& f : first)  // a full read of each: points recorded for this archive
      ASSERT_EQ(ReadRange(*indexNow(), archive, f.name, 0, f.data.size()), Expected(f.data, 0, f.data.size()));
    EXPECT_EQ(ReadRange(*indexNow(), archive, "js/app.js", r.offset, r.length),
              Expected(first[1].data, r.offset, r.length));
    // A stream opened before the replacement goes on with the file it opened.
    UniqueFd old(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<ArchiveEntryStream> before = indexNow()->OpenStream(old, "media/movie.mp4", kPassword);
    MakeArchive(maker, second, archive, dir);  // written beside it, renamed over it
    for (const SampleFile& f : second) {
      SCOPED_TRACE(f.name);
      const Range fit{std::min<uint64_t>(r.offset, f.data.size()),
                      std::min<uint64_t>(r.length, f.data.size() - std::min<uint64_t>(r.offset, f.data.size()))};
      EXPECT_EQ(ReadRange(*indexNow(), archive, f.name, fit.offset, fit.length),
                Expected(f.data, fit.offset, fit.length));
    }
    before->Seek(kMiB, 10);
    std::vector<uint8_t> got(10);
    ASSERT_EQ(before->Read(got.data(), got.size()), 10u);
    EXPECT_EQ(got, Expected(first[0].data, kMiB, 10).bytes);
  }
}

// Worker threads share one index: some read the entries whole (recording points) while
// others read ranges; every answer is byte-exact.
TEST(ZipRangeTest, ThreadsSharingAnIndexReadRangesWhilePointsAreRecorded) {
  TempDir dir;
  const std::vector<SampleFile> files = MediaApp();
  const std::string archive = dir / "app.zip";
  MakeArchive(Maker::kInfoZipDeflate, files, archive, dir);
  const auto index = IndexOf(archive);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (const SampleFile& f : files) {
          const uint64_t size = f.data.size();
          const Range r = t % 2 == 0 ? Range{0, size} : Range{size / (2 + round), size / 7};
          if (ReadRange(*index, archive, f.name, r.offset, r.length) != Expected(f.data, r.offset, r.length)) ++wrong;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(index->seekPointMemory(), 0u);
}

TEST(ZipRangeTest, RangeOutsideTheEntryIsRefusedBeforeReading) {
  TempDir dir;
  const std::vector<SampleFile> files = {{"a.txt", Bytes("0123456789")}};
  const std::string archive = dir / "a.zip";
  MakeArchive(Maker::kPacker, files, archive, dir);
  const auto index = IndexOf(archive);
  UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  std::unique_ptr<ArchiveEntryStream> stream = index->OpenStream(file, "a.txt", kPassword);
  EXPECT_EQ(stream->size(), 10u);
  EXPECT_THROW(stream->Seek(11, 0), std::out_of_range);
  EXPECT_THROW(stream->Seek(5, 6), std::out_of_range);
  EXPECT_THROW(stream->Seek(UINT64_MAX, 2), std::out_of_range);
  stream->Seek(9, 1);
  uint8_t byte = 0;
  ASSERT_EQ(stream->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, '9');
  EXPECT_EQ(stream->Read(&byte, 1), 0u);
  EXPECT_THROW(stream->Seek(0, 1), std::logic_error);
}

TEST(ZipRangeTest, SeekPointStoreStaysWithinItsBound) {
  constexpr size_t kLimit = 1 << 20;
  zipreader::SeekPointStore store(kLimit);
  auto tableOf = [](size_t points) {
    auto t = std::make_shared<zipreader::SeekTable>();
    for (size_t i = 0; i < points; ++i) {
      zipreader::SeekPoint p;
      p.outPos = p.inPos = p.cipherPos = (i + 1) * kMiB;
      p.window.assign(32768, static_cast<uint8_t>(i));
      t->points.push_back(std::move(p));
    }
    return t;
  };
  for (uint64_t entry = 0; entry < 20; ++entry) {
    store.Put(entry, tableOf(10));
    EXPECT_LE(store.memory(), kLimit);
  }
  EXPECT_NE(store.Find(19), nullptr) << "the latest entry is kept";
  EXPECT_EQ(store.Find(0), nullptr) << "the least recently used went first";
  // A table larger than the whole bound keeps every second point until it fits.
  store.Put(100, tableOf(100));
  const auto thinned = store.Find(100);
  ASSERT_NE(thinned, nullptr);
  EXPECT_LT(thinned->points.size(), 100u);
  EXPECT_GT(thinned->points.size(), 0u);
  EXPECT_TRUE(std::is_sorted(thinned->points.begin(), thinned->points.end(),
                             [](const auto& a, const auto& b) { return a.outPos < b.outPos; }));
  EXPECT_LE(store.memory(), kLimit);
}

}  // namespace
}  // namespace vela
