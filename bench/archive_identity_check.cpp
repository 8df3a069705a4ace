// What a small entry costs per request, and what the check of the archive's identity costs
// in it: can the per-request open + fstat + close give way to a cheaper check that still
// notices a replaced archive at once?
//
//   archive_identity_check [folder for the test files, default /tmp] [iterations]
//
// Identity checks: open + fstat + close of the archive (what a request does now); stat of
// its path; statx of its path asking only for inode, size and modification time. All three
// see a replaced archive (a new inode) or one rewritten in place (size, modification time)
// on the very next request.
// Requests: a 316-byte script and 1.5 KB of incompressible text, read through the directory
// index as the server does, without and with the decoded-entry cache.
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

#include "content/ZipEntryCache.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "pack/ZipWriter.h"
#include "support/FileIo.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "Bench7Ident4Pw";

template <typename F>
double NanosecondsPer(int iterations, F&& f) {
  for (int i = 0; i < iterations / 10; ++i) f();  // warm-up
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 200000;
  std::string pattern = parent + "/identity-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string dir = pattern;
  const std::string archive = dir + "/UI.zip";

  std::string script;
  while (script.size() < 316) script += "document.getElementById('x').textContent = 'hello';\n";
  script.resize(316);
  std::mt19937 rng(3);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string noise;
  while (noise.size() < 1536) noise += kB64[rng() % 64];
  std::vector<vela::pack::ZipInput> inputs = {{"app.js", "", {script.begin(), script.end()}},
                                              {"noise.txt", "", {noise.begin(), noise.end()}}};
  if (!vela::pack::WriteEncryptedZip(inputs, kPassword, archive).ok()) return 1;

  struct stat st {};
  const double openFstat = NanosecondsPer(iterations, [&] {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ::fstat(fd, &st);
    ::close(fd);
  });
  const double statPath = NanosecondsPer(iterations, [&] { ::stat(archive.c_str(), &st); });
  struct statx stx {};
  const double statxPath = NanosecondsPer(
      iterations, [&] { ::statx(AT_FDCWD, archive.c_str(), 0, STATX_INO | STATX_SIZE | STATX_MTIME, &stx); });
  std::printf("identity check             ns per request\n");
  std::printf("open + fstat + close       %10.0f\n", openFstat);
  std::printf("stat(path)                 %10.0f\n", statPath);
  std::printf("statx(path, ino|size|mtime)%10.0f\n", statxPath);

  vela::ArchiveIndexCache indexes;
  vela::DecodedEntryCache cache;
  std::printf("\nrequest (open, fstat, index, read)   no cache ns   cache ns   stat + cache ns\n");
  for (const char* name : {"app.js", "noise.txt"}) {
    auto request = [&](vela::DecodedEntryCache* c) {
      vela::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      struct stat s {};
      ::fstat(file.get(), &s);
      std::vector<uint8_t> out;
      indexes.For(file.get(), s)->ReadOrOpen(file, name, kPassword, 1 << 20, out, c);
    };
    const double plain = NanosecondsPer(iterations / 4, [&] { request(nullptr); });
    const double cached = NanosecondsPer(iterations / 4, [&] { request(&cache); });
    // A hit answered after a stat of the path alone; a miss would open the file as above.
    const double statCached = NanosecondsPer(iterations / 4, [&] {
      struct stat s {};
      std::vector<uint8_t> out;
      if (::stat(archive.c_str(), &s) != 0) return;
      const auto index = indexes.Peek(s);
      if (!index || !index->ReadFromCache(name, kPassword, cache, out)) request(&cache);
    });
    std::printf("%-36s %11.0f %10.0f %17.0f\n", name, plain, cached, statCached);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
