// Reading a whole large encrypted entry through the entry stream, as the web server sends
// a video: with decryption ahead of the reader on the cores the process may use, against
// the serial read (read-ahead off) in the same run. A stored entry of random bytes (named
// as a video) and a deflated one of script-like text, in an archive of our packer.
//
//   archive_stream_read [folder for the test files, default /tmp] [MiB stored] [MiB deflated]
//
// Pin it to the cores to measure (taskset -c 12,13 ...). Each figure is the best of three
// reads, after one read that brings the file into the page cache. Prints RESULT lines in
// the shape of bench/lib.sh's bench_result; it never passes or fails on a figure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "content/ZipReadAhead.h"
#include "pack/ZipWriter.h"
#include "range_bench_data.h"
#include "support/FileIo.h"

namespace {

using vela::bench::kMiB;
using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "Bench7Range4Pw";

// Milliseconds to read the whole entry in 256 KiB pieces (as the server's send buffer takes it).
double ReadAll(const std::string& archive, const std::string& name) {
  vela::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) std::exit(1);
  const auto index = vela::ArchiveIndex::Build(file.get(), vela::ArchiveFileIdentity::Of(st));
  const auto start = Clock::now();
  std::unique_ptr<vela::ArchiveEntryStream> stream = index->OpenStream(file, name, kPassword);
  std::vector<uint8_t> buffer(256 * 1024);
  uint64_t total = 0;
  while (size_t n = stream->Read(buffer.data(), buffer.size())) total += n;
  if (total != stream->size()) std::exit(1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Best(const std::string& archive, const std::string& name) {
  double best = 1e18;
  for (int i = 0; i < 3; ++i) best = std::min(best, ReadAll(archive, name));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/tmp";
  const uint64_t storedMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const uint64_t deflatedMiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 128;
  const std::string dir = base + "/vela-stream-read-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  vela::bench::WriteRandom(dir + "/video.mp4", storedMiB * kMiB);
  vela::bench::WriteText(dir + "/big.js", deflatedMiB * kMiB);
  const std::string archive = dir + "/app.zip";
  if (!vela::pack::WriteEncryptedZip({{"video.mp4", dir + "/video.mp4", {}}, {"big.js", dir + "/big.js", {}}},
                                     kPassword, archive)
           .ok())
    return 1;
  std::filesystem::remove(dir + "/video.mp4");
  std::filesystem::remove(dir + "/big.js");

  const unsigned threads = vela::zipreader::ReadAheadThreads();
  std::printf("cores available: %u\n", threads);
  struct Row {
    const char* name;
    const char* what;
    uint64_t mib;
  };
  for (const Row& row : {Row{"video.mp4", "stored", storedMiB}, Row{"big.js", "deflated", deflatedMiB}}) {
    ReadAll(archive, row.name);  // into the page cache
    vela::zipreader::SetReadAheadThreads(0);
    const double serial = Best(archive, row.name);
    vela::zipreader::SetReadAheadThreads(threads);
    const double ahead = Best(archive, row.name);
    const double mb = static_cast<double>(row.mib * kMiB) / 1e6;
    std::printf("%s entry of %llu MiB: read-ahead %.1f ms (%.0f MB/s), serial %.1f ms (%.0f MB/s)\n", row.what,
                static_cast<unsigned long long>(row.mib), ahead, mb / ahead * 1000, serial, mb / serial * 1000);
    std::printf(
        "RESULT\twhole %s entry of %llu MiB, MB/s (read-ahead on %u cores; peer: serial)\t%.0f\t%.0f\t%.2f\t%s\n",
        row.what, static_cast<unsigned long long>(row.mib), threads, mb / ahead * 1000, mb / serial * 1000,
        serial / ahead, std::string(row.what) == "stored" ? ">= 2.00 on 2 cores" : "");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
