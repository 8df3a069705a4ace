// Fuzzes the resource table parser and the section reader. The input is taken both as a
// table and as a whole program file (handed to the reader through an in-memory file).
// A table that parses must survive a rebuild unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/Resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = vela::ParseResourceTable(data, size);
  if (entries && vela::CheckResourceEntries(*entries).ok()) {
    std::vector<uint8_t> rebuilt = vela::BuildResourceTable(*entries);
    auto again = vela::ParseResourceTable(rebuilt.data(), rebuilt.size());
    if (!again || again->size() != entries->size()) std::abort();
    for (size_t i = 0; i < entries->size(); ++i) {
      const auto& a = (*entries)[i];
      const auto& b = (*again)[i];
      if (a.type != b.type || a.name != b.name || a.data != b.data) std::abort();
    }
  }

  static const int fd = memfd_create("resource_table_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto fromFile = vela::ReadResourceSection(path);
  (void)vela::LoadResourceFromFile(path, "User_Data", vela::ResourceType::RawData);
  (void)fromFile;
  return 0;
}
