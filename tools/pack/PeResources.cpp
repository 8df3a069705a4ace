/*
 * Rebuilds the resource tree of a Windows PE program in memory and appends it as one more section.
 * WritePeTemplateResources reads the template's resources into a flat list, SetPeResource replaces
 * or adds items in that list, and WritePeResources groups it by type, name and language and
 * serialises the result. The input image itself is not modified: headers are patched in a copy.
 * During static initialisation the code also registers a reader through which the general resource
 * functions can read PE programs from an open file descriptor.
 */
#include "pack/PeResources.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "support/FileIo.h"
#include "support/LittleEndian.h"
#include "support/ReplacementFile.h"

namespace vela::pack {
namespace {

// In the second field of a directory entry this bit marks the offset of another directory; in the
// first field it marks the offset of a name text instead of a numeric id.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;

// The alignments come from the program's headers, so zero is handled here rather than dividing by
// it. For example 0x1234 aligned to 0x200 gives 0x1400.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The PE checksum: 16-bit words summed with their carries folded back, the checksum field
// itself left out, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumField) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i >= checksumField && i < checksumField + 4) continue;
    uint32_t word = image[i];
    // When the length is odd, the last byte counts as a word whose high byte is zero.
    if (i + 1 < image.size()) word |= static_cast<uint32_t>(image[i + 1]) << 8;
    sum += word;
    // Folding after each addition keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes
    // 0x0001 + 1 = 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

// A cheap first test that reads only two bytes; 0x40 is the size of the DOS header that every PE
// file starts with. ReadPeImage makes the thorough check.
bool IsPeFile(int fd, uint64_t fileSize) {
  uint8_t magic[2] = {};
  return fileSize >= 0x40 && ReadFullyAt(fd, magic, 2, 0) && magic[0] == 'M' && magic[1] == 'Z';
}

// The bytes of a PE program up to the end of its last section (an appended payload is not
// read); nothing when the file is no PE program.
std::optional<std::vector<uint8_t>> ReadPeImage(int fd, uint64_t fileSize) {
  // The headers are parsed from at most the first 64 KiB, which avoids loading a large packed
  // program just to find where its sections end.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize, 64 * 1024)));
  if (!ReadFullyAt(fd, head.data(), head.size(), 0) || !IsPeImage(head)) return std::nullopt;
  Result<PeHeaders> headers = ReadPeHeaders(head);
  if (!headers) return std::nullopt;
  // Starting from the head's size means the result holds at least those bytes, even when the last
  // section ends earlier.
  uint64_t end = head.size();
  for (const PeSection& s : headers->sections)
    end = std::max<uint64_t>(end, static_cast<uint64_t>(s.rawPointer) + s.rawSize);
  // A section header may claim more bytes than the file has; without this limit the read below
  // would run past the end and fail.
  end = std::min(end, fileSize);
  std::vector<uint8_t> image(static_cast<size_t>(end));
  if (!ReadFullyAt(fd, image.data(), image.size(), 0)) return std::nullopt;
  return image;
}

std::optional<std::vector<ResourceEntry>> ReadPeFileResources(int fd, uint64_t fileSize) {
  std::optional<std::vector<uint8_t>> image = ReadPeImage(fd, fileSize);
  if (!image) return std::nullopt;
  return PeResourceEntries(*image);
}

}  // namespace

void RegisterPeProgramReader() { SetForeignProgramReader({IsPeFile, ReadPeFileResources, true}); }

// Every program linked with the packer reads the Windows programs it packs.
[[maybe_unused]] const bool kPeReaderRegistered = (RegisterPeProgramReader(), true);

// Only the first match in list order is replaced. If a name exists in two languages, the second
// one keeps its old data.
void SetPeResource(std::vector<PeResource>& resources, const PeName& type, const PeName& name,
                   std::vector<uint8_t> data) {
  for (PeResource& r : resources) {
    if (SamePeName(r.type, type) && SamePeName(r.name, name)) {
      r.data = std::move(data);
      return;
    }
  }
  resources.push_back({type, name, 0, std::move(data)});
}

// Works in four steps: check that the headers can take another section, build a sorted tree,
// assign every offset, then fill the section and patch a copy of the image. Offsets are fixed
// before any byte is written because directories refer forward to names and data.
Result<std::vector<uint8_t>> WritePeResources(std::span<const uint8_t> image,
                                              const std::vector<PeResource>& resources) {
  Result<PeHeaders> parsed = ReadPeHeaders(image);
  if (!parsed) return Error{parsed.error()};
  const PeHeaders& h = *parsed;
  if (h.directoryCount <= kPeResourceDirectoryIndex) return Error{"the PE program has no resource directory entry"};
  // Each directory entry is an address and a size of four bytes each, so + 4 reads the size of the
  // signature table. Changing a signed program would invalidate its signature.
  if (h.directoryCount > kPeSecurityDirectoryIndex &&
      LoadLe32(image.data() + h.dataDirectory + 8 * kPeSecurityDirectoryIndex + 4) != 0)
    return Error{"the PE program is signed: pack the unsigned template and sign the packed program"};
  // The new header has to follow the last one directly, as the section table is a plain array.
  // With 40-byte headers, a table at 0x188 with five sections puts it at 0x250.
  const size_t newHeader = h.sectionTable + kPeSectionHeaderSize * h.sections.size();
  // Finds the lowest file offset that holds section data. Sections without raw data are passed
  // over, since their pointer may be 0 and would leave no room at all.
  uint64_t firstRaw = h.sizeOfHeaders;
  for (const PeSection& s : h.sections)
    if (s.rawSize > 0) firstRaw = std::min<uint64_t>(firstRaw, s.rawPointer);
  if (newHeader + kPeSectionHeaderSize > firstRaw) return Error{"the PE program's headers have no room for a section"};
  // The gap after the section table can hold other data, such as bound imports. Requiring zeros
  // avoids overwriting it, and also lets the header fields that are not set below stay zero.
  for (size_t i = newHeader; i < newHeader + kPeSectionHeaderSize; ++i)
    if (image[i] != 0) return Error{"the PE program's headers have no room for a section"};

  // The tree: types, their names, their languages, each level in the directory's order.
  struct NameNode {
    PeName name;
    // Points into the caller's list, which must stay unchanged while the tree is in use; the data
    // is copied only once, into the section.
    std::vector<const PeResource*> languages;
  };
  struct TypeNode {
    PeName type;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (const PeResource& r : resources) {
    // Names are matched without regard to case, so "MainIcon" and "MAINICON" land in one node.
    auto type = std::find_if(types.begin(), types.end(), [&](const TypeNode& t) { return SamePeName(t.type, r.type); });
    // The insertion may move the nodes, so the iterator it returns replaces the old one.
    if (type == types.end()) type = types.insert(types.end(), TypeNode{r.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const NameNode& n) { return SamePeName(n.name, r.name); });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), NameNode{r.name, {}});
    auto same = std::find_if(name->languages.begin(), name->languages.end(),
                             [&](const PeResource* l) { return l->language == r.language; });
    if (same != name->languages.end())
      *same = &r;  // the later of two equal keys wins
    else
      name->languages.push_back(&r);
  }
  // The PE format wants named entries before numbered ones, each group ascending. The two counts
  // in a directory header depend on that split, and lookups may search by it.
  std::sort(types.begin(), types.end(),
            [](const TypeNode& a, const TypeNode& b) { return PeNameBefore(a.type, b.type); });
  // Counted from the tree and not from the input list, because equal keys have been merged by now.
  size_t resourceCount = 0;
  for (TypeNode& t : types) {
    std::sort(t.names.begin(), t.names.end(),
              [](const NameNode& a, const NameNode& b) { return PeNameBefore(a.name, b.name); });
    for (NameNode& n : t.names) {
      std::sort(n.languages.begin(), n.languages.end(),
                [](const PeResource* a, const PeResource* b) { return a->language < b->language; });
      resourceCount += n.languages.size();
    }
  }

