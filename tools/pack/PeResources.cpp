#include "pack/PeResources.h"

#include <algorithm>
#include <optional>

#include "support/CodePage.h"
#include "support/LittleEndian.h"

namespace vela::pack {
namespace {

constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr size_t kResourceDirectoryIndex = 2;
constexpr size_t kSecurityDirectoryIndex = 4;
// A resource directory has three levels (type, name, language); a damaged one could
// claim millions of entries: this many in all is enough for any program.
constexpr size_t kMaxEntries = 65536;

struct Section {
  size_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
};

struct Headers {
  size_t optionalHeader = 0;
  size_t numberOfSectionsField = 0;
  size_t sectionTable = 0;
  size_t dataDirectory = 0;
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<Section> sections;
};

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

Result<Headers> ParseHeaders(std::span<const uint8_t> image) {
  const Error notPe{"not a PE program"};
  if (!IsPeImage(image)) return notPe;
  const size_t peOffset = LoadLe32(image.data() + 0x3C);
  Headers h;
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
  const size_t countField = plus ? 108 : 92;
  const size_t directories = plus ? 112 : 96;
  if (optionalSize < directories) return notPe;
  h.sectionAlignment = LoadLe32(opt + 32);
  h.fileAlignment = LoadLe32(opt + 36);
  h.sizeOfHeaders = LoadLe32(opt + 60);
  h.directoryCount = LoadLe32(opt + countField);
  if (directories + 8ull * h.directoryCount > optionalSize) return Error{"damaged PE headers"};
  h.dataDirectory = h.optionalHeader + directories;
  h.sectionTable = h.optionalHeader + optionalSize;
  if (h.sectionTable + kSectionHeaderSize * sectionCount > image.size()) return Error{"damaged PE headers"};
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = h.sectionTable + kSectionHeaderSize * i;
    const uint8_t* s = image.data() + at;
    h.sections.push_back({at, LoadLe32(s + 8), LoadLe32(s + 12), LoadLe32(s + 16), LoadLe32(s + 20)});
  }
  return h;
}

// The file offset of `size` bytes at the relative virtual address `rva`; nothing when they
// are not all in one section's raw data.
std::optional<size_t> OffsetOf(const Headers& h, uint64_t rva, uint64_t size, size_t imageSize) {
  for (const Section& s : h.sections) {
    if (rva < s.virtualAddress || rva + size > static_cast<uint64_t>(s.virtualAddress) + s.rawSize) continue;
    const uint64_t offset = s.rawPointer + (rva - s.virtualAddress);
    if (offset + size > imageSize) return std::nullopt;
    return static_cast<size_t>(offset);
  }
  return std::nullopt;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string UpperUtf16(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  for (char16_t& c : wide) c = Upper(c);
  return wide;
}

bool SameName(const PeName& a, const PeName& b) {
  if (a.text.empty() != b.text.empty()) return false;
  return a.text.empty() ? a.id == b.id : UpperUtf16(a.text) == UpperUtf16(b.text);
}

// Named entries first, by their upper-case UTF-16 text; then numbers, ascending.
bool NameBefore(const PeName& a, const PeName& b) {
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  return a.text.empty() ? a.id < b.id : UpperUtf16(a.text) < UpperUtf16(b.text);
}

struct Reader {
  std::span<const uint8_t> image;
  const Headers& headers;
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
    if (static_cast<uint64_t>(at) + 2 + 2ull * length > size || length == 0) return Error{"damaged resource directory"};
    std::u16string text;
    for (uint16_t i = 0; i < length; ++i) text += static_cast<char16_t>(LoadLe16(image.data() + base + at + 2 + 2 * i));
    name.text = Utf16ToUtf8(text);
    return name;
  }

  Status Walk(uint32_t at, int level, PeResource& current) {
    if (static_cast<uint64_t>(at) + kDirectoryHeaderSize > size) return Error{"damaged resource directory"};
    const uint8_t* dir = image.data() + base + at;
    const size_t count = static_cast<size_t>(LoadLe16(dir + 12)) + LoadLe16(dir + 14);
    if (static_cast<uint64_t>(at) + kDirectoryHeaderSize + kDirectoryEntrySize * count > size)
      return Error{"damaged resource directory"};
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
      if (static_cast<uint64_t>(target) + kDataEntrySize > size) return Error{"damaged resource directory"};
      const uint8_t* dataEntry = image.data() + base + target;
      const uint32_t rva = LoadLe32(dataEntry);
      const uint32_t length = LoadLe32(dataEntry + 4);
      std::optional<size_t> offset = OffsetOf(headers, rva, length, image.size());
      if (!offset) return Error{"damaged resource directory: data outside the file"};
      current.data.assign(image.begin() + static_cast<std::ptrdiff_t>(*offset),
                          image.begin() + static_cast<std::ptrdiff_t>(*offset + length));
      out->push_back(current);
    }
    return Status::Ok();
  }
};

