// Driver for bench/archive_bench.sh: makes a content archive with one large entry, and
// reads an entry the way the web server does (open, read the whole entry, close), so that
// the script can time it against `unzip -p`.
//
//   archive_read_bench make <out.zip> <megabytes> <password>
//   archive_read_bench read <archive.zip> <entry> <password> [repeat]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "content/ZipArchive.h"
#include "pack/ZipWriter.h"

namespace {

// Web-asset-like bytes: mostly text with repeats (scripts, styles), a share of noise
// (images, fonts); deflate brings it to roughly a third.
std::vector<uint8_t> AssetLikeBytes(size_t size) {
  std::mt19937 gen(7);
  std::vector<uint8_t> out;
  out.reserve(size);
  const std::string words[] = {"function ",       "return ",        "const ", "value", "document.",
                               "getElementById(", "{ margin: 0; }", "\n",     "  ",    "=> ",
                               "this.",           "width",          "height", ";"};
  while (out.size() < size) {
    if (gen() % 8 == 0) {
      for (int i = 0; i < 512; ++i) out.push_back(static_cast<uint8_t>(gen()));
    } else {
      for (int i = 0; i < 200; ++i) {
        const std::string& w = words[gen() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        if (gen() % 5 == 0) out.push_back(static_cast<uint8_t>('a' + gen() % 26));
      }
    }
  }
  out.resize(size);
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: archive_read_bench make <out.zip> <megabytes> <password>\n"
               "       archive_read_bench read <archive.zip> <entry> <password> [repeat]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string command = argv[1];
  if (command == "make") {
    std::vector<vela::pack::ZipInput> inputs(1);
    inputs[0].name = "big.bin";
    inputs[0].data = AssetLikeBytes(static_cast<size_t>(std::atol(argv[3])) << 20);
    const auto status = vela::pack::WriteEncryptedZip(inputs, argv[4], argv[2]);
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "read") {
    const int repeat = argc > 5 ? std::atoi(argv[5]) : 1;
    size_t bytes = 0;
    for (int i = 0; i < repeat; ++i) {
      const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        std::perror(argv[2]);
        return 1;
      }
      std::vector<uint8_t> out;
      try {
        vela::ReadArchiveEntry(fd, argv[3], argv[4], out);
      } catch (const vela::ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::close(fd);
        return 1;
      }
      ::close(fd);
      bytes += out.size();
    }
    return bytes == 0 ? 1 : 0;
  }
  return Usage();
}