  // Offsets: directories, then name texts, then data entries, then the data.
  const auto directorySize = [](size_t entries) { return kDirectoryHeaderSize + kDirectoryEntrySize * entries; };
  // The root directory sits at offset 0. With two types it takes 16 + 2 * 8 = 32 bytes, so the
  // first type directory starts at 32.
  size_t end = directorySize(types.size());
  std::vector<size_t> typeDirectories;
  // Indexed like the tree: the entry [ti][ni] belongs to types[ti].names[ni], so the sorted order
  // must not change from here on.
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
  // Returns the offset of a name's text, allotting space on first use and sharing it between equal
  // names. Once the loop below has run it may only find existing texts; a new one would get an
  // offset behind the finished layout.
  const auto textOffset = [&](const PeName& name) -> size_t {
    const std::u16string upper = PeNameText(name.text);
    for (const auto& [text, at] : texts)
      if (text == upper) return at;
    texts.emplace_back(upper, end);
    // A 16-bit length and the UTF-16 units, without a terminator: "MAINICON" takes 2 + 2 * 8 = 18
    // bytes.
    end += 2 + 2 * upper.size();
    return texts.back().second;
  };
  for (const TypeNode& t : types) {
    if (!t.type.text.empty()) textOffset(t.type);
    for (const NameNode& n : t.names)
      if (!n.name.text.empty()) textOffset(n.name);
  }
  // Texts are multiples of two bytes long, so the data entries, made of 32-bit fields, may need
  // padding first.
  end = AlignUp(end, 4);
  const size_t dataEntries = end;
  end += kDataEntrySize * resourceCount;
  std::vector<size_t> dataOffsets;
  for (const TypeNode& t : types)
    for (const NameNode& n : t.names)
      for (const PeResource* r : n.languages) {
        // Each resource starts on an 8-byte boundary. The offsets are collected in tree order,
        // which the writing loop follows with resourceIndex.
        end = AlignUp(end, 8);
        dataOffsets.push_back(end);
        end += r->data.size();
      }
  // Bit 31 of an offset is the kSubdirectory flag, so every offset in the section has to stay
  // below 0x80000000.
  if (end > 0x7FFFFFFFu) return Error{"the resources are too large"};

