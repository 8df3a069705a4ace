/*
 * Reads the resources of a PE image straight from its bytes. ReadPeHeaders locates the section
 * table and data directories, PeOffsetOf turns virtual addresses into file offsets, and Reader
 * walks the resource tree from there, adding one PeResource per language entry. Ranges taken from
 * the image are checked against its size or the directory's before they are read, and a bad one
 * ends the reading with an error. PeResourceEntries then picks from that list the few kinds the
 * program uses.
 */
#include "support/PeResourceDirectory.h"

#include <algorithm>

#include "support/CodePage.h"
#include "support/LittleEndian.h"

namespace vela {
namespace {

// The high bit of a directory entry's two fields: in the first it marks an offset to a text
// instead of a number, in the second an offset to a subdirectory instead of a data entry.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr size_t kResourceDirectoryIndex = 2;
// A resource directory has three levels (type, name, language); a damaged one could
// claim millions of entries: this many in all is enough for any program.
constexpr size_t kMaxEntries = 65536;

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate
      // without its partner becomes U+FFFD below, since UTF-8 cannot encode it.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Upper case for the letters a..z and the Latin-1 and Greek/Cyrillic ranges Windows' own
// comparison folds; other characters stay.
char16_t Upper(char16_t c) {
  // F7 is the division sign, not a letter, and the capital of FF lies outside Latin-1, so both
  // stay.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  // 3C2, the final sigma, has no capital 0x20 below it; that code point is unassigned.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  return c;
}

}  // namespace

Result<PeHeaders> ReadPeHeaders(std::span<const uint8_t> image) {
  const Error notPe{"not a PE program"};
  if (!IsPeImage(image)) return notPe;
  // IsPeImage has checked that the signature and the 20-byte COFF header after it lie inside the
  // image, so the loads up to the optional header need no further check.
  const size_t peOffset = LoadLe32(image.data() + 0x3C);
  PeHeaders h;
  const size_t coff = peOffset + 4;
  h.numberOfSectionsField = coff + 2;
  const uint16_t sectionCount = LoadLe16(image.data() + coff + 2);
  const uint16_t optionalSize = LoadLe16(image.data() + coff + 16);
  h.optionalHeader = coff + 20;
  if (h.optionalHeader + optionalSize > image.size() || optionalSize < 2) return notPe;
  const uint8_t* opt = image.data() + h.optionalHeader;
  const uint16_t magic = LoadLe16(opt);
  const bool plus = magic == 0x20B;
  if (!plus && magic != 0x10B) return Error{"not a PE program: unknown optional header"};
  // PE32+ has wider address and size fields than PE32, which moves the directory count and the
  // directories 16 bytes further on.
  const size_t countField = plus ? 108 : 92;
  const size_t directories = plus ? 112 : 96;
  // Also covers the fixed fields loaded below, as they all lie before the directories.
  if (optionalSize < directories) return notPe;
  h.sectionAlignment = LoadLe32(opt + 32);
  h.fileAlignment = LoadLe32(opt + 36);
  h.sizeOfHeaders = LoadLe32(opt + 60);
  h.directoryCount = LoadLe32(opt + countField);
  // The 8ull makes the product 64 bits wide, so a huge count cannot wrap and pass. Sixteen
  // directories in PE32+ need 112 + 128 = 240 bytes.
  if (directories + 8ull * h.directoryCount > optionalSize) return Error{"damaged PE headers"};
  h.dataDirectory = h.optionalHeader + directories;
  h.sectionTable = h.optionalHeader + optionalSize;
  if (h.sectionTable + kSectionHeaderSize * sectionCount > image.size()) return Error{"damaged PE headers"};
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = h.sectionTable + kSectionHeaderSize * i;
    const uint8_t* s = image.data() + at;
    // The values follow the member order of PeSection; reordering its fields would silently mix
    // them up.
    h.sections.push_back({at, LoadLe32(s + 8), LoadLe32(s + 12), LoadLe32(s + 16), LoadLe32(s + 20)});
  }
  return h;
}

std::optional<size_t> PeOffsetOf(const PeHeaders& h, uint64_t rva, uint64_t size, size_t imageSize) {
  for (const PeSection& s : h.sections) {
    // Compares with the raw size, not the virtual size, because memory beyond the raw data has no
    // bytes in the file.
    if (rva < s.virtualAddress || rva + size > static_cast<uint64_t>(s.virtualAddress) + s.rawSize) continue;
    // With a section at address 0x1000 and raw pointer 0x400, rva 0x1010 gives offset 0x410.
    const uint64_t offset = s.rawPointer + (rva - s.virtualAddress);
    if (offset + size > imageSize) return std::nullopt;
    return static_cast<size_t>(offset);
  }
  return std::nullopt;
}

