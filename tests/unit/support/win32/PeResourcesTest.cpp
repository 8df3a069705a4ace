// The resources of a PE program, read by the same functions the Linux build reads from
// its ELF section: this test program carries them (TestResources.rc). Names are found
// regardless of case, as Windows finds them.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "os/ProgramFile.h"
#include "support/Resources.h"

namespace vela {
namespace {

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(PeResources, RawDataByName) {
  const std::string self = os::ProgramFilePath();
  EXPECT_EQ(Text(LoadResourceFromFile(self, "TEST_DATA", ResourceType::RawData)), "resource bytes");
  EXPECT_EQ(Text(LoadResourceFromFile(self, "User_Data", ResourceType::RawData)), "VGVzdA==");
  EXPECT_EQ(Text(LoadResourceFromFile(self, "user_data", ResourceType::RawData)), "VGVzdA==");
  EXPECT_EQ(Text(LoadResourceFromFile(self, "NO_SUCH_NAME", ResourceType::RawData)), "<none>");
  EXPECT_EQ(Text(LoadResourceFromFile(self, "TEST_DATA", ResourceType::Version)), "<none>") << "type counts";
}

TEST(PeResources, VersionBlockIsAVersionRecord) {
  std::optional<std::vector<uint8_t>> record =
      LoadResourceFromFile(os::ProgramFilePath(), kVersionResourceName, ResourceType::Version);
  ASSERT_TRUE(record);
  std::optional<std::array<uint16_t, 4>> version = ParseVersionRecord(*record);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (std::array<uint16_t, 4>{1, 2, 3, 4}));
}

TEST(PeResources, FilesThatAreNoProgramHaveNone) {
  test::TempDir dir;
  test::WriteFileText(dir / "plain.txt", "not a program");
  EXPECT_FALSE(ReadResourceSection(dir / "plain.txt"));
  EXPECT_FALSE(ReadResourceSection(dir / "missing.exe"));
}

}  // namespace
}  // namespace vela
