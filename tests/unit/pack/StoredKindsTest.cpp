// Which files the packer stores as they are (their content is compressed already) and
// which it deflates.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "content/ZipArchive.h"
#include "pack/ZipWriter.h"
#include "support/FileIo.h"

namespace vela {
namespace {

TEST(PackerStoredKinds, AlreadyCompressedContentIsStoredTheRestDeflated) {
  struct Row {
    std::string name;
    uint16_t method;
  };
  // Method 0 is stored and 8 is deflate. The rows show that the case of the extension doesn't
  // matter and that only the file's own name counts: clip.mp4/readme is deflated although its
  // folder looks like a video.
  const std::vector<Row> rows = {
      {"media/clip.mp4", 0}, {"media/CLIP.WEBM", 0}, {"audio/song.mp3", 0}, {"audio/voice.opus", 0},
      {"audio/a.m4a", 0},    {"img/photo.JPG", 0},   {"img/p.png", 0},      {"img/p.webp", 0},
      {"img/anim.gif", 0},   {"fonts/f.woff2", 0},   {"fonts/f.woff", 0},   {"data/pack.zip", 0},
      {"data/log.gz", 0},    {"img/icon.svg", 8},    {"img/old.bmp", 8},    {"index.html", 8},
      {"js/app.js", 8},      {"data.json", 8},       {"README", 8},         {"clip.mp4/readme", 8},
      {"fonts/f.ttf", 8},
  };
  test::TempDir dir;
  std::vector<pack::ZipInput> inputs;
  // Every row gets the same 3000 random bytes, so only the name can make the difference. Such
  // bytes don't shrink, yet the method 8 rows must still be deflated.
  for (const Row& r : rows) inputs.push_back({r.name, "", test::RandomBytes(3000, 1)});
  // Has an extension that would be deflated, so the stored method expected at the end can come
  // only from its being empty.
  inputs.push_back({"empty.js", "", {}});
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, "pw", dir / "a.zip").ok());
  UniqueFd fd(::open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC));
  const std::vector<ArchiveEntryInfo> entries = ListArchiveEntries(fd.get());
  // Entries are matched to rows by index, which needs the exact count and the input order kept.
  ASSERT_EQ(entries.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(entries[i].name, rows[i].name);
    EXPECT_EQ(entries[i].method, rows[i].method);
    std::vector<uint8_t> out;
    // Reads by position with the password, so both methods are proved to give the content back and
    // not just to be listed.
    ReadArchiveEntryAt(fd.get(), i, "pw", out);
    EXPECT_EQ(out, test::RandomBytes(3000, 1));
  }
  EXPECT_EQ(entries.back().method, 0) << "an empty entry is stored";
}

}  // namespace
}  // namespace vela
