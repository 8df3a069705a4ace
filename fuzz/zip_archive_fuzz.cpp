// Feeds arbitrary bytes to the archive reader as a file: finding the directory, listing it
// and reading entries must end in an ArchiveError or in data, never in a crash, another
// exception or an allocation beyond what the bytes can yield.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("zip_archive_fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  vela::IsValidArchive(fd);
  std::vector<uint8_t> out;
  for (const char* name : {"index.html", "INDEX.HTML", "page.html", "a/b.txt", "-", ""}) {
    for (const char* password : {"pw", "Vp9Lk2Qw7Xz4Mn"}) {
      try {
        vela::ReadArchiveEntry(fd, name, password, out);
      } catch (const vela::ArchiveError&) {
      }
    }
  }
  try {
    const auto entries = vela::ListArchiveEntries(fd);
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
      try {
        vela::ReadArchiveEntryAt(fd, i, "pw", out);
      } catch (const vela::ArchiveError&) {
      }
    }
  } catch (const vela::ArchiveError&) {
  }
  return 0;
}
