// Driver for bench/payload_bench.sh: makes a packaged file with a large payload, and
// extracts it as the shell does at start, so that the script can time it against `cp`.
//
//   payload_extract_bench make <program> <megabytes>
//   payload_extract_bench extract <program> <target>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "content/Payload.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: payload_extract_bench make <program> <megabytes>\n"
                 "       payload_extract_bench extract <program> <target>\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "make") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    std::mt19937_64 gen(3);
    std::vector<uint64_t> block((1 << 20) / 8);
    const std::string image(1 << 20, 'E');  // stands for the shell's own image
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    const long megabytes = std::atol(argv[3]);
    for (long i = 0; i < megabytes; ++i) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    vela::PayloadFooter footer;
    footer.PayloadOffset = static_cast<int64_t>(image.size());
    footer.PayloadSize = static_cast<int64_t>(megabytes) << 20;
    footer.Checksum = vela::FooterChecksum(footer);
    const auto raw = vela::SerializeFooter(footer);
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    return out ? 0 : 1;
  }
  if (command == "extract") {
    std::string message;
    const bool ok = vela::ExtractPayload(argv[2], argv[3], message);
    if (!ok) std::fprintf(stderr, "%s\n", message.c_str());
    return ok ? 0 : 1;
  }
  return 2;
}
