// Decryption ahead of the reader: streams of the packer's encrypted entries give exactly
// the entry's bytes with any number of worker threads, damage or a read error in one
// stretch fails the read there, and what the read-ahead holds stays within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "content/ZipReadAhead.h"
#include "pack/ZipWriter.h"

namespace vela::ziptest {
namespace {

using test::TempDir;

std::vector<uint8_t> Script(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "var v" + std::to_string(i % 4099) + " = " + std::to_string(i) + ";\n";
  text.resize(size);
  return Bytes(text);
}

// Restores the pool's thread count after a test that sets it.
class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = zipreader::ReadAheadThreads();
    files_ = {{"video.mp4", RandomBytes((9u << 20) + 123, 7)}, {"big.js", Script((9u << 20) + 77)}};
    archive_ = dir_ / "app.zip";
    std::vector<pack::ZipInput> inputs;
    for (const SampleFile& f : files_) inputs.push_back({f.name, "", f.data});
    ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, archive_).ok());
  }
  void TearDown() override { zipreader::SetReadAheadThreads(saved_); }

  std::unique_ptr<ArchiveEntryStream> Open(const std::string& name) {
    UniqueFd file(::open(archive_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    EXPECT_EQ(::fstat(file.get(), &st), 0);
    index_ = ArchiveIndex::Build(file.get(), ArchiveFileIdentity::Of(st));
    return index_->OpenStream(file, name, kPassword);
  }

  // Bytes of `name` from `offset` on (`length` of them), in pieces of 65,537 bytes, until
  // the end or an error; `error` receives its text.
  std::vector<uint8_t> Read(const std::string& name, uint64_t offset, uint64_t length, std::string& error) {
    std::vector<uint8_t> got;
    try {
      std::unique_ptr<ArchiveEntryStream> stream = Open(name);
      stream->Seek(offset, length);
      std::vector<uint8_t> piece(65537);
      while (size_t n = stream->Read(piece.data(), piece.size()))
        got.insert(got.end(), piece.begin(), piece.begin() + n);
    } catch (const ArchiveError& e) {
      error = e.what();
    }
    return got;
  }

  // The archive offset of the first data byte (after the encryption header) of `name`.
  uint64_t DataOffset(const std::string& name) {
    OpenFile file(archive_);
    for (const ArchiveEntryInfo& info : ListArchiveEntries(file.fd())) {
      if (info.name != name) continue;
      uint8_t local[30];
      EXPECT_EQ(::pread(file.fd(), local, sizeof local, static_cast<off_t>(info.localHeaderOffset)), 30);
      return info.localHeaderOffset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8) + 12;
    }
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }

  void FlipByteAt(uint64_t offset) {
    std::vector<uint8_t> bytes = test::ReadFileBytes(archive_);
    bytes[offset] ^= 0x5A;
    test::WriteFileBytes(archive_, bytes.data(), bytes.size());
  }

  TempDir dir_;
  std::string archive_;
  std::vector<SampleFile> files_;
  std::shared_ptr<const ArchiveIndex> index_;
  unsigned saved_ = 0;
};

TEST_F(ReadAheadTest, GivesTheEntryByteForByteWithAnyNumberOfThreads) {
  for (unsigned threads : {0u, 1u, 2u, 5u}) {
    zipreader::SetReadAheadThreads(threads);
    for (const SampleFile& f : files_) {
      const uint64_t size = f.data.size();
      const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, size},
                                                                 {(3u << 20) + 5, 2u << 20},
                                                                 {size - 100, 100},
                                                                 {(1u << 20) - 1, (6u << 20) + 3},
                                                                 {size / 2, size - size / 2}};
      for (const auto& [offset, length] : ranges) {
        SCOPED_TRACE(f.name + ", " + std::to_string(threads) + " threads, [" + std::to_string(offset) + ", +" +
                     std::to_string(length) + ")");
        std::string error;
        const std::vector<uint8_t> got = Read(f.name, offset, length, error);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(got == std::vector<uint8_t>(f.data.begin() + offset, f.data.begin() + offset + length))
            << got.size() << " bytes";
      }
    }
  }
  EXPECT_EQ(zipreader::ReadAheadMemory(), 0u);
}

TEST_F(ReadAheadTest, DamageInOneStretchFailsTheReadThere) {
  zipreader::SetReadAheadThreads(3);
  const SampleFile& video = files_[0];
  // A byte of the sixth 1 MiB stretch of the stored entry.
  FlipByteAt(DataOffset(video.name) + (5u << 20) + 4321);
  std::string error;
  const std::vector<uint8_t> got = Read(video.name, 0, video.data.size(), error);
  EXPECT_EQ(error, "Wrong password or corrupted file");
  // Everything before the damaged stretch passed its checks and was given; nothing of it after.
  EXPECT_GE(got.size(), 5u << 20);
  EXPECT_LE(got.size(), 6u << 20);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + (5 << 20), video.data.begin()));
  // Ranges that keep away from it read right.
  for (const auto& [offset, length] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 4u << 20}, {7u << 20, 2u << 20}}) {
    std::string rangeError;
    const std::vector<uint8_t> range = Read(video.name, offset, length, rangeError);
    EXPECT_EQ(rangeError, "") << offset;
    EXPECT_TRUE(range == std::vector<uint8_t>(video.data.begin() + offset, video.data.begin() + offset + length));
  }
}

TEST_F(ReadAheadTest, AStretchThatCannotBeReadFailsAsAReadError) {
  zipreader::SetReadAheadThreads(2);
  for (const SampleFile& f : files_) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(pack::WriteEncryptedZip({{f.name, "", f.data}}, kPassword, archive_).ok());
    std::unique_ptr<ArchiveEntryStream> stream = Open(f.name);
    std::vector<uint8_t> piece(4096);
    ASSERT_EQ(stream->Read(piece.data(), piece.size()), piece.size());
    // The file loses its end while the stream reads it.
    ASSERT_EQ(::truncate(archive_.c_str(), static_cast<off_t>(DataOffset(f.name) + (2u << 20) + 99)), 0);
    std::string error;
    try {
      while (stream->Read(piece.data(), piece.size()) > 0) {
      }
    } catch (const ArchiveError& e) {
      error = e.what();
    }
    EXPECT_TRUE(error == "Stream read error" || (f.name == "big.js" && error == "Wrong password or corrupted file"))
        << error;
  }
}

TEST_F(ReadAheadTest, WhatIsHeldAheadStaysWithinItsBound) {
  zipreader::SetReadAheadThreads(4);
  std::vector<std::unique_ptr<ArchiveEntryStream>> streams;
  std::vector<uint8_t> piece(1000);
  size_t most = 0;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(Open(files_[0].name));
    ASSERT_EQ(streams.back()->Read(piece.data(), piece.size()), piece.size());
    most = std::max(most, zipreader::ReadAheadMemory());
  }
  EXPECT_LE(most, zipreader::kReadAheadMemoryLimit);
  EXPECT_GT(most, 0u);
  // Each stream still reads its entry to the end right.
  for (auto& stream : streams) {
    std::vector<uint8_t> rest;
    std::vector<uint8_t> buffer(1 << 20);
    while (size_t n = stream->Read(buffer.data(), buffer.size()))
      rest.insert(rest.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), files_[0].data.begin() + 1000));
    EXPECT_EQ(rest.size(), files_[0].data.size() - 1000);
    stream.reset();
  }
  EXPECT_EQ(zipreader::ReadAheadMemory(), 0u);
}

}  // namespace
}  // namespace vela::ziptest