  // The larger of virtual and raw size is used, so the new section cannot overlap an existing one
  // in memory. If the last section ends at 0x6234 and the alignment is 0x1000, the new one starts
  // at 0x7000.
  uint64_t sectionEnd = 0;
  for (const PeSection& s : h.sections)
    sectionEnd =
        std::max<uint64_t>(sectionEnd, static_cast<uint64_t>(s.virtualAddress) + std::max(s.virtualSize, s.rawSize));
  const uint64_t newRva = AlignUp(sectionEnd, h.sectionAlignment);
  // Placed behind the whole image, so bytes that follow its last section also keep their place.
  const uint64_t rawPointer = AlignUp(image.size(), h.fileAlignment);
  const uint64_t rawSize = AlignUp(end, h.fileAlignment);
  // The header fields that receive these values are 32 bits wide.
  if (newRva + end > 0xFFFFFFFFu || rawPointer + rawSize > 0xFFFFFFFFu) return Error{"the program is too large"};

  std::vector<uint8_t> section(end, 0);
  // The two counts are the last fields of a directory header; the twelve bytes before them stay
  // zero from the vector's initialisation.
  const auto writeDirectory = [&](size_t at, size_t named, size_t numbered) {
    StoreLe16(section.data() + at + 12, static_cast<uint16_t>(named));
    StoreLe16(section.data() + at + 14, static_cast<uint16_t>(numbered));
  };
  const auto nameField = [&](const PeName& name) -> uint32_t {
    return name.text.empty() ? name.id : static_cast<uint32_t>(textOffset(name)) | kSubdirectory;
  };
  // The key function picks the PeName out of a node, so one counter serves both the type and the
  // name level.
  const auto namedCount = [](const auto& nodes, auto key) {
    return static_cast<size_t>(
        std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return !key(n).text.empty(); }));
  };
  writeDirectory(0, namedCount(types, [](const TypeNode& t) -> const PeName& { return t.type; }),
                 types.size() - namedCount(types, [](const TypeNode& t) -> const PeName& { return t.type; }));
  // Runs on across all types and names and must not restart, since it indexes both the data
  // entries and dataOffsets.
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
      // Languages are always numeric, so this level has no named entries.
      writeDirectory(nameDirectories[ti][ni], 0, n.languages.size());
      for (size_t li = 0; li < n.languages.size(); ++li, ++resourceIndex) {
        const PeResource* r = n.languages[li];
        uint8_t* nameEntry = section.data() + nameDirectories[ti][ni] + kDirectoryHeaderSize + kDirectoryEntrySize * li;
        const size_t entryAt = dataEntries + kDataEntrySize * resourceIndex;
        StoreLe32(nameEntry, r->language);
        // Without the high bit the offset denotes a data entry, which ends the path through the
        // tree.
        StoreLe32(nameEntry + 4, static_cast<uint32_t>(entryAt));
        // Unlike the offsets in the directories, this one is an address relative to the program's
        // base: newRva 0x7000 and offset 0x120 give 0x7120. The entry's code page and reserved
        // fields stay zero.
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
  // Fills the gap up to the file alignment; the second resize below pads the section itself to
  // rawSize.
  out.resize(rawPointer, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(rawPointer + rawSize, 0);
  // The old resource section keeps its bytes under another name.
  const uint32_t oldRva = LoadLe32(image.data() + h.dataDirectory + 8 * kPeResourceDirectoryIndex);
  // Renames only a section that starts exactly where the old resource directory does. If the
  // directory lies inside a larger section, or there was none, no name changes.
  for (const PeSection& s : h.sections) {
    if (oldRva != 0 && s.virtualAddress == oldRva)
      std::copy_n(".rsrc~\0\0", 8, out.begin() + static_cast<std::ptrdiff_t>(s.headerOffset));
  }
  uint8_t* header = out.data() + newHeader;
  std::copy_n(".rsrc\0\0\0", 8, header);
  // The virtual size is the exact length, while the raw size further down includes the padding to
  // the file alignment.
  StoreLe32(header + 8, static_cast<uint32_t>(end));
  StoreLe32(header + 12, static_cast<uint32_t>(newRva));
  StoreLe32(header + 16, static_cast<uint32_t>(rawSize));
  StoreLe32(header + 20, static_cast<uint32_t>(rawPointer));
  StoreLe32(header + 36, 0x40000040u);  // initialised data, readable
  StoreLe16(out.data() + h.numberOfSectionsField, static_cast<uint16_t>(h.sections.size() + 1));
  StoreLe32(out.data() + h.dataDirectory + 8 * kPeResourceDirectoryIndex, static_cast<uint32_t>(newRva));
  StoreLe32(out.data() + h.dataDirectory + 8 * kPeResourceDirectoryIndex + 4, static_cast<uint32_t>(end));
  // The image size must be a multiple of the section alignment. The new section is the highest, so
  // its end decides: 0x7000 + 0x1234 = 0x8234 becomes 0x9000 with an alignment of 0x1000.
  StoreLe32(out.data() + h.optionalHeader + 56, static_cast<uint32_t>(AlignUp(newRva + end, h.sectionAlignment)));
  // The checksum covers the headers too, so it has to be computed after every other change to the
  // output.
  const size_t checksumField = h.optionalHeader + 64;
  StoreLe32(out.data() + checksumField, 0);
  StoreLe32(out.data() + checksumField, PeChecksum(out, checksumField));
  return out;
}

// The key ends at byte 38 (6 + 15 * 2 + 2) and is padded to 40, so a fixed block of 52 bytes gives
// a total of 92.
std::vector<uint8_t> MakeVersionInfo(const std::vector<uint8_t>& fixed) {
  // wLength, wValueLength, wType (binary), the key "VS_VERSION_INFO" with its terminator,
  // padding to 32 bits, then the fixed block.
  std::vector<uint8_t> out;
  AppendLe16(out, 0);
  AppendLe16(out, static_cast<uint16_t>(fixed.size()));
  AppendLe16(out, 0);
  for (char c : std::string_view("VS_VERSION_INFO")) AppendLe16(out, static_cast<uint16_t>(c));
  AppendLe16(out, 0);
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), fixed.begin(), fixed.end());
  // The total is known only now, so it replaces the zero written at the start.
  StoreLe16(out.data(), static_cast<uint16_t>(out.size()));
  return out;
}

