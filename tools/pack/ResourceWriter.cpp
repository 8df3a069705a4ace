// Rewrites the ".rsrc" section of a copy of an ELF executable with libelf.
//
// The copy keeps every loaded byte where it was: the library is told that we do the layout
// (ELF_F_LAYOUT), only the sections we change are loaded and marked dirty, and they are
// placed after everything else in the file, followed by the section header table. Sections
// that are not loaded stay untouched on disk, so the program runs exactly as before.
#include "pack/ResourceWriter.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/ElfHandle.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/LittleEndian.h"
#include "support/ReplacementFile.h"

namespace vela::pack {
namespace {

std::string ElfError(const std::string& what) { return what + ": " + elf_errmsg(-1); }

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

Status CopyFile(int from, int to, const std::string& fromPath, const std::string& toPath) {
  char buffer[1 << 16];
  while (true) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{SystemError("cannot read", fromPath)};
    if (n == 0) return Status::Ok();
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error{SystemError("cannot write", toPath)};
      done += w;
    }
  }
}

// Rewrites the ELF file open in `fd` so that its ".rsrc" section holds `table`.
Status ReplaceSection(int fd, std::vector<uint8_t>& table) {
  ElfHandle elf(elf_begin(fd, ELF_C_RDWR, nullptr));
  if (!elf.get()) return Error{ElfError("cannot read the template as ELF")};
  if (elf_kind(elf.get()) != ELF_K_ELF) return Error{"the template is not an ELF file"};
  elf_flagelf(elf.get(), ELF_C_SET, ELF_F_LAYOUT);

  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf.get(), &ehdr)) return Error{ElfError("cannot read the ELF header")};
  size_t namesIndex = 0;
  if (elf_getshdrstrndx(elf.get(), &namesIndex) != 0 || namesIndex == SHN_UNDEF)
    return Error{ElfError("the template has no section name table")};
  Elf_Scn* namesScn = elf_getscn(elf.get(), namesIndex);
  if (!namesScn) return Error{ElfError("cannot read the section name table")};

  Elf_Scn* rsrcScn = nullptr;
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) return Error{ElfError("cannot read a section header")};
    const char* name = elf_strptr(elf.get(), namesIndex, shdr.sh_name);
    if (name && std::strcmp(name, kResourceSectionName) == 0) {
      rsrcScn = scn;
      break;
    }
  }
  const bool adding = rsrcScn == nullptr;

  // The end of everything that stays where it is: headers, segments, other sections.
  uint64_t end = gelf_fsize(elf.get(), ELF_T_EHDR, 1, EV_CURRENT);
  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) return Error{ElfError("cannot read the program headers")};
  if (phnum > 0) end = std::max<uint64_t>(end, ehdr.e_phoff + phnum * gelf_fsize(elf.get(), ELF_T_PHDR, 1, EV_CURRENT));
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &phdr)) return Error{ElfError("cannot read a program header")};
    end = std::max<uint64_t>(end, phdr.p_offset + phdr.p_filesz);
  }
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    if (scn == rsrcScn || (adding && scn == namesScn)) continue;
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) return Error{ElfError("cannot read a section header")};
    if (shdr.sh_type != SHT_NOBITS) end = std::max<uint64_t>(end, shdr.sh_offset + shdr.sh_size);
  }
  uint64_t offset = AlignUp(end, 8);

  // A new section needs its name in the name table, which then moves to the end as well.
  std::vector<uint8_t> names;
  size_t nameOffset = 0;
  if (adding) {
    Elf_Data* namesData = elf_getdata(namesScn, nullptr);
    GElf_Shdr namesShdr;
    if (!namesData || !gelf_getshdr(namesScn, &namesShdr)) return Error{ElfError("cannot read the section name table")};
    const auto* begin = static_cast<const uint8_t*>(namesData->d_buf);
    names.assign(begin, begin + namesData->d_size);
    nameOffset = names.size();
    names.insert(names.end(), kResourceSectionName, kResourceSectionName + sizeof kResourceSectionName);
    namesData->d_buf = names.data();
    namesData->d_size = names.size();
    namesData->d_off = 0;
    elf_flagdata(namesData, ELF_C_SET, ELF_F_DIRTY);
    namesShdr.sh_offset = offset;
    namesShdr.sh_size = names.size();
    if (!gelf_update_shdr(namesScn, &namesShdr)) return Error{ElfError("cannot update the section name table")};
    elf_flagscn(namesScn, ELF_C_SET, ELF_F_DIRTY);
    offset = AlignUp(offset + names.size(), 8);

    rsrcScn = elf_newscn(elf.get());
    if (!rsrcScn || !elf_newdata(rsrcScn)) return Error{ElfError("cannot add the resource section")};
    // The header of a new section lives outside the header table read from the file; only
    // a dirty file makes the library assemble the table from every section's header.
    // Sections that are not loaded are still left as they are on disk.
    elf_flagelf(elf.get(), ELF_C_SET, ELF_F_DIRTY);
  }

  Elf_Data* data = elf_getdata(rsrcScn, nullptr);
  GElf_Shdr shdr;
  if (!data || !gelf_getshdr(rsrcScn, &shdr)) return Error{ElfError("cannot read the resource section")};
  data->d_buf = table.data();
  data->d_size = table.size();
  data->d_off = 0;
  data->d_type = ELF_T_BYTE;
  data->d_align = 1;
  data->d_version = EV_CURRENT;
  elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY);
  if (adding) shdr.sh_name = static_cast<GElf_Word>(nameOffset);
  // Not loaded into memory: no address, no flags.
  shdr.sh_type = SHT_PROGBITS;
  shdr.sh_flags = 0;
  shdr.sh_addr = 0;
  shdr.sh_offset = offset;
  shdr.sh_size = table.size();
  shdr.sh_link = 0;
  shdr.sh_info = 0;
  shdr.sh_addralign = 1;
  shdr.sh_entsize = 0;
  if (!gelf_update_shdr(rsrcScn, &shdr)) return Error{ElfError("cannot update the resource section")};
  elf_flagscn(rsrcScn, ELF_C_SET, ELF_F_DIRTY);
  offset = AlignUp(offset + table.size(), 8);

  ehdr.e_shoff = offset;
  if (!gelf_update_ehdr(elf.get(), &ehdr)) return Error{ElfError("cannot update the ELF header")};
  elf_flagehdr(elf.get(), ELF_C_SET, ELF_F_DIRTY);
  // Writes the changed parts and cuts the file after the section header table, which also
  // drops anything a previous packer run appended to the template.
  if (elf_update(elf.get(), ELF_C_WRITE) < 0) return Error{ElfError("cannot write the resource section")};
  return Status::Ok();
}

}  // namespace