std::u16string PeNameText(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  for (char16_t& c : wide) c = Upper(c);
  return wide;
}

bool SamePeName(const PeName& a, const PeName& b) {
  // A number and a text never match, not even 7 and "7"; the id counts only when the text is
  // empty.
  if (a.text.empty() != b.text.empty()) return false;
  return a.text.empty() ? a.id == b.id : PeNameText(a.text) == PeNameText(b.text);
}

// Named entries first, by their upper-case UTF-16 text; then numbers, ascending.
bool PeNameBefore(const PeName& a, const PeName& b) {
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  return a.text.empty() ? a.id < b.id : PeNameText(a.text) < PeNameText(b.text);
}

namespace {

// Holds a reference to the headers and a pointer to the result list, so both must outlive it.
// Offsets inside the directory count from `base`, while a data entry gives a virtual address that
// has to go through PeOffsetOf.
struct Reader {
  std::span<const uint8_t> image;
  const PeHeaders& headers;
  size_t base;    // file offset of the directory
  uint32_t size;  // its size
  size_t entries = 0;
  std::vector<PeResource>* out;

  Result<PeName> NameAt(uint32_t field) const {
    PeName name;
    if ((field & kSubdirectory) == 0) {
      name.id = static_cast<uint16_t>(field);
      return name;
    }
    const uint32_t at = field & ~kSubdirectory;
    if (static_cast<uint64_t>(at) + 2 > size) return Error{"damaged resource directory"};
    const uint16_t length = LoadLe16(image.data() + base + at);
    // The length counts UTF-16 units, hence the doubling. An empty text is refused because PeName
    // would take it for a number.
    if (static_cast<uint64_t>(at) + 2 + 2ull * length > size || length == 0) return Error{"damaged resource directory"};
    std::u16string text;
    for (uint16_t i = 0; i < length; ++i) text += static_cast<char16_t>(LoadLe16(image.data() + base + at + 2 + 2 * i));
    name.text = Utf16ToUtf8(text);
    return name;
  }

  // `current` carries the type and name down from the upper levels, and the language level
  // completes it and stores a copy. Recursion stops by level, so a subdirectory pointing back at
  // itself cannot go deeper than three levels.
  Status Walk(uint32_t at, int level, PeResource& current) {
    if (static_cast<uint64_t>(at) + kDirectoryHeaderSize > size) return Error{"damaged resource directory"};
    const uint8_t* dir = image.data() + base + at;
    // Entries with a text name and entries with a number are counted separately but stand in one
    // array.
    const size_t count = static_cast<size_t>(LoadLe16(dir + 12)) + LoadLe16(dir + 14);
    if (static_cast<uint64_t>(at) + kDirectoryHeaderSize + kDirectoryEntrySize * count > size)
      return Error{"damaged resource directory"};
    // The total runs over the whole walk, so a subdirectory reached by several entries counts each
    // time.
    entries += count;
    if (entries > kMaxEntries) return Error{"damaged resource directory: too many entries"};
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = dir + kDirectoryHeaderSize + kDirectoryEntrySize * i;
      Result<PeName> name = NameAt(LoadLe32(entry));
      if (!name) return Error{name.error()};
      const uint32_t target = LoadLe32(entry + 4);
      const bool subdirectory = (target & kSubdirectory) != 0;
      if (level == 0) current.type = *name;
      if (level == 1) current.name = *name;
      if (level < 2) {
        if (!subdirectory) return Error{"damaged resource directory: a data entry above the language level"};
        Status walked = Walk(target & ~kSubdirectory, level + 1, current);
        if (!walked) return walked;
        continue;
      }
      if (subdirectory || !name->text.empty()) return Error{"damaged resource directory: a language is no number"};
      current.language = name->id;
      // The high bit is known to be clear here, so target is a plain offset from `base`.
      if (static_cast<uint64_t>(target) + kDataEntrySize > size) return Error{"damaged resource directory"};
      const uint8_t* dataEntry = image.data() + base + target;
      const uint32_t rva = LoadLe32(dataEntry);
      const uint32_t length = LoadLe32(dataEntry + 4);
      std::optional<size_t> offset = PeOffsetOf(headers, rva, length, image.size());
      if (!offset) return Error{"damaged resource directory: data outside the file"};
      current.data.assign(image.begin() + static_cast<std::ptrdiff_t>(*offset),
                          image.begin() + static_cast<std::ptrdiff_t>(*offset + length));
      out->push_back(current);
    }
    return Status::Ok();
  }
};

}  // namespace

