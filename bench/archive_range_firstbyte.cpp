// Time to the first byte of a range inside a large archive entry, as the web server's range
// answers will meet it: a 500 MiB stored entry (random bytes named as a video) and a 200 MiB
// deflated one (web-asset-like text), at 10 %, 50 % and 90 % of the entry, in an archive of
// our packer (resume points in the archive) and one of Info-ZIP `zip -P` (points recorded
// by a first full read).
//
//   archive_range_firstbyte [folder for the test files, default /tmp] [MiB stored] [MiB deflated]
//
// cold: a fresh directory index (the first request after start); warm: the same index after
// one full read of the entry. The files are made in a temporary folder and removed after.
// Prints one line per figure; it never passes or fails on a figure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "content/ZipArchive.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "pack/ZipWriter.h"
#include "range_bench_data.h"
#include "support/FileIo.h"

namespace {

using vela::bench::kMiB;
using vela::bench::WriteRandom;
using vela::bench::WriteText;

using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "Bench7Range4Pw";
std::shared_ptr<const vela::ArchiveIndex> FreshIndex(const std::string& archive) {
  vela::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) std::exit(1);
  return vela::ArchiveIndex::Build(file.get(), vela::ArchiveFileIdentity::Of(st));
}

// Milliseconds from opening the stream to the first 64 KiB of the range.
double FirstByte(const vela::ArchiveIndex& index, const std::string& archive, const std::string& name,
                 double fraction) {
  const auto start = Clock::now();
  vela::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  std::unique_ptr<vela::ArchiveEntryStream> stream = index.OpenStream(file, name, kPassword);
  const uint64_t offset = static_cast<uint64_t>(static_cast<double>(stream->size()) * fraction);
  stream->Seek(offset, stream->size() - offset);
  std::vector<uint8_t> buffer(64 * 1024);
  stream->Read(buffer.data(), buffer.size());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ReadAll(const vela::ArchiveIndex& index, const std::string& archive, const std::string& name) {
  const auto start = Clock::now();
  vela::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  std::unique_ptr<vela::ArchiveEntryStream> stream = index.OpenStream(file, name, kPassword);
  std::vector<uint8_t> buffer(256 * 1024);
  while (stream->Read(buffer.data(), buffer.size()) > 0) {
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  const uint64_t storedMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  const uint64_t deflatedMiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200;
  std::string pattern = parent + "/range-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string dir = pattern;
  const std::string tree = dir + "/app";
  std::filesystem::create_directories(tree + "/media");
  std::filesystem::create_directories(tree + "/js");
  WriteRandom(tree + "/media/movie.mp4", storedMiB * kMiB);
  WriteText(tree + "/js/data.js", deflatedMiB * kMiB);

  const std::string packed = dir + "/packed.zip", infozip = dir + "/infozip.zip";
  std::vector<vela::pack::ZipInput> inputs = {{"media/movie.mp4", tree + "/media/movie.mp4", {}},
                                              {"js/data.js", tree + "/js/data.js", {}}};
  if (!vela::pack::WriteEncryptedZip(inputs, kPassword, packed).ok()) return 1;
  const std::string zip = "cd '" + tree + "' && zip -q -r -X -P " + kPassword + " '" + infozip + "' . >/dev/null";
  if (std::system(zip.c_str()) != 0) return 1;

  std::printf("%-8s %-16s %-5s %5s %12s\n", "archive", "entry", "state", "at", "first ms");
  for (const auto& [label, archive] : {std::pair{"packer", packed}, std::pair{"zip -P", infozip}}) {
    for (const char* name : {"media/movie.mp4", "js/data.js"}) {
      for (double at : {0.1, 0.5, 0.9}) {
        // Each cold figure with its own fresh index: nothing recorded before it.
        const double cold = FirstByte(*FreshIndex(archive), archive, name, at);
        std::printf("%-8s %-16s %-5s %4.0f%% %12.1f\n", label, name, "cold", at * 100, cold);
      }
      const auto index = FreshIndex(archive);
      const double full = ReadAll(*index, archive, name);
      std::printf("%-8s %-16s %-5s %5s %12.1f\n", label, name, "full", "read", full);
      for (double at : {0.1, 0.5, 0.9}) {
        const double warm = FirstByte(*index, archive, name, at);
        std::printf("%-8s %-16s %-5s %4.0f%% %12.1f\n", label, name, "warm", at * 100, warm);
      }
      std::printf("%-8s %-16s points in memory: %zu KiB\n", label, name, index->seekPointMemory() / 1024);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
