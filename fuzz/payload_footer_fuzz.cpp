// Feeds arbitrary bytes to payload extraction as the program file. Whatever the footer
// says, extraction either refuses with a message or writes exactly the bytes the footer
// names; it never crashes or overflows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/Payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("payload_footer_fuzz", MFD_CLOEXEC);
  static std::string folder = [] {
    char pattern[] = "/tmp/payload_footer_fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  const std::string target = folder + "/UI.zip";
  std::string message;
  const bool ok = vela::ExtractPayload(source, target, message);
  if (message.empty()) __builtin_trap();
  if (ok) {
    const vela::PayloadFooter footer = vela::ParseFooter(data + size - vela::kPayloadFooterSize);
    std::ifstream in(target, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (footer.PayloadOffset < 0 || footer.PayloadSize <= 0 ||
        static_cast<uint64_t>(footer.PayloadOffset) + static_cast<uint64_t>(footer.PayloadSize) +
                vela::kPayloadFooterSize !=
            size ||
        written.size() != static_cast<size_t>(footer.PayloadSize) ||
        std::memcmp(written.data(), data + footer.PayloadOffset, written.size()) != 0)
      __builtin_trap();
    unlink(target.c_str());
  }
  return 0;
}
