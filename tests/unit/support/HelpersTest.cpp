// Shared helpers: version text, resources of a program file, Base64 pictures, write checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "pack/ResourceWriter.h"
#include "support/Helpers.h"
#include "support/Resources.h"

namespace vela {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;

// Builds small programs with chosen resources and checks what the helpers read from them, then
// checks Base64 decoding and the two read-only checks on real files. MakeProgram writes a copy of
// /bin/echo into a temporary folder, and the version, extract and load tests pass that copy's path
// to the helper under test. Absent resources are no error here: version text comes back empty, a
// target file or byte array stays as it was. A failed write, in contrast, is reported through the
// returned Status.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A copy of a small real program carrying the given resources.
std::string MakeProgram(const TempDir& dir, const std::string& name, const std::vector<ResourceEntry>& entries) {
  const std::string path = dir / name;
  // The section goes into a new file at path, with /bin/echo as the source. A failure is recorded
  // but does not stop the test, so the path comes back either way.
  Status written = pack::WriteResourceSection("/bin/echo", path, entries);
  EXPECT_TRUE(written.ok()) << written.error();
  return path;
}

TEST(GetFileVersionText, ReadsTheVersionRecord) {
  TempDir dir;
  std::vector<uint8_t> badSignature = pack::MakeVersionRecord(1, 2, 3, 4);
  // One changed bit in the first byte leaves length, type and name correct, so the record can be
  // turned down only for its content.
  badSignature[0] ^= 1;
  struct Case {
    const char* what;
    std::vector<ResourceEntry> entries;
    std::string expected;
  };
  // A record counts only with the right type, name, length and signature; the failing rows break
  // these one at a time. 65535 and 65534 would show as -1 and -2 if a part were read as a signed
  // 16-bit number.
  const Case cases[] = {
      {"1.2.3.4", {{ResourceType::Version, "VERSION", pack::MakeVersionRecord(1, 2, 3, 4)}}, "1.2.3.4"},
      {"large and zero numbers",
       {{ResourceType::Version, "VERSION", pack::MakeVersionRecord(65535, 0, 10, 65534)}},
       "65535.0.10.65534"},
      {"after other resources",
       {{ResourceType::RawData, "User_Data", Bytes("x")},
        {ResourceType::Version, "VERSION", pack::MakeVersionRecord(2, 0, 0, 7)}},
       "2.0.0.7"},
      {"no version record", {{ResourceType::RawData, "User_Data", Bytes("x")}}, ""},
      {"raw data named VERSION", {{ResourceType::RawData, "VERSION", pack::MakeVersionRecord(1, 2, 3, 4)}}, ""},
      {"wrong signature", {{ResourceType::Version, "VERSION", badSignature}}, ""},
      {"record too short", {{ResourceType::Version, "VERSION", Bytes("short")}}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own file, p0, p1 and so on, so no case can read the
    // resources of the one before.
    const std::string program = MakeProgram(dir, "p" + std::to_string(n++), c.entries);
    EXPECT_EQ(c.expected, GetFileVersionText(program)) << c.what;
  }
  // A program without the section, a missing file and a file of another format all give the same
  // empty text, so callers cannot tell them apart.
  EXPECT_EQ("", GetFileVersionText("/bin/echo")) << "a program without resources";
  EXPECT_EQ("", GetFileVersionText(dir / "missing"));
  WriteFileText(dir / "text", "not a program");
  EXPECT_EQ("", GetFileVersionText(dir / "text"));
}

TEST(ExtractResourceToFile, WritesOnlyWhenAbsentOrOverwriting) {
  TempDir dir;
  const std::vector<uint8_t> library(3000, 0xAB);
  const std::string program = MakeProgram(
      dir, "prog", {{ResourceType::RawData, "WebView64", library}, {ResourceType::Icon, "IconOnly", Bytes("icon")}});
  struct Case {
    const char* what;
    std::string resource;
    bool existing;  // the target file exists beforehand with other content
    bool overwrite;
    std::vector<uint8_t> expected;  // content afterwards; empty means no file
  };
  const std::vector<uint8_t> old = Bytes("old content");
  // Overwrite matters only when the resource is found: a missing one leaves an existing target
  // alone even with overwrite set. The icon row shows that a matching name of another type is not
  // enough.
  const Case cases[] = {
      {"absent file, no overwrite", "WebView64", false, false, library},
      {"absent file, overwrite", "WebView64", false, true, library},
      {"existing file, no overwrite: untouched", "WebView64", true, false, old},
      {"existing file, overwrite: replaced", "WebView64", true, true, library},
      {"no such resource", "Missing", false, true, {}},
      {"no such resource leaves an existing file", "Missing", true, true, old},
      {"only raw data counts", "IconOnly", false, true, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = dir / ("out" + std::to_string(n++));
    if (c.existing) WriteFileBytes(target, old.data(), old.size());
    Status status = ExtractResourceToFile(program, c.resource, target, c.overwrite);
    // The status is ok in every row, also when the resource is missing or the target was kept.
    // Success therefore does not tell the caller that a file was written.
    EXPECT_TRUE(status.ok()) << c.what << ": " << status.error();
    if (c.expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    } else {
      EXPECT_EQ(c.expected, ReadFileBytes(target)) << c.what;
    }
  }
  // Nothing but the program and the targets: no temporary files.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".XXX")) << entry.path();
}

TEST(ExtractResourceToFile, WriteErrorReachesTheCaller) {
  TempDir dir;
  const std::string program = MakeProgram(dir, "prog", {{ResourceType::RawData, "WebView64", Bytes("lib")}});
  // The resource has to exist for this test: with a missing one the call would succeed without
  // touching the bad path.
  Status status = ExtractResourceToFile(program, "WebView64", dir / "no-such-folder/file", true);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(std::string::npos, status.error().find("no-such-folder")) << status.error();
}

TEST(ExtractResourceToFile, RunningProgramHasNoLoaderLibrary) {
  // The build carries no "WebView64" resource: nothing is written.
  TempDir dir;
  EXPECT_TRUE(ExtractResourceToFile("WebView64", dir / "WebView2Loader64.dll", false).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "WebView2Loader64.dll"));
}

TEST(LoadResourceToBytes, FillsOrLeavesTheArray) {
  TempDir dir;
  const std::string program = MakeProgram(
      dir, "prog", {{ResourceType::RawData, "about_green", Bytes("png")}, {ResourceType::RawData, "empty", {}}});
  std::vector<uint8_t> bytes = Bytes("before");
  // The array is filled beforehand because the function reports nothing: a caller sees a missing
  // resource only by its old content still being there.
  LoadResourceToBytes(program, "missing", bytes);
  EXPECT_EQ(Bytes("before"), bytes);
  LoadResourceToBytes(program, "about_green", bytes);
  EXPECT_EQ(Bytes("png"), bytes);
  // A resource of zero bytes is found and replaces the content, so the array ends up empty, unlike
  // with a missing resource.
  LoadResourceToBytes(program, "empty", bytes);
  EXPECT_TRUE(bytes.empty());
  bytes = Bytes("kept");
  // A program file that cannot be opened counts like a missing resource: the array keeps its
  // content.
  LoadResourceToBytes(dir / "missing-program", "about_green", bytes);
  EXPECT_EQ(Bytes("kept"), bytes);
}

TEST(Base64ToStream, DecodesAndSkipsForeignCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // For "TWE=" the letters stand for 19, 22 and 4: the first byte is 19 * 4 + 1 = 77, "M", the
  // second 6 * 16 + 1 = 97, "a". Skipped characters must not use up a place in a group of four, or
  // the letters after them would decode to other bytes.
  const Case cases[] = {
      {"", ""},         {"TWFu", "Man"},      {"TW\r\nFu", "Man"},
      {":,TWE=", "Ma"},  // ":" and "," are outside the alphabet
      {"TQ==", "M"},    {" T W F u ", "Man"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.expected), Base64ToStream(c.text)) << "[" << c.text << "]";
}

TEST(IsFileReadOnly, FollowsTheWriteBits) {
  TempDir dir;
  struct Case {
    const char* what;
    bool create;
    mode_t mode;
    bool expected;
  };
  // The rows with 0444 and 0000 must hold for root too. Root may write to such files, so a trial
  // open or an access check would give the wrong answer there; the mode bits decide.
  const Case cases[] = {
      {"writable file", true, 0644, false}, {"owner-writable only", true, 0600, false},
      {"no write bits", true, 0444, true},  {"no permission bits at all", true, 0000, true},
      {"missing file", false, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    if (c.create) {
      // The text is written before the mode is set, since an ordinary user could not open a 0444
      // file for writing.
      WriteFileText(path, "x");
      ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    }
    EXPECT_EQ(c.expected, IsFileReadOnly(path)) << c.what;
  }
  EXPECT_FALSE(IsFileReadOnly(dir.path())) << "a folder is not a file";
}

TEST(IsProgramFolderReadOnly, ProbesWithATestFileAndLeavesNothing) {
  TempDir dir;
  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path()));
  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path() + "/"));
  // The probe has run twice by now, with and without a trailing slash, and both test files must be
  // gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // An old probe file is replaced and removed as well.
  WriteFileText(dir / "~test_write.tmp", "left over");
  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "~test_write.tmp"));

  // Only a refusal for rights or a read-only file system means read-only: sysfs refuses to
  // create files even for root, a missing folder is some other failure.
  EXPECT_TRUE(IsProgramFolderReadOnly("/sys/"));
  // False therefore does not prove that the folder can be written to, only that no refusal of this
  // kind was seen.
  EXPECT_FALSE(IsProgramFolderReadOnly(dir / "missing-folder"));
}

// A link planted under the probe name goes; what it points to is neither truncated nor
// created.
TEST(IsProgramFolderReadOnly, PlantedLinkGoesAndItsTargetStays) {
  const struct {
    const char* what;
    bool targetExists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The target lies in a second folder, outside the one being probed, so any change to it can
    // only have come through the link.
    TempDir elsewhere;
    const std::string target = elsewhere / "precious";
    if (c.targetExists) WriteFileText(target, "keep me");
    ASSERT_EQ(0, symlink(target.c_str(), (dir / "~test_write.tmp").c_str()));
    EXPECT_FALSE(IsProgramFolderReadOnly(dir.path()));
    // symlink_status looks at the link itself. Plain exists would follow it and report a dangling
    // link as absent even if it were still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "~test_write.tmp")));
    if (c.targetExists) {
      std::vector<uint8_t> kept = ReadFileBytes(target);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    } else {
      // Opening the probe name for creation through a dangling link would make this file, which is
      // why the link has to go first.
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

}  // namespace
}  // namespace vela