// The PE checksum: 16-bit words summed with their carries folded back, the checksum field
// itself left out, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumField) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i >= checksumField && i < checksumField + 4) continue;
    uint32_t word = image[i];
    if (i + 1 < image.size()) word |= static_cast<uint32_t>(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

bool IsPeImage(std::span<const uint8_t> image) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint64_t pe = LoadLe32(image.data() + 0x3C);
  return pe + 24 <= image.size() && image[pe] == 'P' && image[pe + 1] == 'E' && image[pe + 2] == 0 &&
         image[pe + 3] == 0;
}

Result<std::vector<PeResource>> ReadPeResources(std::span<const uint8_t> image) {
  Result<Headers> headers = ParseHeaders(image);
  if (!headers) return Error{headers.error()};
  std::vector<PeResource> out;
  if (headers->directoryCount <= kResourceDirectoryIndex) return out;
  const uint8_t* entry = image.data() + headers->dataDirectory + 8 * kResourceDirectoryIndex;
  const uint32_t rva = LoadLe32(entry);
  const uint32_t size = LoadLe32(entry + 4);
  if (rva == 0 || size == 0) return out;
  std::optional<size_t> base = OffsetOf(*headers, rva, size, image.size());
  if (!base) return Error{"damaged resource directory: outside the file"};
  Reader reader{image, *headers, *base, size, 0, &out};
  PeResource current;
  Status walked = reader.Walk(0, 0, current);
  if (!walked) return Error{walked.error()};
  return out;
}

void SetPeResource(std::vector<PeResource>& resources, const PeName& type, const PeName& name,
                   std::vector<uint8_t> data) {
  for (PeResource& r : resources) {
    if (SameName(r.type, type) && SameName(r.name, name)) {
      r.data = std::move(data);
      return;
    }
  }
  resources.push_back({type, name, 0, std::move(data)});
}