Status WritePeTemplateResources(const std::string& templatePath, const std::string& outPath,
                                const std::vector<ResourceEntry>& entries) {
  std::ifstream in(templatePath, std::ios::binary);
  if (!in) return Error{"cannot read the template " + templatePath};
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Result<std::vector<PeResource>> resources = ReadPeResources(image);
  if (!resources) return Error{templatePath + ": " + resources.error()};
  // The template's resources in the same form as `entries`, for comparison. If there are none to
  // read, the list is empty and every entry counts as changed.
  const std::vector<ResourceEntry> own = PeResourceEntries(image).value_or(std::vector<ResourceEntry>{});
  const auto unchanged = [&own](const ResourceEntry& e) {
    return std::any_of(own.begin(), own.end(), [&](const ResourceEntry& o) {
      return o.type == e.type && SamePeName({0, o.name}, {0, e.name}) && o.data == e.data;
    });
  };
  for (const ResourceEntry& e : entries) {
    // Skipping matters most for icons: each one written gets a new picture number, so repeating an
    // unchanged icon would add another copy of its picture.
    if (unchanged(e)) continue;
    switch (e.type) {
      case ResourceType::RawData:
        SetPeResource(*resources, {kPeTypeRawData, ""}, {0, e.name}, e.data);
        break;
      case ResourceType::Version:
        // The version resource has the fixed id 1, whatever the entry's name. An existing one is
        // replaced whole, including any text blocks it held.
        SetPeResource(*resources, {kPeTypeVersion, ""}, {1, ""}, MakeVersionInfo(e.data));
        break;
      case ResourceType::Icon: {
        // The picture gets the next free icon number; the group names it.
        uint16_t id = 1;
        // Takes one more than the highest number in use and does not fill gaps: pictures 1, 2 and
        // 5 lead to 6. The template's old pictures are therefore kept.
        for (const PeResource& r : *resources)
          if (r.type == PeName{kPeTypeIcon, ""} && r.name.text.empty() && r.name.id >= id) id = r.name.id + 1;
        const auto side = [&](size_t at) -> uint8_t {
          // A PNG's width and height (big-endian, from its header); 0 stands for 256 and more.
          if (e.data.size() < at + 4) return 0;
          const uint32_t v = (uint32_t{e.data[at]} << 24) | (uint32_t{e.data[at + 1]} << 16) |
                             (uint32_t{e.data[at + 2]} << 8) | e.data[at + 3];
          return v >= 256 ? 0 : static_cast<uint8_t>(v);
        };
        std::vector<uint8_t> group;
        AppendLe16(group, 0);  // reserved
        AppendLe16(group, 1);  // icons
        AppendLe16(group, 1);  // one picture
        // In a PNG the signature, the chunk length and the chunk type take 8 + 4 + 4 bytes, so the
        // width is at 16 and the height at 20.
        group.push_back(side(16));
        group.push_back(side(20));
        group.push_back(0);    // colours
        group.push_back(0);    // reserved
        AppendLe16(group, 1);  // planes
        // Bits per pixel.
        AppendLe16(group, 32);
        AppendLe32(group, static_cast<uint32_t>(e.data.size()));
        // A group resource refers to its picture by resource number, where an .ico file would have
        // a file offset.
        AppendLe16(group, id);
        SetPeResource(*resources, {kPeTypeIcon, ""}, {id, ""}, e.data);
        SetPeResource(*resources, {kPeTypeGroupIcon, ""}, {0, e.name}, std::move(group));
        break;
      }
    }
  }
  // The template is already in memory in full, so the output is built without reading it again.
  Result<std::vector<uint8_t>> written = WritePeResources(image, *resources);
  if (!written) return Error{templatePath + ": " + written.error()};
  return ReplaceFileContents(outPath, std::span<const uint8_t>(*written), 0755);
}

}  // namespace vela::pack
