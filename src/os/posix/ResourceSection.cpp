// The resources of an ELF program file: the table in its non-loaded section ".rsrc".
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/ElfHandle.h"
#include "support/FileIo.h"
#include "support/Resources.h"

namespace vela {
namespace {

void InitLibelf() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  (void)ready;
}

}  // namespace

std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string& elfPath) {
  InitLibelf();
  UniqueFd file(open(elfPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<uint64_t>(st.st_size);

  // ELF_C_READ reads the headers and, on request, single sections: the rest of the file
  // (a packaged program carries its content archive at the end) is never read.
  ElfHandle elf(elf_begin(file.get(), ELF_C_READ, nullptr));
  if (!elf.get() || elf_kind(elf.get()) != ELF_K_ELF) return std::nullopt;
  size_t namesIndex = 0;
  if (elf_getshdrstrndx(elf.get(), &namesIndex) != 0) return std::nullopt;

  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) return std::nullopt;
    const char* name = elf_strptr(elf.get(), namesIndex, shdr.sh_name);
    if (!name || std::strcmp(name, kResourceSectionName) != 0) continue;
    if (shdr.sh_type == SHT_NOBITS || shdr.sh_offset > fileSize || shdr.sh_size > fileSize - shdr.sh_offset)
      return std::nullopt;
    Elf_Data* data = elf_rawdata(scn, nullptr);
    if (!data || !data->d_buf || data->d_size != shdr.sh_size) return std::nullopt;
    return ParseResourceTable(static_cast<const uint8_t*>(data->d_buf), data->d_size);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string& elfPath, std::string_view name,
                                                         ResourceType type) {
  std::optional<std::vector<ResourceEntry>> entries = ReadResourceSection(elfPath);
  if (!entries) return std::nullopt;
  for (ResourceEntry& e : *entries) {
    if (e.type == type && e.name == name) return std::move(e.data);
  }
  return std::nullopt;
}

}  // namespace vela
