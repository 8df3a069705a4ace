// The ".rsrc" section in real executables: written with the packer's writer or objcopy, read
// back with the reader, and the rewritten program still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "pack/ResourceWriter.h"
#include "support/Resources.h"

namespace vela {
namespace {

using test::ReadFileBytes;
using test::Shell;
using test::ShellOutput;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileBytes;

// A small real program: it prints its arguments.
constexpr char kProgram[] = "/bin/echo";

// Puts resource tables into copies of a real program and checks three things: the reader returns
// the same entries, the section looks right to readelf, and the copy still runs. Sections come
// from pack::WriteResourceSection or from objcopy, so the reader is not tested against the writer
// alone. Damaged files must give no entries, and refused input must leave no output. The tests
// rely on /bin/echo, readelf and objcopy being installed.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Error output is merged in, so a message from the loader or the shell appears in the compared
// text when the program fails to start.
std::string RunEcho(const std::string& path) { return ShellOutput(ShellQuote(path) + " still runs 2>&1"); }

// The lines of `readelf -S -W` that name the section.
std::string SectionLines(const std::string& path) {
  // The spaces around the name keep sections whose names merely contain it from matching.
  return ShellOutput("readelf -S -W " + ShellQuote(path) + " | grep -F ' .rsrc '");
}

// Entries are compared by position, so order counts. A fatal check returns from this helper only;
// the calling test goes on.
void ExpectSameEntries(const std::vector<ResourceEntry>& expected,
                       const std::optional<std::vector<ResourceEntry>>& got) {
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(expected.size(), got->size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + expected[i].name);
    EXPECT_EQ(expected[i].type, (*got)[i].type);
    EXPECT_EQ(expected[i].name, (*got)[i].name);
    EXPECT_EQ(expected[i].data, (*got)[i].data);
  }
}

TEST(ResourceSection, WriterAddsSectionThatReadsBackAndProgramRuns) {
  TempDir dir;
  const std::string out = dir / "prog";
  std::vector<uint8_t> icon(5000, 0x89);
  const std::vector<ResourceEntry> entries = {
      {ResourceType::RawData, "User_Data", Bytes("QUJD")},
      {ResourceType::Icon, "MAINICON", icon},
      {ResourceType::Version, "VERSION", pack::MakeVersionRecord(1, 2, 3, 4)},
  };
  // Makes sure that whatever is read back later was put there by the writer.
  ASSERT_FALSE(ReadResourceSection(kProgram).has_value()) << "the sample program already has resources";
  Status written = pack::WriteResourceSection(kProgram, out, entries);
  ASSERT_TRUE(written.ok()) << written.error();

  ExpectSameEntries(entries, ReadResourceSection(out));
  EXPECT_EQ(Bytes("QUJD"), LoadResourceFromFile(out, "User_Data", ResourceType::RawData));
  // A lookup needs both the type and the exact name: the right name under another type finds
  // nothing, and neither does a different letter case.
  EXPECT_FALSE(LoadResourceFromFile(out, "User_Data", ResourceType::Icon).has_value());
  EXPECT_FALSE(LoadResourceFromFile(out, "user_data", ResourceType::RawData).has_value());

  // A non-loaded section: PROGBITS without the alloc flag.
  const std::string lines = SectionLines(out);
  EXPECT_NE(std::string::npos, lines.find("PROGBITS")) << lines;
  // readelf shows the alloc flag as A in its flags column. Without it the section takes no part in
  // the loaded image, so the program's memory layout stays as it was.
  EXPECT_EQ(std::string::npos, lines.find(" A ")) << lines;
  EXPECT_EQ("still runs\n", RunEcho(out));
  // The output must also keep its permission to execute.
  EXPECT_EQ(0, Shell("test -x " + ShellQuote(out)));
  EXPECT_EQ(0, Shell("readelf -h " + ShellQuote(out) + " >/dev/null 2>&1"));
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  // Counts everything in the folder, so a temporary file is noticed whatever its name.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()))
      << "only the output is left in the folder";
}

TEST(ResourceSection, RewritingReplacesTheSectionAndDropsAnAppendedTail) {
  TempDir dir;
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  ASSERT_TRUE(pack::WriteResourceSection(kProgram, first, {{ResourceType::RawData, "old", Bytes("old data")}}).ok());
  // A packaged program carries its archive after the ELF image; a later rewrite starts clean.
  std::vector<uint8_t> withTail = ReadFileBytes(first);
  // The size before the tail is added. 3000 bytes of one value follow it, which belong to no part
  // of the ELF image.
  const size_t imageSize = withTail.size();
  withTail.resize(imageSize + 3000, 0x5A);
  WriteFileBytes(first, withTail.data(), withTail.size());

  // Far larger than the 8 bytes of "old data", so the new table cannot fit into the place of the
  // old section.
  const std::vector<ResourceEntry> entries = {{ResourceType::RawData, "new", std::vector<uint8_t>(100000, 7)},
                                              {ResourceType::RawData, "more", Bytes("x")}};
  Status written = pack::WriteResourceSection(first, second, entries);
  ASSERT_TRUE(written.ok()) << written.error();
  ExpectSameEntries(entries, ReadResourceSection(second));
  const std::vector<uint8_t> rewritten = ReadFileBytes(second);
  // A run of 100 bytes is enough to search for: it would find the whole tail as well as a larger
  // piece of it.
  const std::vector<uint8_t> tail(100, 0x5A);
  EXPECT_EQ(rewritten.end(), std::search(rewritten.begin(), rewritten.end(), tail.begin(), tail.end()))
      << "the appended tail is gone";
  // Exactly one section of this name: the old one was replaced and no second one added beside it.
  EXPECT_EQ(1, std::stoi(ShellOutput("readelf -S -W " + ShellQuote(second) + " | grep -c -F ' .rsrc '")));
  EXPECT_EQ("still runs\n", RunEcho(second));

  // Writing a smaller table into the same file in place.
  ASSERT_TRUE(pack::WriteResourceSection(second, second, {{ResourceType::RawData, "small", Bytes("s")}}).ok());
  // Input and output were the same path here, and the table shrank from over 100000 bytes to a
  // single entry. Nothing of the larger table may come back.
  ExpectSameEntries({{ResourceType::RawData, "small", Bytes("s")}}, ReadResourceSection(second));
  EXPECT_EQ("still runs\n", RunEcho(second));
}

TEST(ResourceSection, SectionAddedByObjcopyIsReadAndReplaced) {
  TempDir dir;
  const std::vector<ResourceEntry> entries = {{ResourceType::RawData, "about_green", Bytes("png bytes")}};
  const std::vector<uint8_t> table = BuildResourceTable(entries);
  WriteFileBytes(dir / "table.bin", table.data(), table.size());
  const std::string prog = dir / "prog";
  // objcopy places the section by its own rules, so this also shows that the reader finds it
  // through the section headers and not at a position typical of the writer.
  ASSERT_EQ(0, Shell("cp /bin/echo " + ShellQuote(prog) + " && objcopy --add-section .rsrc=" +
                     ShellQuote(dir / "table.bin") + " --set-section-flags .rsrc=noload,readonly " + ShellQuote(prog)));
  ExpectSameEntries(entries, ReadResourceSection(prog));
  EXPECT_EQ("still runs\n", RunEcho(prog));

  const std::vector<ResourceEntry> replaced = {{ResourceType::RawData, "User_Data", Bytes("blob")}};
  ASSERT_TRUE(pack::WriteResourceSection(prog, dir / "packed", replaced).ok());
  // The count is compared too, so the entry that objcopy brought in must be gone.
  ExpectSameEntries(replaced, ReadResourceSection(dir / "packed"));
  EXPECT_EQ("still runs\n", RunEcho(dir / "packed"));
}

TEST(ResourceSection, DamagedOrForeignFilesGiveNothing) {
  TempDir dir;
  const std::string good = dir / "good";
  ASSERT_TRUE(pack::WriteResourceSection(kProgram, good, {{ResourceType::RawData, "User_Data", Bytes("QUJD")}}).ok());
  const std::vector<uint8_t> image = ReadFileBytes(good);

  std::vector<uint8_t> damagedTable = BuildResourceTable({{ResourceType::RawData, "User_Data", Bytes("QUJD")}});
  // Only the table loses its last byte; objcopy still makes a well-formed ELF file around it. The
  // refusal therefore has to come from reading the table.
  damagedTable.resize(damagedTable.size() - 1);
  WriteFileBytes(dir / "short.bin", damagedTable.data(), damagedTable.size());
  ASSERT_EQ(0, Shell("cp /bin/echo " + ShellQuote(dir / "short") + " && objcopy --add-section .rsrc=" +
                     ShellQuote(dir / "short.bin") + " " + ShellQuote(dir / "short")));
  WriteFileBytes(dir / "text", "hello", 5);
  WriteFileBytes(dir / "empty", "", 0);
  std::vector<uint8_t> notElf = image;
  // Changes the E of the magic bytes 0x7F 'E' 'L' 'F' and leaves the rest of the file intact.
  notElf[1] = 'X';
  WriteFileBytes(dir / "not-elf", notElf.data(), notElf.size());

  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {
      {"program without the section", kProgram},
      {"table cut short by one byte", dir / "short"},
      {"text file", dir / "text"},
      {"empty file", dir / "empty"},
      {"damaged ELF magic", dir / "not-elf"},
      {"missing file", dir / "missing"},
      {"folder", dir.path()},
  };
  // Copies of the good file cut at many places, and with damaged section headers.
  for (size_t cut :
       {size_t{4}, size_t{63}, size_t{64}, size_t{1000}, image.size() / 2, image.size() - 1, image.size() - 64}) {
    // In 64-bit ELF the file header and one section header take 64 bytes each. The cuts leave only
    // the magic, end just before and just after the file header, fall inside the image, or remove
    // one byte or one whole section header from the end.
    const std::string path = dir / ("cut-" + std::to_string(cut));
    WriteFileBytes(path, image.data(), cut);
    cases.push_back({"truncated copy", path});
  }
  // The section header table sits at the end of a written file: overwrite it with junk.
  for (size_t back : {size_t{40}, size_t{64}, size_t{64 * 3}}) {
    // The sizes damage part of the last section header, all of it, or the last three.
    std::vector<uint8_t> junk = image;
    // Only the low byte of the difference is kept, so the junk counts down and repeats: i = 0x100
    // gives 0xFF, i = 0x101 gives 0xFE.
    for (size_t i = junk.size() - back; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(0xFF - i);
    const std::string path = dir / ("junk-" + std::to_string(back));
    WriteFileBytes(path, junk.data(), junk.size());
    cases.push_back({"damaged section headers", path});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadResourceSection(c.path).has_value()) << c.what << " " << c.path;
    EXPECT_FALSE(LoadResourceFromFile(c.path, "User_Data", ResourceType::RawData).has_value()) << c.what;
  }
  // The undamaged file still reads, so the refusals above come from the damage and not from the
  // way the copies were made.
  EXPECT_TRUE(ReadResourceSection(good).has_value());
}

TEST(ResourceSection, WriterRefusesBadInputAndLeavesNoOutput) {
  TempDir dir;
  WriteFileBytes(dir / "text", "not a program", 13);
  struct Case {
    const char* what;
    std::string templatePath;
    std::vector<ResourceEntry> entries;
  };
  const Case cases[] = {
      {"template is not ELF", dir / "text", {}},
      {"template missing", dir / "missing", {}},
      {"duplicate entries", kProgram, {{ResourceType::RawData, "a", {}}, {ResourceType::RawData, "a", {}}}},
  };
  for (const Case& c : cases) {
    Status status = pack::WriteResourceSection(c.templatePath, dir / "out", c.entries);
    // The reason must come back as a non-empty text, and the output path must not exist
    // afterwards, not even as a partial file.
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_FALSE(status.error().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.what;
  }
  // Here the template and the entries are fine, and only the folder of the output is missing.
  EXPECT_FALSE(pack::WriteResourceSection(kProgram, dir / "no-such-folder/out", {}).ok());
  // The one entry left is the text file made at the start.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()))
      << "no temporary file is left behind";
}

}  // namespace
}  // namespace vela