bool IsPeImage(std::span<const uint8_t> image) {
  // The minimum of 0x40 bytes makes the four-byte load at 0x3C possible.
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint64_t pe = LoadLe32(image.data() + 0x3C);
  // 24 is the signature plus the COFF header. The sum is 64 bits wide and is tested before the
  // signature bytes are indexed.
  return pe + 24 <= image.size() && image[pe] == 'P' && image[pe + 1] == 'E' && image[pe + 2] == 0 &&
         image[pe + 3] == 0;
}

Result<std::vector<PeResource>> ReadPeResources(std::span<const uint8_t> image) {
  Result<PeHeaders> headers = ReadPeHeaders(image);
  if (!headers) return Error{headers.error()};
  std::vector<PeResource> out;
  // Too few directories, or an empty resource entry below, means a program without resources: an
  // empty list, not an error.
  if (headers->directoryCount <= kResourceDirectoryIndex) return out;
  const uint8_t* entry = image.data() + headers->dataDirectory + 8 * kResourceDirectoryIndex;
  const uint32_t rva = LoadLe32(entry);
  const uint32_t size = LoadLe32(entry + 4);
  if (rva == 0 || size == 0) return out;
  std::optional<size_t> base = PeOffsetOf(*headers, rva, size, image.size());
  if (!base) return Error{"damaged resource directory: outside the file"};
  Reader reader{image, *headers, *base, size, 0, &out};
  PeResource current;
  Status walked = reader.Walk(0, 0, current);
  if (!walked) return Error{walked.error()};
  return out;
}

std::optional<std::vector<uint8_t>> FixedVersionBlockOf(std::span<const uint8_t> versionResource) {
  constexpr size_t kFixedSize = 52;
  // Steps by four because the block is aligned to 32 bits within the resource; a signature with
  // fewer than 52 bytes from its start is not found.
  for (size_t at = 0; at + kFixedSize <= versionResource.size(); at += 4)
    if (LoadLe32(versionResource.data() + at) == 0xFEEF04BDu)
      return std::vector<uint8_t>(versionResource.begin() + static_cast<std::ptrdiff_t>(at),
                                  versionResource.begin() + static_cast<std::ptrdiff_t>(at + kFixedSize));
  return std::nullopt;
}

std::optional<std::vector<ResourceEntry>> PeResourceEntries(std::span<const uint8_t> image) {
  Result<std::vector<PeResource>> resources = ReadPeResources(image);
  if (!resources) return std::nullopt;
  std::vector<ResourceEntry> entries;
  // Points into *resources, which must not change until the icon has been looked up.
  const PeResource* mainIcon = nullptr;
  for (const PeResource& r : *resources) {
    if (!r.type.text.empty()) continue;
    if (r.type.id == kPeTypeRawData && !r.name.text.empty()) {
      entries.push_back({ResourceType::RawData, r.name.text, r.data});
    } else if (r.type.id == kPeTypeVersion) {
      if (std::optional<std::vector<uint8_t>> fixed = FixedVersionBlockOf(r.data))
        entries.push_back({ResourceType::Version, kVersionResourceName, std::move(*fixed)});
    } else if (r.type.id == kPeTypeGroupIcon && SamePeName(r.name, {0, kMainIconResourceName}) && !mainIcon) {
      // The first matching group wins, so further languages of the same icon are ignored.
      mainIcon = &r;
    }
  }
  // An icon group: a 6-byte header, then 14-byte entries whose last field is the id of
  // the RT_ICON resource that holds the picture.
  if (mainIcon && mainIcon->data.size() >= 6 + 14 && LoadLe16(mainIcon->data.data() + 4) > 0) {
    // The id is the last two bytes of the first 14-byte entry, at offset 6 + 12 = 18.
    const uint16_t id = LoadLe16(mainIcon->data.data() + 6 + 12);
    // A second pass, since the picture may stand before its group in the list. If none has this
    // id, the result simply lacks an icon.
    for (const PeResource& r : *resources)
      if (r.type.text.empty() && r.type.id == kPeTypeIcon && r.name.text.empty() && r.name.id == id) {
        entries.push_back({ResourceType::Icon, kMainIconResourceName, r.data});
        break;
      }
  }
  return entries;
}

}  // namespace vela
