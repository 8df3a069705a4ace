// The packer, end to end through its library: what it refuses, and packaged programs
// whose options and files come back through our reader and through independent tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "TestUtil.h"
#include "build_settings.h"
#include "content/Payload.h"
#include "content/ZipArchive.h"
#include "pack/Packer.h"
#include "startup/OptionBlob.h"

namespace vela {
namespace {

namespace fs = std::filesystem;

// A web application with nested folders, non-ASCII names and an empty file.
void MakeApp(const std::string& root) {
  // Creates root as well, being the parent of css, so the files written below find their folders.
  // The four files made here are the count that later tests rely on.
  fs::create_directories(root + "/css");
  fs::create_directories(root + "/img/图片");
  test::WriteFileText(root + "/index.html", "<!DOCTYPE html><title>t</title><p>hello</p>");
  test::WriteFileText(root + "/css/site.css", "body { color: #123456; }");
  std::string binary(70000, '\0');
  // A fixed pattern, the same on each run, with NUL bytes among the others: index 0 gives 0, index
  // 1 gives 7919 >> 3 = 989, cut to the byte 221. At 70000 bytes the file is longer than 64 KiB,
  // so a reader that handles only a first block or a 16-bit length would show up.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) >> 3);
  test::WriteFileText(root + "/img/图片/Ünïcode Logo.png", binary);
  test::WriteFileText(root + "/empty.txt", "");
}

// Uses a real ELF program that exits with 0, so a packed copy can be run as well as read.
// copy_file throws if the target exists, so call this once per temporary directory and keep the
// path when several requests need it.
std::string TemplateCopy(const test::TempDir& dir) {
  std::string path = dir / "shell-template";
  fs::copy_file("/bin/true", path);
  return path;
}

// The log is kept beside the status because the tests look at warnings and progress of runs that
// succeed.
struct Packed {
  Status status;
  std::string log;
};

// Hands back what was logged up to the return, whether packing succeeded or was refused.
Packed RunPack(const pack::PackRequest& request) {
  std::ostringstream log;
  Status s = pack::Pack(request, log);
  return {s, log.str()};
}

// Separates what is refused from what only draws a warning. Wrong value types, unknown names and
// repeated keys still count as ok, while broken JSON, a top level that isn't an object and a
// number such as 1.5 for a width make the check fail.
TEST(Packer, OptionsCheckTable) {
  const struct {
    const char* json;
    bool ok;
    const char* needle;  // in the error or in one warning
  } cases[] = {
      {R"({"EX_Title_String": "x", "EX_Init_Width": 800})", true, ""},
      {R"({"EX_TabStyle": "true"})", true, "EX_TabStyle should be true or false"},
      {R"({"EX_Init_Width": "800"})", true, "EX_Init_Width should be an integer number"},
      {R"({"EX_Whatever": 1})", true, "unknown option EX_Whatever"},
      {R"({"EX_init_Height": 1, "EX_init_Height": 2})", true, "more than once"},
      {R"({"EX_Init_Width": 1.5})", false, "32-bit range"},
      {R"([1, 2])", false, "one JSON object"},
      {R"({"EX_Title_String": )", false, "not valid JSON"},
  };
  for (const auto& c : cases) {
    Result<std::vector<std::string>> r = pack::CheckOptionsJson(c.json);
    // A mismatch here ends the test, so the rows after it aren't run. The EXPECT below lets the
    // table go on.
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    // Joins the error or the warnings into one text, so a single search serves both outcomes and
    // the needle may be in whichever warning comes up.
    std::string all = r.ok() ? "" : r.error();
    if (r.ok())
      for (const std::string& w : *r) all += w + "\n";
    EXPECT_NE(all.find(c.needle), std::string::npos) << c.json << " -> " << all;
  }
}

// Each row spoils one input and keeps the others usable, so the message found belongs to that
// fault. The output path is the same throughout, which means a file left by one row would also
// fail the rows after it.
TEST(Packer, RefusesBadInputAndLeavesNoOutput) {
  test::TempDir dir;
  MakeApp(dir / "app");
  fs::create_directories(dir / "noindex");
  test::WriteFileText(dir / "noindex/main.html", "x");
  test::WriteFileText(dir / "options.json", R"({"EX_Title_String": "x"})");
  test::WriteFileText(dir / "bad.json", "{nope");
  test::WriteFileText(dir / "not-elf", "just text");
  const std::string tpl = TemplateCopy(dir);
  // The requests are filled by position: source, options, template, icon, version, output. The
  // icon row passes the options file as its icon, the version row has three numbers where four are
  // needed, and the last row expects the error to name the missing path.
  const struct {
    const char* name;
    pack::PackRequest request;
    const char* needle;
  } cases[] = {
      {"missing index.html", {dir / "noindex", dir / "options.json", tpl, "", "", dir / "out"}, "index.html"},
      {"invalid JSON", {dir / "app", dir / "bad.json", tpl, "", "", dir / "out"}, "not valid JSON"},
      {"missing options", {dir / "app", dir / "none.json", tpl, "", "", dir / "out"}, "cannot read"},
      {"unreadable template", {dir / "app", dir / "options.json", dir / "missing", "", "", dir / "out"}, "template"},
      {"template not ELF", {dir / "app", dir / "options.json", dir / "not-elf", "", "", dir / "out"}, "not an ELF"},
      {"bad version", {dir / "app", dir / "options.json", tpl, "", "1.2.3", dir / "out"}, "a.b.c.d"},
      {"icon not PNG", {dir / "app", dir / "options.json", tpl, dir / "options.json", "", dir / "out"}, "PNG"},
      {"missing app", {dir / "nothing", dir / "options.json", tpl, "", "", dir / "out"}, "nothing"},
  };
  for (const auto& c : cases) {
    Packed p = RunPack(c.request);
    EXPECT_FALSE(p.status.ok()) << c.name;
    EXPECT_NE(p.status.error().find(c.needle), std::string::npos) << c.name << ": " << p.status.error();
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
  }
  // Looks once after all refusals, and only at the top level of the directory, which is where the
  // output would have been. A partly written file with .part- in its name must not stay there.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

// Packs one program and then reads it back in four ways: by running it, through the shell's own
// loaders, with unzip and with inspect. The later steps use files made by the earlier ones, so the
// order matters.
TEST(Packer, PackedProgramCarriesOptionsAndFilesForEveryReader) {
  test::TempDir dir;
  MakeApp(dir / "app");
  const std::string json = R"({"EX_Title_String": "Packed 演示", "EX_Init_Width": 1024, "EX_TabStyle": true})";
  test::WriteFileText(dir / "options.json", json);
  // The copied template is named shell-template and the output prog, so the template itself isn't
  // written over.
  pack::PackRequest request{dir / "app", dir / "options.json", TemplateCopy(dir), "", "1.2.3.4", dir / "prog"};
  Packed p = RunPack(request);
  ASSERT_TRUE(p.status.ok()) << p.status.error();

  struct stat st {};
  ASSERT_EQ(stat((dir / "prog").c_str(), &st), 0);
  // The output has to be executable by its owner, or the run on the next line couldn't start.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(test::Shell(dir / "prog"), 0) << "the packed copy of /bin/true still runs";

  // Options through the shell's loader.
  Result<OptionSet> options = LoadOptionSetFromProgram(dir / "prog");
  // Must stop the test on failure, since the lines below reach into the result.
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->EX_Title_String, "Packed 演示");
  EXPECT_EQ(options->EX_Init_Width, 1024);
  EXPECT_TRUE(options->EX_TabStyle);

  // Files through the shell's payload extraction and archive reader, byte for byte.
  std::string message;
  // Writes the archive out as UI.zip, which both the reader below and the unzip command further
  // down open.
  ASSERT_TRUE(ExtractPayload(dir / "prog", dir / "UI.zip", message)) << message;
  int fd = open((dir / "UI.zip").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Names are relative to the application folder, with forward slashes and no leading dot. The
  // empty file is left out here, because a failed read could look the same as its content; its
  // presence is checked after unzip.
  for (const char* name : {"index.html", "css/site.css", "img/图片/Ünïcode Logo.png"}) {
    std::vector<uint8_t> out;
    // Success is judged by the bytes alone. The three sources aren't empty, so an entry that
    // yields nothing fails the comparison.
    ReadArchiveEntry(fd, name, settings::kArchivePassword, out);
    EXPECT_EQ(out, test::ReadFileBytes(dir / (std::string("app/") + name))) << name;
  }
  close(fd);

  // The same files through Info-ZIP's unzip with the archive password.
  ASSERT_EQ(test::Shell("cd " + dir.path() + " && mkdir x && cd x && unzip -q -P " +
                        test::ShellQuote(settings::kArchivePassword) + " ../UI.zip"),
            0);
  // Shows that the non-ASCII folder and file names, and not just the content, survive in a form
  // another tool understands.
  EXPECT_EQ(test::ReadFileBytes(dir / "x/img/图片/Ünïcode Logo.png"),
            test::ReadFileBytes(dir / "app/img/图片/Ünïcode Logo.png"));
  EXPECT_TRUE(fs::exists(dir / "x/empty.txt"));

  // inspect describes it all.
  std::ostringstream out;
  ASSERT_TRUE(pack::Inspect(dir / "prog", out).ok()) << out.str();
  const std::string text = out.str();
  // Four entries are index.html, css/site.css, the image and empty.txt. The three folders css, img
  // and the one inside img aren't counted, otherwise it would be seven.
  for (const char* needle : {"Checksum", "ok", "Packed 演示", "Archive: 4 entries", "deflate", "css/site.css"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
}

TEST(Packer, PacksFromAZipMadeByInfoZip) {
  test::TempDir dir;
  MakeApp(dir / "app");
  // Zips from inside the folder so that index.html is at the top of the archive and not under
  // app/. The archive is put one level up, outside the tree being zipped.
  ASSERT_EQ(test::Shell("cd " + (dir / "app") + " && zip -qr ../app.zip ."), 0);
  test::WriteFileText(dir / "options.json", "{}");
  Packed p = RunPack({dir / "app.zip", dir / "options.json", TemplateCopy(dir), "", "", dir / "prog"});
  ASSERT_TRUE(p.status.ok()) << p.status.error();
  std::string message;
  ASSERT_TRUE(ExtractPayload(dir / "prog", dir / "UI.zip", message)) << message;
  int fd = open((dir / "UI.zip").c_str(), O_RDONLY);
  std::vector<uint8_t> out;
  // Asks in upper case for an entry packed as css/site.css, so this passes only if the lookup
  // ignores case.
  ReadArchiveEntry(fd, "CSS/SITE.CSS", settings::kArchivePassword, out);
  close(fd);
  EXPECT_EQ(out, test::ReadFileBytes(dir / "app/css/site.css"));
}

// With --unchecked-options a broken option set is packed as it is, and the shell's loader
// then meets the fatal case.
TEST(Packer, UncheckedOptionsPackWhatTheShellRefuses) {
  test::TempDir dir;
  MakeApp(dir / "app");
  test::WriteFileText(dir / "options.json", R"({"EX_Init_Width": 1.5})");
  pack::PackRequest request{dir / "app", dir / "options.json", TemplateCopy(dir), "", "", dir / "prog"};
  // The same request is tried first without the flag, which proves that the flag alone turns the
  // refusal into a success.
  EXPECT_FALSE(RunPack(request).status.ok());
  request.uncheckedOptions = true;
  Packed p = RunPack(request);
  ASSERT_TRUE(p.status.ok()) << p.status.error();
  // Skipping the check must not be silent: the log has to say so.
  EXPECT_NE(p.log.find("packed as it is"), std::string::npos) << p.log;
  Result<OptionSet> options = LoadOptionSetFromProgram(dir / "prog");
  ASSERT_FALSE(options.ok());
  // The loader quotes 1.5 as it was written, so the value went into the program unrounded and is
  // refused only when the options are loaded.
  EXPECT_NE(options.error().find("'1.5' is not a valid integer"), std::string::npos) << options.error();
}

// The output of a first run serves as the template of a second, which must be refused. The first
// run has to succeed, or the second would fail for a missing template instead.
TEST(Packer, RefusesAnAlreadyPackagedTemplate) {
  test::TempDir dir;
  MakeApp(dir / "app");
  test::WriteFileText(dir / "options.json", "{}");
  ASSERT_TRUE(RunPack({dir / "app", dir / "options.json", TemplateCopy(dir), "", "", dir / "prog"}).status.ok());
  Packed again = RunPack({dir / "app", dir / "options.json", dir / "prog", "", "", dir / "prog2"});
  EXPECT_FALSE(again.status.ok());
  EXPECT_NE(again.status.error().find("already a packaged program"), std::string::npos);
}

// A large app reports progress: in place on a terminal, as whole lines in a log.
TEST(Packer, ReportsProgressOfALargeApp) {
  test::TempDir dir;
  MakeApp(dir / "app");
  // 17 << 20 is 17825792 bytes, enough work for several progress steps. Random bytes hardly
  // compress, so the amount written stays large too.
  std::vector<uint8_t> media = test::RandomBytes(17u << 20, 7);
  test::WriteFileBytes(dir / "app/media.bin", media.data(), media.size());
  test::WriteFileText(dir / "options.json", "{}");
  pack::PackRequest request{dir / "app", dir / "options.json", TemplateCopy(dir), "", "", dir / "prog"};
  Packed lines = RunPack(request);
  ASSERT_TRUE(lines.status.ok()) << lines.status.error();
  EXPECT_EQ(lines.log.find('\r'), std::string::npos) << lines.log;
  // About one line a quarter, the last at 100 %.
  std::istringstream in(lines.log);
  // Collects only the progress lines, so other messages in the log don't disturb the count. The
  // five files are the four of MakeApp and media.bin.
  std::vector<std::string> progress;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("packing 5 files: ")) progress.push_back(line);
  // Loose bounds, because the steps at which a line is due depend on how the work is cut up: five
  // leaves room for 0, 25, 50, 75 and 100 %.
  EXPECT_GE(progress.size(), 2u) << lines.log;
  EXPECT_LE(progress.size(), 5u) << lines.log;
  // The guard is needed because the EXPECTs above don't stop the test, and back() on an empty
  // vector is undefined.
  EXPECT_EQ(progress.empty() ? "" : progress.back(), "packing 5 files: 100%") << lines.log;

  request.progressInPlace = true;
  // Packs to the same path again, so this also requires that an existing output can be replaced.
  Packed inPlace = RunPack(request);
  ASSERT_TRUE(inPlace.status.ok()) << inPlace.status.error();
  EXPECT_NE(inPlace.log.find("\rpacking 5 files: 100%\n"), std::string::npos) << inPlace.log;
  // Each update returns to the start of the line with a carriage return; the one newline comes
  // after 100%, leaving the terminal on a fresh line.
  EXPECT_EQ(std::count(inPlace.log.begin(), inPlace.log.end(), '\n'), 1) << inPlace.log;
}

}  // namespace
}  // namespace vela
