// The PE resource reader and writer on a small PE image made here (headers and one code
// section), the same cases on every system: what is written reads back, names in upper
// case and in their order, the headers follow the new section, and damaged or unsuitable
// images are refused.
#include <gtest/gtest.h>

#include "PeTestImage.h"
#include "pack/PeResources.h"
#include "support/LittleEndian.h"

namespace vela::pack {
namespace {

using petest::kOptional;
using petest::kPe;
using petest::kSections;
using petest::SmallImage;

// Takes the characters without a terminating NUL, so sizes equal the visible text. A literal
// passed here would end at its first NUL.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Adds resources out of order and in mixed case, then checks the order, the names and the data
// that come back from the written image.
TEST(PeResources, WrittenResourcesReadBackInDirectoryOrder) {
  std::vector<PeResource> resources;
  SetPeResource(resources, {kPeTypeRawData, ""}, {0, "User_Data"}, Bytes("options"));
  SetPeResource(resources, {kPeTypeVersion, ""}, {1, ""}, Bytes("version block"));
  SetPeResource(resources, {kPeTypeRawData, ""}, {0, "about_white"}, Bytes("png"));
  // Names are matched without regard to case, so this hits the User_Data entry above. Five
  // additions therefore leave four resources.
  SetPeResource(resources, {kPeTypeRawData, ""}, {0, "user_data"}, Bytes("new options"));  // replaces
  // Pushed directly to give it a language of its own; the entries set through SetPeResource read
  // back with language 0. The type name is UTF-8 here, while PE directories hold UTF-16, so it has
  // to survive the conversion both ways.
  resources.push_back({{0, "\xE5\x9B\xBE"}, {7, ""}, 2052, Bytes("")});                    // 图, empty
  Result<std::vector<uint8_t>> written = WritePeResources(SmallImage(), resources);
  ASSERT_TRUE(written) << written.error();
  Result<std::vector<PeResource>> read = ReadPeResources(*written);
  ASSERT_TRUE(read) << read.error();

  // The order of a PE resource directory: entries with a text name come before numbered ones, and
  // each group ascends. So the text type leads, raw data comes before version, and ABOUT_WHITE
  // before USER_DATA.
  const struct {
    PeName type;
    PeName name;
    uint16_t language;
    std::string data;
  } expected[] = {
      {{0, "\xE5\x9B\xBE"}, {7, ""}, 2052, ""},
      {{kPeTypeRawData, ""}, {0, "ABOUT_WHITE"}, 0, "png"},
      {{kPeTypeRawData, ""}, {0, "USER_DATA"}, 0, "new options"},
      {{kPeTypeVersion, ""}, {1, ""}, 0, "version block"},
  };
  // Stops the test on a different count, because the loop indexes the result by the size of the
  // table.
  ASSERT_EQ(read->size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("resource " + std::to_string(i));
    const PeResource& r = (*read)[i];
    EXPECT_EQ(r.type, expected[i].type) << r.type.id << " " << r.type.text;
    EXPECT_EQ(r.name, expected[i].name) << r.name.id << " " << r.name.text;
    EXPECT_EQ(r.language, expected[i].language);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), expected[i].data);
  }

  // A second write over the first keeps what it is given and adds one more section.
  Result<std::vector<uint8_t>> again = WritePeResources(*written, *read);
  ASSERT_TRUE(again) << again.error();
  Result<std::vector<PeResource>> reread = ReadPeResources(*again);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->size(), read->size());
  // The section count, after the 4-byte signature and the 2-byte machine field. The image starts
  // with one section and each write adds one, so 1 + 2 = 3; the earlier resource section isn't
  // removed.
  EXPECT_EQ(LoadLe16(again->data() + kPe + 6), 3);
}

