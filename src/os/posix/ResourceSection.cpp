// The resources of an ELF program file: the table in its non-loaded section ".rsrc". A
// program of another system is read by the reader registered for it (the packer's, for the
// Windows programs it packs; the shell registers none).
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Set while the program starts (static initialisation of the registering library) and read
// afterwards; constant-initialised, so no registration can come before it.
constinit ForeignProgramReader foreignReader{};

struct ProgramResources {
  std::vector<ResourceEntry> entries;
  bool caseless = false;  // names compare regardless of case (as Windows compares them)
};

std::optional<ProgramResources> ReadProgramResources(const std::string& path);

bool SameLettersIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void SetForeignProgramReader(ForeignProgramReader reader) { foreignReader = reader; }

std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string& elfPath) {
  std::optional<ProgramResources> resources = ReadProgramResources(elfPath);
  if (!resources) return std::nullopt;
  return std::move(resources->entries);
}

namespace {

std::optional<ProgramResources> ReadElfResources(const UniqueFd& file, uint64_t fileSize) {
  InitLibelf();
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
    std::optional<std::vector<ResourceEntry>> table =
        ParseResourceTable(static_cast<const uint8_t*>(data->d_buf), data->d_size);
    if (!table) return std::nullopt;
    return ProgramResources{std::move(*table), false};
  }
  return std::nullopt;
}

std::optional<ProgramResources> ReadProgramResources(const std::string& path) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  const ForeignProgramReader foreign = foreignReader;
  if (foreign.read && foreign.recognises(file.get(), fileSize)) {
    std::optional<std::vector<ResourceEntry>> entries = foreign.read(file.get(), fileSize);
    if (!entries) return std::nullopt;
    return ProgramResources{std::move(*entries), foreign.caselessNames};
  }
  return ReadElfResources(file, fileSize);
}

}  // namespace

std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string& elfPath, std::string_view name,
                                                         ResourceType type) {
  std::optional<ProgramResources> resources = ReadProgramResources(elfPath);
  if (!resources) return std::nullopt;
  for (ResourceEntry& e : resources->entries) {
    if (e.type != type) continue;
    if (resources->caseless ? SameLettersIgnoringCase(e.name, name) : e.name == name) return std::move(e.data);
  }
  return std::nullopt;
}

}  // namespace vela
