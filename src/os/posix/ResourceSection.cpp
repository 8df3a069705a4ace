// The resources of an ELF program file: the table in its non-loaded section ".rsrc". A PE
// program (a packed Windows program the packer inspects) is read through its resource
// directory instead.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "support/ElfHandle.h"
#include "support/FileIo.h"
#include "support/PeResourceDirectory.h"
#include "support/Resources.h"

namespace vela {
namespace {

void InitLibelf() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  (void)ready;
}

// The bytes of a PE program up to the end of its last section (an appended payload is not
// read); nothing when the file is no PE program.
std::optional<std::vector<uint8_t>> ReadPeImage(int fd, uint64_t fileSize) {
  // Two bytes tell an ELF program (the usual case) from a PE one.
  uint8_t magic[2] = {};
  if (fileSize < 0x40 || !ReadFullyAt(fd, magic, 2, 0) || magic[0] != 'M' || magic[1] != 'Z') return std::nullopt;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize, 64 * 1024)));
  if (!ReadFullyAt(fd, head.data(), head.size(), 0) || !IsPeImage(head)) return std::nullopt;
  Result<PeHeaders> headers = ReadPeHeaders(head);
  if (!headers) return std::nullopt;
  uint64_t end = head.size();
  for (const PeSection& s : headers->sections)
    end = std::max<uint64_t>(end, static_cast<uint64_t>(s.rawPointer) + s.rawSize);
  end = std::min(end, fileSize);
  std::vector<uint8_t> image(static_cast<size_t>(end));
  if (!ReadFullyAt(fd, image.data(), image.size(), 0)) return std::nullopt;
  return image;
}

struct ProgramResources {
  std::vector<ResourceEntry> entries;
  bool pe = false;  // names compare regardless of case, as Windows compares them
};

std::optional<ProgramResources> ReadProgramResources(const std::string& path);

}  // namespace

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
  if (std::optional<std::vector<uint8_t>> image = ReadPeImage(file.get(), fileSize)) {
    std::optional<std::vector<ResourceEntry>> entries = PeResourceEntries(*image);
    if (!entries) return std::nullopt;
    return ProgramResources{std::move(*entries), true};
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
    if (resources->pe ? SamePeName({0, e.name}, {0, std::string(name)}) : e.name == name) return std::move(e.data);
  }
  return std::nullopt;
}

}  // namespace vela
