// Packing with a Windows template: the packer writes the options, version and program id
// as PE resources, appends the payload, and every reader of the packed program (inspect,
// the option and version readers, the payload footer) finds them on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "PeTestImage.h"
#include "TestUtil.h"
#include "content/Payload.h"
#include "pack/Packer.h"
#include "pack/PeResources.h"
#include "startup/OptionBlob.h"
#include "support/Helpers.h"
#include "support/LittleEndian.h"
#include "support/Resources.h"

namespace vela {
namespace {

// Packs once with a PE template, then checks the result from the raw resources up to the readers
// that the program and inspect use.
TEST(PeTemplatePack, PackedWindowsProgramCarriesItsResourcesAndPayload) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "app");
  test::WriteFileText(dir / "app/index.html", "<h1>hello</h1>");
  test::WriteFileText(dir / "options.json", R"({"EX_Title_String": "Windows app", "EX_Init_Width": 900})");
  // This image has headers and filler but no working code; it is only read and extended, not
  // started.
  const std::vector<uint8_t> image = petest::SmallImage();
  test::WriteFileBytes(dir / "template.exe", image.data(), image.size());

  pack::PackRequest request;
  request.source = dir / "app";
  request.optionsPath = dir / "options.json";
  request.templatePath = dir / "template.exe";
  request.version = "2.3.4.5";
  request.outputPath = dir / "App.exe";
  std::ostringstream log;
  Status packed = pack::Pack(request, log);
  ASSERT_TRUE(packed.ok()) << packed.error() << "\n" << log.str();

  const std::vector<uint8_t> program = test::ReadFileBytes(request.outputPath);
  ASSERT_TRUE(pack::IsPeImage(program));
  // Reads from the complete output, payload included, so data after the last section must not
  // disturb the resource reader.
  Result<std::vector<PeResource>> resources = ReadPeResources(program);
  ASSERT_TRUE(resources) << resources.error();
  std::vector<std::string> names;
  // Turns each resource into type number, colon and text name. The version resource is named by a
  // number, so nothing follows its colon.
  for (const PeResource& r : *resources) names.push_back(std::to_string(r.type.id) + ":" + r.name.text);
  // An exact list in directory order, so an extra resource fails it too. PROGRAM_ID isn't part of
  // the request; the packer adds it by itself.
  EXPECT_EQ(names, (std::vector<std::string>{"10:PROGRAM_ID", "10:USER_DATA", "16:"}));

  Result<OptionSet> options = LoadOptionSetFromProgram(request.outputPath);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->EX_Title_String, "Windows app");
  EXPECT_EQ(options->EX_Init_Width, 900);
  EXPECT_EQ(GetFileVersionText(request.outputPath), "2.3.4.5");

  // The resources as an independent reader of PE files lists and extracts them.
  if (test::Shell("command -v wrestool >/dev/null") == 0) {
    // The listing shows the language as well, which the list of names above leaves out.
    const std::string listing = test::ShellOutput("wrestool -l " + test::ShellQuote(request.outputPath));
    for (const char* line : {"--type=10 --name='PROGRAM_ID' --language=0", "--type=10 --name='USER_DATA' --language=0",
                             "--type=16 --name=1 --language=0"})
      EXPECT_NE(listing.find(line), std::string::npos) << line << " in:\n" << listing;
    // With --raw the tool gives the stored bytes unchanged, so they can be compared with what our
    // loader returns.
    const std::string blob =
        test::ShellOutput("wrestool -x --raw --type=10 --name=USER_DATA " + test::ShellQuote(request.outputPath));
    std::optional<std::vector<uint8_t>> ours =
        LoadResourceFromFile(request.outputPath, kOptionResourceName, ResourceType::RawData);
    ASSERT_TRUE(ours);
    // The string is built from the byte range, so a NUL inside the blob doesn't cut the comparison
    // short.
    EXPECT_EQ(blob, std::string(ours->begin(), ours->end()));
  } else {
    // A missing tool fails the test instead of skipping the check unnoticed, but the inspection
    // below still runs.
    ADD_FAILURE() << "wrestool (icoutils) is not installed: scripts/install-deps.sh";
  }

  std::ostringstream inspected;
  ASSERT_TRUE(pack::Inspect(request.outputPath, inspected).ok());
  EXPECT_NE(inspected.str().find("Windows app"), std::string::npos) << inspected.str();
  EXPECT_NE(inspected.str().find("2.3.4.5"), std::string::npos) << inspected.str();
  EXPECT_NE(inspected.str().find("index.html"), std::string::npos) << inspected.str();
}

// Wraps a fixed version block, takes it out again and reads the version from it, so writer and
// reader are checked against each other.
TEST(PeTemplatePack, VersionInfoHoldsTheFixedBlock) {
  // The last eight bytes are the little-endian words 2, 1, 4, 3. Each pair has its low word first,
  // so the version reads 1, 2, 3, 4.
  const std::vector<uint8_t> fixed = {0xBD, 0x04, 0xEF, 0xFE, 0, 0, 1, 0, 2, 0, 1, 0, 4, 0, 3, 0};
  std::vector<uint8_t> padded = fixed;
  // The fixed block of a version resource is 52 bytes long; the fields after the first 16 bytes
  // stay zero.
  padded.resize(52, 0);
  const std::vector<uint8_t> info = pack::MakeVersionInfo(padded);
  // The 40 bytes ahead of the block are three 16-bit fields, 6 bytes, and the key VS_VERSION_INFO
  // in UTF-16 with its terminator, 32 bytes. That makes 38, padded to a multiple of four.
  EXPECT_EQ(info.size(), 40u + 52u);
  // The first word is the length of everything, 92, and the second that of the fixed block alone.
  EXPECT_EQ(LoadLe16(info.data()), info.size());
  EXPECT_EQ(LoadLe16(info.data() + 2), 52u);
  std::optional<std::vector<uint8_t>> back = FixedVersionBlockOf(info);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, padded);
  std::optional<std::array<uint16_t, 4>> version = ParseVersionRecord(*back);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (std::array<uint16_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vela