TEST(PeResources, HeadersFollowTheNewSection) {
  std::vector<PeResource> resources;
  // 5000 bytes are more than one 0x1000 page and no multiple of 0x200, so both roundings below
  // have something to do.
  SetPeResource(resources, {kPeTypeRawData, ""}, {0, "DATA"}, std::vector<uint8_t>(5000, 7));
  const std::vector<uint8_t> image = SmallImage();
  Result<std::vector<uint8_t>> out = WritePeResources(image, resources);
  ASSERT_TRUE(out) << out.error();
  // Compares from 0x400, where the headers end; the bytes before that have to change to describe
  // the new section.
  EXPECT_TRUE(std::equal(image.begin() + 0x400, image.end(), out->begin() + 0x400)) << "old sections stay";
  EXPECT_EQ(LoadLe16(out->data() + kPe + 6), 2);
  // Section headers are 40 bytes each and .text has the first, so the new one is the second.
  // Within it, offset 8 is the virtual size, 12 the address, 16 the size in the file and 20 the
  // file position.
  const uint8_t* added = out->data() + kSections + 40;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(added), 5), ".rsrc");
  EXPECT_EQ(LoadLe32(added + 12), 0x2000u) << "after .text, aligned to the section alignment";
  EXPECT_EQ(LoadLe32(added + 20), 0x600u) << "at the end of the file";
  EXPECT_EQ(LoadLe32(added + 16) % 0x200, 0u);
  EXPECT_EQ(out->size(), 0x600u + LoadLe32(added + 16));
  // The data directories start at offset 112 of a 64-bit optional header, 8 bytes each. Resources
  // are the third, so the address is at 112 + 16 and the size at 112 + 20.
  EXPECT_EQ(LoadLe32(out->data() + kOptional + 112 + 16), 0x2000u) << "resource directory entry";
  EXPECT_EQ(LoadLe32(out->data() + kOptional + 112 + 20), LoadLe32(added + 8));
  // The image size has to cover the new section in full pages. A virtual size of 0x13EC, for
  // example, rounds up to 0x2000 and gives 0x4000.
  EXPECT_EQ(LoadLe32(out->data() + kOptional + 56), 0x2000u + ((LoadLe32(added + 8) + 0xFFF) / 0x1000) * 0x1000);
  EXPECT_NE(LoadLe32(out->data() + kOptional + 64), 0u) << "checksum";
}

TEST(PeResources, UnsuitableImagesAreRefused) {
  const auto truncated = [] {
    std::vector<uint8_t> image = SmallImage();
    // The optional header starts at 0x98 and is 240 bytes long, so it would end at 0x188, past
    // this cut.
    image.resize(0x100);  // the optional header is cut off
    return image;
  };
  const auto withSignature = [] {
    std::vector<uint8_t> image = SmallImage();
    // The fifth data directory points to the signature, by file offset and not by address. A
    // signature covers the image, so adding a section would invalidate it.
    StoreLe32(image.data() + kOptional + 112 + 8 * 4, 0x600);
    StoreLe32(image.data() + kOptional + 112 + 8 * 4 + 4, 0x10);
    return image;
  };
  const auto withoutRoom = [] {
    std::vector<uint8_t> image = SmallImage();
    StoreLe32(image.data() + kOptional + 60, kSections + 40);  // headers end after the table
    // The section data now begins right where the table ends, so the 40 bytes of another section
    // header would overwrite it.
    StoreLe32(image.data() + kSections + 20, kSections + 40);
    return image;
  };
  const auto damagedDirectory = [] {
    std::vector<uint8_t> image = SmallImage();
    // Address 0x1000 is file offset 0x400, so the directory is read from the filler bytes there.
    // 32767 entries of 8 bytes would need 262136 bytes, far more than the 0x600 of the file.
    StoreLe32(image.data() + kOptional + 112 + 16, 0x1000);  // resources inside .text
    StoreLe32(image.data() + kOptional + 112 + 20, 0x100);
    StoreLe16(image.data() + 0x400 + 14, 0x7FFF);  // claims 32767 entries
    return image;
  };
  // Reading and writing are judged apart: a signed image, or one without room for a section, can
  // still be read. In the ELF row the literal is split after \x7F because the E that follows is a
  // hex digit and would be taken into the escape.
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    bool readable;
    std::string writeError;
  } cases[] = {
      {"empty", {}, false, "not a PE program"},
      {"ELF",
       Bytes("\x7F"
             "ELF and more bytes than a header needs, padded out to sixty-four bytes....."),
       false, "not a PE program"},
      {"truncated", truncated(), false, "not a PE program"},
      {"signed", withSignature(), true, "signed"},
      {"no room for a section", withoutRoom(), true, "no room"},
      {"damaged resource directory", damagedDirectory(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadPeResources(c.image).ok(), c.readable);
    if (c.writeError.empty()) continue;
    // Writes an empty list, so the refusal comes from the image and not from a resource.
    Result<std::vector<uint8_t>> out = WritePeResources(c.image, {});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find(c.writeError), std::string::npos) << out.error();
  }
}

}  // namespace
}  // namespace vela::pack