Result<std::vector<uint8_t>> WritePeResources(std::span<const uint8_t> image,
                                              const std::vector<PeResource>& resources) {
  Result<Headers> parsed = ParseHeaders(image);
  if (!parsed) return Error{parsed.error()};
  const Headers& h = *parsed;
  if (h.directoryCount <= kResourceDirectoryIndex) return Error{"the PE program has no resource directory entry"};
  if (h.directoryCount > kSecurityDirectoryIndex &&
      LoadLe32(image.data() + h.dataDirectory + 8 * kSecurityDirectoryIndex + 4) != 0)
    return Error{"the PE program is signed: pack the unsigned template and sign the packed program"};
  const size_t newHeader = h.sectionTable + kSectionHeaderSize * h.sections.size();
  uint64_t firstRaw = h.sizeOfHeaders;
  for (const Section& s : h.sections)
    if (s.rawSize > 0) firstRaw = std::min<uint64_t>(firstRaw, s.rawPointer);
  if (newHeader + kSectionHeaderSize > firstRaw) return Error{"the PE program's headers have no room for a section"};
  for (size_t i = newHeader; i < newHeader + kSectionHeaderSize; ++i)
    if (image[i] != 0) return Error{"the PE program's headers have no room for a section"};

  // The tree: types, their names, their languages, each level in the directory's order.
  struct NameNode {
    PeName name;
    std::vector<const PeResource*> languages;
  };
  struct TypeNode {
    PeName type;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (const PeResource& r : resources) {
    auto type = std::find_if(types.begin(), types.end(), [&](const TypeNode& t) { return SameName(t.type, r.type); });
    if (type == types.end()) type = types.insert(types.end(), TypeNode{r.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const NameNode& n) { return SameName(n.name, r.name); });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), NameNode{r.name, {}});
    auto same = std::find_if(name->languages.begin(), name->languages.end(),
                             [&](const PeResource* l) { return l->language == r.language; });
    if (same != name->languages.end())
      *same = &r;  // the later of two equal keys wins
    else
      name->languages.push_back(&r);
  }
  std::sort(types.begin(), types.end(),
            [](const TypeNode& a, const TypeNode& b) { return NameBefore(a.type, b.type); });
  size_t resourceCount = 0;
  for (TypeNode& t : types) {
    std::sort(t.names.begin(), t.names.end(),
              [](const NameNode& a, const NameNode& b) { return NameBefore(a.name, b.name); });
    for (NameNode& n : t.names) {
      std::sort(n.languages.begin(), n.languages.end(),
                [](const PeResource* a, const PeResource* b) { return a->language < b->language; });
      resourceCount += n.languages.size();
    }
  }

  // Offsets: directories, then name texts, then data entries, then the data.
  const auto directorySize = [](size_t entries) { return kDirectoryHeaderSize + kDirectoryEntrySize * entries; };
  size_t end = directorySize(types.size());
  std::vector<size_t> typeDirectories;
  std::vector<std::vector<size_t>> nameDirectories;
  for (const TypeNode& t : types) {
    typeDirectories.push_back(end);
    end += directorySize(t.names.size());
  }
  for (const TypeNode& t : types) {
    nameDirectories.emplace_back();
    for (const NameNode& n : t.names) {
      nameDirectories.back().push_back(end);
      end += directorySize(n.languages.size());
    }
  }
  std::vector<std::pair<std::u16string, size_t>> texts;
  const auto textOffset = [&](const PeName& name) -> size_t {
    const std::u16string upper = UpperUtf16(name.text);
    for (const auto& [text, at] : texts)
      if (text == upper) return at;
    texts.emplace_back(upper, end);
    end += 2 + 2 * upper.size();
    return texts.back().second;
  };
  for (const TypeNode& t : types) {
    if (!t.type.text.empty()) textOffset(t.type);
    for (const NameNode& n : t.names)
      if (!n.name.text.empty()) textOffset(n.name);
  }
  end = AlignUp(end, 4);
  const size_t dataEntries = end;
  end += kDataEntrySize * resourceCount;
  std::vector<size_t> dataOffsets;
  for (const TypeNode& t : types)
    for (const NameNode& n : t.names)
      for (const PeResource* r : n.languages) {
        end = AlignUp(end, 8);
        dataOffsets.push_back(end);
        end += r->data.size();
      }
  if (end > 0x7FFFFFFFu) return Error{"the resources are too large"};

  uint64_t sectionEnd = 0;
  for (const Section& s : h.sections)
    sectionEnd =
        std::max<uint64_t>(sectionEnd, static_cast<uint64_t>(s.virtualAddress) + std::max(s.virtualSize, s.rawSize));
  const uint64_t newRva = AlignUp(sectionEnd, h.sectionAlignment);
  const uint64_t rawPointer = AlignUp(image.size(), h.fileAlignment);
  const uint64_t rawSize = AlignUp(end, h.fileAlignment);
  if (newRva + end > 0xFFFFFFFFu || rawPointer + rawSize > 0xFFFFFFFFu) return Error{"the program is too large"};

  std::vector<uint8_t> section(end, 0);
  const auto writeDirectory = [&](size_t at, size_t named, size_t numbered) {
    StoreLe16(section.data() + at + 12, static_cast<uint16_t>(named));
    StoreLe16(section.data() + at + 14, static_cast<uint16_t>(numbered));
  };
  const auto nameField = [&](const PeName& name) -> uint32_t {
    return name.text.empty() ? name.id : static_cast<uint32_t>(textOffset(name)) | kSubdirectory;
  };
  const auto namedCount = [](const auto& nodes, auto key) {
    return static_cast<size_t>(
        std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return !key(n).text.empty(); }));
  };
  writeDirectory(0, namedCount(types, [](const TypeNode& t) -> const PeName& { return t.type; }),
                 types.size() - namedCount(types, [](const TypeNode& t) -> const PeName& { return t.type; }));
  size_t resourceIndex = 0;
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const TypeNode& t = types[ti];
    uint8_t* rootEntry = section.data() + kDirectoryHeaderSize + kDirectoryEntrySize * ti;
    StoreLe32(rootEntry, nameField(t.type));
    StoreLe32(rootEntry + 4, static_cast<uint32_t>(typeDirectories[ti]) | kSubdirectory);
    const size_t named = namedCount(t.names, [](const NameNode& n) -> const PeName& { return n.name; });
    writeDirectory(typeDirectories[ti], named, t.names.size() - named);
    for (size_t ni = 0; ni < t.names.size(); ++ni) {
      const NameNode& n = t.names[ni];
      uint8_t* typeEntry = section.data() + typeDirectories[ti] + kDirectoryHeaderSize + kDirectoryEntrySize * ni;
      StoreLe32(typeEntry, nameField(n.name));
      StoreLe32(typeEntry + 4, static_cast<uint32_t>(nameDirectories[ti][ni]) | kSubdirectory);
      writeDirectory(nameDirectories[ti][ni], 0, n.languages.size());
      for (size_t li = 0; li < n.languages.size(); ++li, ++resourceIndex) {
        const PeResource* r = n.languages[li];
        uint8_t* nameEntry = section.data() + nameDirectories[ti][ni] + kDirectoryHeaderSize + kDirectoryEntrySize * li;
        const size_t entryAt = dataEntries + kDataEntrySize * resourceIndex;
        StoreLe32(nameEntry, r->language);
        StoreLe32(nameEntry + 4, static_cast<uint32_t>(entryAt));
        StoreLe32(section.data() + entryAt, static_cast<uint32_t>(newRva + dataOffsets[resourceIndex]));
        StoreLe32(section.data() + entryAt + 4, static_cast<uint32_t>(r->data.size()));
        std::copy(r->data.begin(), r->data.end(),
                  section.begin() + static_cast<std::ptrdiff_t>(dataOffsets[resourceIndex]));
      }
    }
  }
  for (const auto& [text, at] : texts) {
    StoreLe16(section.data() + at, static_cast<uint16_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) StoreLe16(section.data() + at + 2 + 2 * i, text[i]);
  }

  std::vector<uint8_t> out(image.begin(), image.end());
  out.resize(rawPointer, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(rawPointer + rawSize, 0);
  // The old resource section keeps its bytes under another name.
  const uint32_t oldRva = LoadLe32(image.data() + h.dataDirectory + 8 * kResourceDirectoryIndex);
  for (const Section& s : h.sections) {
    if (oldRva != 0 && s.virtualAddress == oldRva)
      std::copy_n(".rsrc~\0\0", 8, out.begin() + static_cast<std::ptrdiff_t>(s.headerOffset));
  }
  uint8_t* header = out.data() + newHeader;
  std::copy_n(".rsrc\0\0\0", 8, header);
  StoreLe32(header + 8, static_cast<uint32_t>(end));
  StoreLe32(header + 12, static_cast<uint32_t>(newRva));
  StoreLe32(header + 16, static_cast<uint32_t>(rawSize));
  StoreLe32(header + 20, static_cast<uint32_t>(rawPointer));
  StoreLe32(header + 36, 0x40000040u);  // initialised data, readable
  StoreLe16(out.data() + h.numberOfSectionsField, static_cast<uint16_t>(h.sections.size() + 1));
  StoreLe32(out.data() + h.dataDirectory + 8 * kResourceDirectoryIndex, static_cast<uint32_t>(newRva));
  StoreLe32(out.data() + h.dataDirectory + 8 * kResourceDirectoryIndex + 4, static_cast<uint32_t>(end));
  StoreLe32(out.data() + h.optionalHeader + 56, static_cast<uint32_t>(AlignUp(newRva + end, h.sectionAlignment)));
  const size_t checksumField = h.optionalHeader + 64;
  StoreLe32(out.data() + checksumField, 0);
  StoreLe32(out.data() + checksumField, PeChecksum(out, checksumField));
  return out;
}

}  // namespace vela::pack
