// Fixtures of the archive tests: a small web application on disk, archives of it made by
// real zip tools and by our writer, and reading helpers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "content/ZipArchive.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "support/FileIo.h"

namespace vela::ziptest {

inline constexpr char kPassword[] = "Vp9Lk2Qw7Xz4Mn";

struct SampleFile {
  std::string name;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

using test::RandomBytes;

// A web application with nested folders, non-ASCII names, an empty file, an
// incompressible file and a highly compressible one of a few MiB.
inline std::vector<SampleFile> SampleApp() {
  std::string script;
  for (int i = 0; script.size() < (3u << 20); ++i) script += "console.log('line " + std::to_string(i % 977) + "');\n";
  return {
      {"index.html", Bytes("<!doctype html><html><body><h1>Hello</h1><script src=js/app.js></script></body></html>\n")},
      {"css/site.css", Bytes("body { margin: 0; color: #333; }\n")},
      {"js/app.js", Bytes(script)},
      {"img/noise.bin", RandomBytes(300 * 1024 + 17, 42)},
      {"a/b/c/d/deep.txt", Bytes("deep inside\n")},
      {"中文/页面.html", Bytes("<p>你好，世界</p>\n")},
      {"Été.txt", Bytes("summer\n")},
      {"empty.txt", {}},
  };
}

inline void WriteTree(const std::string& root, const std::vector<SampleFile>& files) {
  for (const SampleFile& f : files) {
    const std::string path = root + "/" + f.name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteFileBytes(path, f.data.data(), f.data.size());
  }
}

// An open file descriptor, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// How one read of an entry ended: its bytes, or the reader's error text.
struct ReadOutcome {
  std::vector<uint8_t> bytes;
  std::string error;
  bool operator==(const ReadOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ReadOutcome& o) {
  return os << (o.error.empty() ? std::to_string(o.bytes.size()) + " bytes" : "error \"" + o.error + "\"");
}

enum class ReadWay {
  kScan,    // ReadArchiveEntry: the central directory walked for this read
  kIndex,   // the directory index, the entry read whole
  kStream,  // the directory index, the entry read piece by piece (any size)
};

// Reads `name` one way; a stream is taken in pieces of 7,001 bytes.
inline ReadOutcome ReadOneWay(const std::string& archive, const std::string& name, const std::string& password,
                              ReadWay way) {
  ReadOutcome outcome;
  try {
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (way == ReadWay::kScan) {
      ReadArchiveEntry(file.get(), name, password, outcome.bytes);
      return outcome;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw std::runtime_error("fstat");
    const auto index = ArchiveIndex::Build(file.get(), ArchiveFileIdentity::Of(st));
    const uint64_t streamAbove = way == ReadWay::kStream ? 0 : UINT64_MAX;
    std::unique_ptr<ArchiveEntryStream> stream = index->ReadOrOpen(file, name, password, streamAbove, outcome.bytes);
    if (stream) {
      std::vector<uint8_t> piece(7001);
      while (size_t n = stream->Read(piece.data(), piece.size()))
        outcome.bytes.insert(outcome.bytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
      EXPECT_EQ(outcome.bytes.size(), stream->size());
    }
  } catch (const ArchiveError& e) {
    outcome.bytes.clear();
    outcome.error = e.what();
  }
  return outcome;
}

// Reads `name` by walking the directory, and checks that the index and the stream give
// exactly the same bytes or the same error.
inline ReadOutcome ReadAllWays(const std::string& archive, const std::string& name,
                               const std::string& password = kPassword) {
  const ReadOutcome scan = ReadOneWay(archive, name, password, ReadWay::kScan);
  EXPECT_EQ(ReadOneWay(archive, name, password, ReadWay::kIndex), scan) << "indexed read of \"" << name << "\"";
  EXPECT_EQ(ReadOneWay(archive, name, password, ReadWay::kStream), scan) << "streamed read of \"" << name << "\"";
  return scan;
}

// The entry's bytes; throws ArchiveError like the reader. Read every way (ReadAllWays).
inline std::vector<uint8_t> ReadEntry(const std::string& archive, const std::string& name,
                                      const std::string& password = kPassword) {
  ReadOutcome outcome = ReadAllWays(archive, name, password);
  if (!outcome.error.empty()) throw ArchiveError(outcome.error);
  return std::move(outcome.bytes);
}

// The reader's error text, or "no error".
inline std::string ErrorOf(const std::string& archive, const std::string& name,
                           const std::string& password = kPassword) {
  try {
    ReadEntry(archive, name, password);
    return "no error";
  } catch (const ArchiveError& e) {
    return e.what();
  }
}

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Offset of the last end-of-central-directory record (an archive without a comment).
inline size_t EocdOffset(const std::vector<uint8_t>& zip) { return zip.size() - 22; }
// Offset of the central header of entry `index`.
inline size_t CentralHeaderOffset(const std::vector<uint8_t>& zip, size_t index) {
  size_t pos = Get32(zip, EocdOffset(zip) + 16);
  if (pos == 0xFFFFFFFF) {  // in the Zip64 record, found through the locator before the record
    const size_t record = Get32(zip, EocdOffset(zip) - 20 + 8);
    pos = Get32(zip, record + 48);
  }
  for (size_t i = 0; i < index; ++i) pos += 46 + Get16(zip, pos + 28) + Get16(zip, pos + 30) + Get16(zip, pos + 32);
  return pos;
}

}  // namespace vela::ziptest