Status WriteResourceSection(const std::string& templatePath, const std::string& outPath,
                            const std::vector<ResourceEntry>& entries) {
  if (Status check = CheckResourceEntries(entries); !check.ok()) return check;
  std::vector<uint8_t> table = BuildResourceTable(entries);
  if (elf_version(EV_CURRENT) == EV_NONE) return Error{ElfError("libelf is not usable")};

  UniqueFd in(open(templatePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error{SystemError("cannot open", templatePath)};
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return Error{SystemError("cannot read", templatePath)};
  if (!S_ISREG(st.st_mode)) return Error{templatePath + " is not a regular file"};

  // Written beside the output and renamed into place: the output appears whole or not at all.
  Result<ReplacementFile> out = ReplacementFile::Create(outPath, st.st_mode & 07777);
  if (!out) return Error{SystemError("cannot create a file beside", outPath)};
  if (Status copied = CopyFile(in.get(), out->fd(), templatePath, out->tempPath()); !copied.ok()) return copied;
  if (Status replaced = ReplaceSection(out->fd(), table); !replaced.ok()) return replaced;
  if (!out->Finish(true)) return Error{SystemError("cannot write", out->tempPath())};
  if (!out->Rename()) return Error{SystemError("cannot create", outPath)};
  return Status::Ok();
}

std::vector<uint8_t> MakeVersionRecord(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // The layout of a fixed file-version block: signature, structure version, file version
  // (most and least significant halves), product version, flags mask, flags, OS, file
  // type (application), subtype, date. Readers use the first four fields.
  const uint32_t high = (static_cast<uint32_t>(a) << 16) | b;
  const uint32_t low = (static_cast<uint32_t>(c) << 16) | d;
  const uint32_t fields[13] = {kVersionSignature, 0x00010000, high, low, high, low, 0x3F, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> record;
  record.reserve(sizeof fields);
  for (uint32_t v : fields) AppendLe32(record, v);
  return record;
}

}  // namespace vela::pack
