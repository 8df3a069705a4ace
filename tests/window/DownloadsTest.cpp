// Files the pages save: the name offered, the save dialog in the program's language, where
// the engine is told to write, and the message when writing fails.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "pages/PageControl.h"
#include "window/Downloads.h"

namespace vela {
namespace {

using platform::DownloadRequest;
using platform::DownloadResult;
using platform::SaveFileRequest;
using platform::SaveFileResult;

// Checks the name, the destination and the error message of a page's download. The name is tested
// by calling SaveNameFor directly; the rest drives a shown form through its fake browser.
// PageDownloads hands a request to the form, the fake dialogs return the queued answer, and the
// request comes back with the destination filled in. The answer must be queued first, because the
// dialog is answered within that call.
TEST(DownloadName, KeepsOnlyAFileName) {
  const struct {
    const char *suggested, *uri, *name;
  } rows[] = {
      {"photo.png", "http://localhost/PAGEHOST/1/img/x.png", "photo.png"},
      {"", "http://localhost/PAGEHOST/1/img/cat.jpg?size=2#top", "cat.jpg"},
      {"../../.bashrc", "http://localhost/a", ".bashrc"},
      {"sub/dir/report.pdf", "http://localhost/a", "report.pdf"},
      {"a\\b\\c.txt", "http://localhost/a", "c.txt"},
      {"new\nline\t.txt", "http://localhost/a", "newline.txt"},
      {"..", "http://localhost/", "download"},
      {"", "data:image/png;base64,AAAA", "download"},
      {"", "http://localhost", "download"},
      {"名字.png", "http://localhost/a", "名字.png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suggested + std::string(" | ") + row.uri);
    // The suggestion wins if a file name is left of it; otherwise the last path segment of the URI
    // is taken without query and fragment, so cat.jpg?size=2#top gives cat.jpg. When neither
    // yields a name, the result is "download".
    EXPECT_EQ(SaveNameFor(row.suggested, row.uri), row.name);
  }
}

class DownloadFormTest : public test::FormFixture {};

TEST_F(DownloadFormTest, TheSaveDialogDecidesWhereTheFileGoes) {
  const struct {
    const char* what;
    int language;
    platform::DialogResult answer;
    const char *caption, *destination;
  } rows[] = {
      {"English, chosen", 2, SaveFileResult{"/home/u/Pictures/cat.png"}, "Save As", "/home/u/Pictures/cat.png"},
      {"Chinese, chosen", 1, SaveFileResult{"/tmp/猫.png"}, "另存为", "/tmp/猫.png"},
      {"cancelled", 2, SaveFileResult{}, "Save As", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    options.EX_Language_ID = row.language;
    // Each row needs empty logs and answers, as the checks below expect one dialog at index 0. The
    // form of the row before is already destroyed here.
    platform = {};
    auto form = ShownForm();
    platform.dialogs.answers.push_back(row.answer);
    const DownloadRequest decided =
        Browser(form->WebView())
            .PageDownloads({.uri = "http://localhost/PAGEHOST/1/cat.png", .suggestedName = "cat.png"});
    ASSERT_EQ(platform.dialogs.shown.size(), 1u);
    const auto& asked = std::get<SaveFileRequest>(platform.dialogs.shown[0]);
    EXPECT_EQ(asked.caption, row.caption);
    EXPECT_EQ(asked.suggestedName, "cat.png");
    EXPECT_EQ(platform.dialogs.owners[0], &form->Window());
    // An empty destination is how a cancelled dialog is reported back. It is not a failure, so no
    // message box may appear either.
    EXPECT_EQ(decided.destination, row.destination);
    EXPECT_TRUE(platform.boxes.shown.empty());
  }
}

TEST_F(DownloadFormTest, OnlyAFailedDownloadIsTold) {
  auto form = ShownForm();
  Browser(form->WebView()).DownloadEnds({.destination = "/tmp/ok.png", .ok = true, .error = ""});
  EXPECT_TRUE(platform.boxes.shown.empty());
  Browser(form->WebView()).DownloadEnds({.destination = "/full/disk.png", .ok = false, .error = "No space left"});
  // A count of one covers both calls: the successful download before it added no box.
  ASSERT_EQ(platform.boxes.shown.size(), 1u);
  EXPECT_EQ(platform.boxes.shown[0].text, "The file could not be saved:\n/full/disk.png\n\nNo space left");
  EXPECT_EQ(platform.boxes.shown[0].icon, platform::MessageIcon::kError);
}

TEST_F(DownloadFormTest, TabViewsAskToo) {
  options.EX_TabStyle = true;
  auto form = ShownForm();
  platform.dialogs.answers.push_back(SaveFileResult{"/tmp/b.png"});
  const DownloadRequest decided =
      Browser(form->PageControl()->ViewOf(0)).PageDownloads({.uri = "http://localhost/b.png"});
  EXPECT_EQ(decided.destination, "/tmp/b.png");
  ASSERT_EQ(platform.dialogs.shown.size(), 1u);
  // The page suggested no name here, so b.png comes from the URI.
  EXPECT_EQ(std::get<SaveFileRequest>(platform.dialogs.shown[0]).suggestedName, "b.png");
}

}  // namespace
}  // namespace vela
