// Installable packages: names, ids and versions checked against the formats' rules, the
// texts of the package, the program copy with its updates off, the icons, and whole
// packages read back with dpkg-deb.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "TestUtil.h"
#include "build_settings.h"
#include "content/Payload.h"
#include "pack/Bundle.h"
#include "pack/Packer.h"
#include "startup/JsonObject.h"
#include "support/ApplicationId.h"
#include "support/Resources.h"

namespace vela {
namespace {

namespace fs = std::filesystem;
using pack::PackageFormat;

// True if the shell finds the tool. The name is put into the command unquoted, so it must be a
// plain word.
bool Have(const char* tool) { return test::Shell(std::string("command -v ") + tool + " >/dev/null") == 0; }

// Letters become lower case and lose their accents, a final ".exe" goes while ".bin" stays, runs
// of spaces and underscores become one dash, and dashes at the ends are dropped. "--x--" leaves
// "x", too short for a package name, so the result is empty. A name with no usable letter gets
// "app-" and eight hex digits, which tell such names apart.
TEST(BundleNames, PackageNameFromProgramFileName) {
  struct Row {
    const char* file;
    const char* name;
  } rows[] = {
      {"VelaDemo", "velademo"},
      {"My App.exe", "my-app"},
      {"My App-2.bin", "my-app-2.bin"},
      {"  Spaces  and__Caps ", "spaces-and-caps"},
      {"Ünïcode Tool", "unicode-tool"},
      {"C++ Studio", "c++-studio"},
      {"--x--", ""},
      {"中文", "app-cf60d9d9"},
      {"APP.EXE", "app"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(PackageNameFor(row.file), row.name);
    // An empty result means that no name could be made. Anything else must pass the check that
    // names given by hand go through.
    if (*row.name) {
      EXPECT_TRUE(pack::CheckPackageName(PackageNameFor(row.file)));
    }
  }
}

TEST(BundleNames, ChecksNamesIdsAndVersions) {
  struct Row {
    const char* text;
    bool ok;
  };
  // "x" fails on length alone, since "a1" passes. Dots, pluses and dashes are fine inside a name
  // but not a dash in front.
  for (const Row& row : {Row{"velademo", true}, Row{"a1", true}, Row{"x", false}, Row{"Upper", false},
                         Row{"-lead", false}, Row{"with space", false}, Row{"dot.plus+minus-9", true}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<bool>(pack::CheckPackageName(row.text)), row.ok);
  }
  // An id needs at least two parts joined by dots. No part may be empty or start with a digit, and
  // letters outside ASCII are refused.
  for (const Row& row :
       {Row{"run.vela.Demo", true}, Row{"org.example.My_App-2", true}, Row{"Demo", false}, Row{"run..Demo", false},
        Row{"run.vela.2Demo", false}, Row{"run.vela.Dé", false}, Row{"run.vela.", false}, Row{"a/b.c", false}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<bool>(pack::CheckApplicationId(row.text)), row.ok);
  }
  // One rule for both formats: what is refused is refused for deb and rpm with the same words.
  struct VersionRow {
    const char* text;
    const char* packaged;  // nullptr: refused
  };
  // One dash before a word marks a pre-release and becomes "~", which both formats sort before the
  // release. A dash before a digit ("1.2-3") could be meant as a package revision, so it is
  // refused, as are a second dash, a dash at the end, and the colon that would mark an epoch.
  for (const VersionRow& row :
       {VersionRow{"1.0.0.0", "1.0.0.0"}, VersionRow{"2.1~rc1+git", "2.1~rc1+git"}, VersionRow{"1.0-beta", "1.0~beta"},
        VersionRow{"2.0.0-rc.1", "2.0.0~rc.1"}, VersionRow{"1.2-3", nullptr}, VersionRow{"1.0-beta-2", nullptr},
        VersionRow{"v1", nullptr}, VersionRow{"1.0-", nullptr}, VersionRow{"1 0", nullptr}, VersionRow{"", nullptr},
        VersionRow{"1:2.0", nullptr}}) {
    SCOPED_TRACE(row.text);
    Result<std::string> v = pack::PackageVersion(row.text);
    // The value is printed only when a version was wrongly accepted, the one case in which there
    // is a value.
    if (!row.packaged) {
      EXPECT_FALSE(v) << *v;
      continue;
    }
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, row.packaged);
  }
  // The refusal offers two spellings that would be accepted.
  EXPECT_NE(pack::PackageVersion("1.2-3").error().find("1.2.3 or 1.2+3"), std::string::npos);
}

// The pre-release sorts before its release in both formats' own comparison.
TEST(BundleNames, PreReleasesSortBeforeTheRelease) {
  // One of the two tools is enough; each comparison below runs only if its own tool is there.
  const bool dpkg = Have("dpkg"), rpm = Have("rpm");
  if (!dpkg && !rpm) GTEST_SKIP() << "neither dpkg nor rpm";
  for (const char* pre : {"1.0-beta", "1.0-rc1", "2.0.0-alpha.2"}) {
    SCOPED_TRACE(pre);
    const std::string packaged = *pack::PackageVersion(pre);
    std::string release = pre;
    // The release is the text before the first dash: "2.0.0-alpha.2" gives "2.0.0".
    release.resize(release.find('-'));
    if (dpkg) {
      EXPECT_EQ(test::Shell("dpkg --compare-versions " + packaged + " lt " + release), 0);
    }
    if (rpm) {
      // vercmp gives -1 when its first argument is the older one, and print adds the line end.
      EXPECT_EQ(test::ShellOutput("rpm --eval '%{lua: print(rpm.vercmp(\"" + packaged + "\", \"" + release + "\"))}'"),
                "-1\n");
    }
  }
}

TEST(BundleNames, ErrorsNameTheActualProblem) {
  struct Row {
    const char* name;
    // A list, because one message may have to name several faults: "X" is both a capital letter
    // and too short, and the user should learn of both at once.
    std::vector<const char*> said;
  } rows[] = {
      {"My App", {"'My App' holds capital letters (MA; package names are lower case) and a space"}},
      {"Shop", {"a capital letter (S;"}},
      {"my_app!", {"holds '_' and '!'", "may hold only a-z, 0-9"}},
      {"café", {"characters other than ASCII"}},
      {"-lead", {"starts with '-'", "must start with a-z or 0-9"}},
      {"x", {"'x' must have 2 to 100 characters, not 1"}},
      {"", {"must have 2 to 100 characters"}},
      {"X", {"a capital letter (X;", "it also must have 2 to 100 characters"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Status checked = pack::CheckPackageName(row.name);
    ASSERT_FALSE(checked);
    for (const char* said : row.said) EXPECT_NE(checked.error().find(said), std::string::npos) << checked.error();
  }
}

// An empty list is accepted, since a default takes its place. Names that start with "X-" are free
// for private use. The comparison minds case ("office" fails), TrayIcon is refused although the
// menu standard knows it, and the unregistered names are reported together in one message.
TEST(BundleNames, CategoriesMustBeRegistered) {
  struct Row {
    const char* categories;
    const char* said;  // nullptr: accepted
  } rows[] = {
      {"", nullptr},
      {"Office;Presentation;", nullptr},
      {"AudioVideo; Player", nullptr},
      {"X-Slides;Office", nullptr},
      {"Slides;", "'Slides' is not a registered desktop category"},
      {"Office;Slides;Shows", "'Slides', 'Shows' are not registered desktop categories"},
      {"TrayIcon;Utility", "'TrayIcon' is not"},
      {"office", "'office' is not"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.categories);
    Status checked = pack::CheckCategories(row.categories);
    if (!row.said) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(row.said), std::string::npos) << checked.error();
  }
}

// Only EX_Create_Update may change. The output is parsed again and compared member by member with
// the input, so quotes, backslashes and number literals such as 1024.0 must survive the rewriting.
TEST(BundleText, UpdatesOffKeepsEveryOtherOption) {
  struct Row {
    const char* json;
    bool changed;
  } rows[] = {
      {R"({"EX_Create_Update": true, "EX_SoftName": "A \"quoted\" 名前\\", "EX_Init_Width": 1024.0})", true},
      {R"({"EX_SoftName": "x", "EX_Create_Update": false})", false},
      {R"({"EX_SoftName": "x", "list": [1, "two", null, {"k": false}]})", false},
      // The first member counts for the program; every one is turned off.
      {R"({"EX_Create_Update": true, "EX_Create_Update": true})", true},
      {R"({"EX_Create_Update": false, "EX_Create_Update": true})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // Starts as the opposite of what is expected, so a function that forgets to set it fails the
    // check, also where the answer is false.
    bool changed = !row.changed;
    Result<std::string> out = pack::OptionsWithUpdatesOff(row.json, changed);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(changed, row.changed);
    std::optional<JsonValue> before = ParseJson(row.json);
    std::optional<JsonValue> after = ParseJson(*out);
    ASSERT_TRUE(before && after) << *out;
    // Names are compared as a list, so order and doubled members must both be kept.
    ASSERT_EQ(after->memberNames, before->memberNames);
    for (size_t i = 0; i < after->memberNames.size(); ++i) {
      const JsonValue& a = after->memberValues[i];
      const JsonValue& b = before->memberValues[i];
      // This holds for a doubled member too. In the last row the first one is already false, so
      // nothing counts as changed, yet the second must be turned off as well.
      if (after->memberNames[i] == "EX_Create_Update") {
        EXPECT_EQ(a.kind, JsonValue::Kind::Bool);
        EXPECT_FALSE(a.boolean);
        continue;
      }
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.text, b.text);  // strings and number literals as they were
      // For nested lists only the number of items is compared.
      EXPECT_EQ(a.items.size(), b.items.size());
    }
  }
  bool changed = false;
  // An option set has to be a JSON object: valid JSON of another kind is refused just as broken
  // JSON is.
  EXPECT_FALSE(pack::OptionsWithUpdatesOff("[1, 2]", changed));
  EXPECT_FALSE(pack::OptionsWithUpdatesOff("{not json", changed));
}

TEST(BundleText, DesktopEntryEscapesAndNamesTheWindowClass) {
  // A space at the start is written as "\s" because readers drop blanks after the "=". Backslash,
  // line break and tab get escapes of their own.
  EXPECT_EQ(pack::DesktopEntryValue(" a\\b\nc\td"), "\\sa\\\\b\\nc\\td");
  // An empty category list falls back to Utility. Otherwise blanks are removed and the closing
  // semicolon is added.
  EXPECT_EQ(pack::NormalizeCategories(""), "Utility;");
  EXPECT_EQ(pack::NormalizeCategories("AudioVideo; Player"), "AudioVideo;Player;");
  pack::ProgramPackage p;
  p.name = "my-app";
  p.id = "org.example.MyApp";
  // Differs from the id on purpose, so the test can tell which of the two goes into StartupWMClass
  // and which into Icon.
  p.windowClass = "run.vela.My_App";
  // Unescaped, the line break would turn the rest of the name into a key of its own in the desktop
  // entry.
  p.displayName = "My App\nInjected=1";
  p.summary = "Does things";
  p.categories = "Office";
  const std::string text = pack::DesktopEntryText(p);
  EXPECT_NE(text.find("\nName=My App\\nInjected=1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nInjected=1"), std::string::npos);
  for (const char* line : {"Exec=my-app\n", "Icon=org.example.MyApp\n", "StartupWMClass=run.vela.My_App\n",
                           "Categories=Office;\n", "Type=Application\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The same package, now with characters that XML reserves.
  p.displayName = "Fish & <Chips>";
  const std::string xml = pack::MetainfoText(p);
  EXPECT_NE(xml.find("<name>Fish &amp; &lt;Chips&gt;</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">org.example.MyApp.desktop</launchable>"), std::string::npos);
}

// The unit in the source tree starts the router from /usr/local; in a package it must start from
// /usr/libexec. The real unit is read here, so a change to its ExecStart line that the rewriting
// cannot follow shows up in this test.
TEST(BundleText, PackagedRouterRunsFromLibexec) {
  const std::vector<uint8_t> unit = test::ReadFileBytes(VELA_SOURCE_DIR "/resources/systemd/vela-http-router.service");
  Result<std::string> packaged = pack::PackagedRouterService(std::string(unit.begin(), unit.end()));
  ASSERT_TRUE(packaged) << packaged.error();
  EXPECT_NE(packaged->find("\nExecStart=/usr/libexec/vela-run/vela-http-router"), std::string::npos) << *packaged;
  EXPECT_EQ(packaged->find("/usr/local"), std::string::npos);
  // Where the expected line is not found the function fails, so no package is made with a unit
  // that starts the wrong file.
  EXPECT_FALSE(pack::PackagedRouterService("[Service]\nExecStart=/opt/router\n"));
}

TEST(BundleText, RouterScriptsFollowTheSystemdHelpers) {
  const pack::MaintainerScripts s = pack::RouterMaintainerScripts();
  EXPECT_NE(s.postinst.find("deb-systemd-helper enable 'vela-http-router.socket'"), std::string::npos);
  // The folder exists only while systemd is running. In a container or a chroot the commands that
  // need it are skipped.
  EXPECT_NE(s.postinst.find("if [ -d /run/systemd/system ]"), std::string::npos);
  EXPECT_NE(s.postinst.find("--remove-url-reservation"), std::string::npos);  // a self-installed copy is named
  EXPECT_NE(s.prerm.find("deb-systemd-invoke stop 'vela-http-router.socket' 'vela-http-router.service'"),
            std::string::npos);
  EXPECT_NE(s.postrm.find("deb-systemd-helper purge 'vela-http-router.socket'"), std::string::npos);
  // Each script is valid shell.
  test::TempDir dir;
  // "sh -n" parses a script without running it, so the system's units are not touched.
  for (const std::string* script : {&s.postinst, &s.prerm, &s.postrm}) {
    test::WriteFileText(dir / "script", *script);
    EXPECT_EQ(test::Shell("sh -n " + test::ShellQuote(dir / "script")), 0) << *script;
  }
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const std::vector<uint8_t>& png) {
  // A PNG has an 8-byte signature, then the IHDR chunk with 4 bytes of length and 4 of type, so
  // width is at 16 and height at 20. Shorter data gives 0 by 0, which matches no expected size.
  if (png.size() < 24) return {0, 0};
  // Numbers in a PNG are stored high byte first: 00 00 02 00 is 512.
  const auto be = [&](size_t at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
  return {be(16), be(20)};
}

TEST(BundleIcons, ScalesSquareAndOblongIcons) {
  test::TempDir dir;
  const std::vector<uint8_t> main = test::ReadFileBytes(VELA_SOURCE_DIR "/resources/icons/mainicon.png");
  // Draws a plain red picture, three times as wide as high. ImageMagick's convert has to be
  // installed: without it this test fails and is not skipped.
  ASSERT_EQ(test::Shell("convert -size 60x20 xc:red png:" + test::ShellQuote(dir / "wide.png")), 0);
  const std::vector<uint8_t> wide = test::ReadFileBytes(dir / "wide.png");
  for (const auto* source : {&main, &wide}) {
    // Each result has to be a full square of the wanted size, for the oblong source as well.
    for (int size : pack::kIconSizes) {
      SCOPED_TRACE(size);
      Result<std::vector<uint8_t>> png = pack::ScaledIcon(*source, size);
      ASSERT_TRUE(png) << png.error();
      EXPECT_EQ(PngSize(*png), std::make_pair(size, size));
    }
  }
  // The oblong one sits in the middle of a transparent square.
  Result<std::vector<uint8_t>> png = pack::ScaledIcon(wide, 48);
  // 60 by 20 scaled to a width of 48 is 16 high and fills rows 16 to 31. The point (24,2)
  // therefore lies in the clear margin and (24,24) in the red band.
  ASSERT_TRUE(png);
  test::WriteFileBytes(dir / "48.png", png->data(), png->size());
  EXPECT_EQ(test::ShellOutput("convert " + test::ShellQuote(dir / "48.png") +
                              " -format '%[pixel:p{24,2}] %[pixel:p{24,24}]' info:"),
            "srgba(0,0,0,0) srgba(255,0,0,1)");
  // Another picture format an icon may come in.
  ASSERT_EQ(test::Shell("convert -size 30x30 xc:blue bmp:" + test::ShellQuote(dir / "icon.bmp")), 0);
  Result<std::vector<uint8_t>> fromBmp = pack::ScaledIcon(test::ReadFileBytes(dir / "icon.bmp"), 64);
  ASSERT_TRUE(fromBmp) << fromBmp.error();
  EXPECT_EQ(PngSize(*fromBmp), std::make_pair(64, 64));
  // Bytes that are no picture must give an error, not an empty icon.
  const std::string text = "not a picture";
  EXPECT_FALSE(pack::ScaledIcon(std::vector<uint8_t>(text.begin(), text.end()), 48));
}

// A packaged program made from a copy of /bin/true as its shell.
std::string MakeProgram(const test::TempDir& dir, const std::string& fileName, const std::string& options) {
  // The names inside the folder are fixed, so use one TempDir for each program: a second call in
  // the same folder throws when copy_file finds "shell" already there.
  fs::create_directories(dir / "app");
  test::WriteFileText(dir / "app/index.html", "<!DOCTYPE html><title>t</title>");
  test::WriteFileText(dir / "app/data.bin", std::string(5000, 'x'));
  test::WriteFileText(dir / "options.json", options);
  fs::copy_file("/bin/true", dir / "shell");
  pack::PackRequest request;
  request.source = dir / "app";
  request.optionsPath = dir / "options.json";
  request.templatePath = dir / "shell";
  request.iconPath = VELA_SOURCE_DIR "/resources/icons/mainicon.png";
  // Callers look for this version in the names and contents of the packages they build.
  request.version = "2.3.4.5";
  request.outputPath = dir / fileName;
  std::ostringstream log;
  Status packed = pack::Pack(request, log);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
  // path. After a failure the caller still gets the path and fails there.
  EXPECT_TRUE(packed) << packed.error();
  return request.outputPath;
}

TEST(BundleDeb, ProgramPackageHoldsTheProgramWithUpdatesOff) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  test::TempDir dir;
  const std::string program =
      MakeProgram(dir, "My Shop.exe", R"({"EX_SoftName": "My\nShop", "EX_Create_Update": true, "EX_Init_Width": 800})");
  // Neither name, id nor version is given, so all three have to come from the program.
  pack::BundleRequest request;
  request.programPath = program;
  request.outputFolder = dir / "out";
  request.maintainer = "Shop Keeper <keeper@example.org>";
  request.homepage = "https://example.org/shop";
  std::ostringstream log;
  Result<std::string> deb = pack::Bundle(request, log);
  ASSERT_TRUE(deb) << deb.error() << "\n" << log.str();
  // Turning updates off changes what the program does, so the log has to say it.
  EXPECT_NE(log.str().find("EX_Create_Update turned off"), std::string::npos) << log.str();
  // rfind with position 0 tests for a prefix. The architecture that follows depends on the machine
  // and is left out.
  EXPECT_EQ(fs::path(*deb).filename().string().rfind("my-shop_2.3.4.5_", 0), 0u) << *deb;

  const std::string q = test::ShellQuote(*deb);
  const std::string listing = test::ShellOutput("dpkg-deb -c " + q);
  // The package name drops ".exe" and uses a dash (my-shop), while the id keeps the ending and
  // uses underscores (My_Shop_exe). The program keeps its own file name, and the command is a link
  // to it.
  for (const char* path : {"./usr/lib/my-shop/My Shop.exe", "./usr/bin/my-shop -> ../lib/my-shop/My Shop.exe",
                           "./usr/share/applications/run.vela.My_Shop_exe.desktop",
                           "./usr/share/metainfo/run.vela.My_Shop_exe.metainfo.xml",
                           "./usr/share/icons/hicolor/16x16/apps/run.vela.My_Shop_exe.png",
                           "./usr/share/icons/hicolor/256x256/apps/run.vela.My_Shop_exe.png",
                           "./usr/share/doc/my-shop/copyright", "./usr/share/man/man1/my-shop.1.gz"})
    EXPECT_NE(listing.find(path), std::string::npos) << path << "\n" << listing;
  // "sort -u" leaves this single line only if each entry belongs to root, although the build runs
  // as an ordinary user.
  EXPECT_EQ(test::ShellOutput("dpkg-deb -c " + q + " | awk '{print $2}' | sort -u"), "root/root\n");
  const std::string depends = test::ShellOutput("dpkg-deb -f " + q + " Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  // The router is needed both as a package and in a protocol version, so that an older router does
  // not satisfy the program.
  EXPECT_NE(depends.find("vela-http-router, vela-http-router-protocol (>= 1)"), std::string::npos) << depends;
  EXPECT_EQ(test::ShellOutput("dpkg-deb -f " + q + " Recommends"), "gstreamer1.0-plugins-good, gstreamer1.0-libav\n");

  // The program inside: its options with updates off, everything else as packed.
  ASSERT_EQ(test::Shell("dpkg-deb -x " + q + " " + test::ShellQuote(dir / "root")), 0);
  const std::string inside = dir / "root/usr/lib/my-shop/My Shop.exe";
  std::ostringstream shown;
  // Inspect reads the installed copy the way it reads any packed program, which shows that its
  // payload is still whole after the options were rewritten.
  ASSERT_TRUE(pack::Inspect(inside, shown)) << shown.str();
  EXPECT_NE(shown.str().find("\"EX_Create_Update\": false"), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("\"EX_Init_Width\": 800"), std::string::npos);
  EXPECT_NE(shown.str().find("2.3.4.5"), std::string::npos);
  EXPECT_NE(shown.str().find("data.bin"), std::string::npos);
  EXPECT_EQ(fs::status(inside).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // A name of two lines shows as one.
  const std::vector<uint8_t> desktop =
      test::ReadFileBytes(dir / "root/usr/share/applications/run.vela.My_Shop_exe.desktop");
  EXPECT_NE(std::string(desktop.begin(), desktop.end()).find("\nName=My Shop\n"), std::string::npos);
  // The original program is untouched.
  std::ostringstream original;
  // Bundling has to work on a copy: the author's own file keeps its update setting.
  ASSERT_TRUE(pack::Inspect(program, original));
  EXPECT_NE(original.str().find("\"EX_Create_Update\": true"), std::string::npos);
  // The copy still runs as its shell did.
  EXPECT_EQ(test::Shell(test::ShellQuote(inside)), 0);
}

// Two programs named in Chinese only, with names of the same length: each package has its own
// name, desktop entry, icon and window class, so both install side by side.
TEST(BundleDeb, ProgramsNamedInChineseGetPackagesOfTheirOwn) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  test::TempDir dir;
  // The same eight digits appear in the package name and in the id, so both can be checked against
  // one file name. They are pinned here because a change would make a new package unrelated to
  // those already installed.
  struct Row {
    std::string fileName, package, id;
  } rows[] = {{"幻灯片 演示", "app-d9ae9e1f", "run.vela.App_d9ae9e1f"},
              {"日历 工具箱", "app-0e61ce01", "run.vela.App_0e61ce01"}};
  std::vector<std::string> debs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileName);
    // MakeProgram uses fixed names inside its folder, so each program needs a folder of its own.
    // The packages go to the shared one.
    test::TempDir programDir;
    pack::BundleRequest request;
    request.programPath = MakeProgram(programDir, row.fileName, R"({"EX_SoftName": ")" + row.fileName + R"("})");
    request.outputFolder = dir / "out";
    request.maintainer = "A B <a@example.org>";
    std::ostringstream log;
    Result<std::string> deb = pack::Bundle(request, log);
    ASSERT_TRUE(deb) << deb.error() << "\n" << log.str();
    EXPECT_EQ(fs::path(*deb).filename().string().rfind(row.package + "_2.3.4.5_", 0), 0u) << *deb;
    const std::string root = dir / ("root-" + row.package);
    ASSERT_EQ(test::Shell("dpkg-deb -x " + test::ShellQuote(*deb) + " " + test::ShellQuote(root)), 0);
    // The program keeps its Chinese file name. The paths the system looks things up by use the
    // ASCII package name or id.
    for (const std::string& path :
         {"/usr/lib/" + row.package + "/" + row.fileName, "/usr/bin/" + row.package,
          "/usr/share/applications/" + row.id + ".desktop", "/usr/share/metainfo/" + row.id + ".metainfo.xml",
          "/usr/share/icons/hicolor/48x48/apps/" + row.id + ".png"})
      EXPECT_TRUE(fs::exists(root + path)) << path << "\n"
                                           << test::ShellOutput("dpkg-deb -c " + test::ShellQuote(*deb));
    const std::vector<uint8_t> entry = test::ReadFileBytes(root + "/usr/share/applications/" + row.id + ".desktop");
    const std::string text(entry.begin(), entry.end());
    EXPECT_NE(text.find("\nStartupWMClass=" + row.id + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=" + row.fileName + "\n"), std::string::npos) << text;
    // The window class the program gives itself is the one its desktop entry names.
    EXPECT_EQ(ApplicationIdFor(row.fileName), row.id);
    debs.push_back(*deb);
  }
  ASSERT_EQ(debs.size(), 2u);
  // Both installed into one database: dpkg refuses a package that would overwrite a file of
  // another.
  const std::string root = dir / "installed";
  // The least that dpkg needs to treat a folder as a system: its info and updates folders and a
  // status file, empty because nothing is installed yet.
  fs::create_directories(root + "/var/lib/dpkg/info");
  fs::create_directories(root + "/var/lib/dpkg/updates");
  test::WriteFileText(root + "/var/lib/dpkg/status", "");
  // The force options let an ordinary user install into the folder, without the libraries that the
  // empty database does not list, and without a chroot for scripts. Only the text of the output
  // comes back, so the exit code is printed as its last line.
  const std::string install = "dpkg --root=" + test::ShellQuote(root) +
                              " --log=/dev/null --force-not-root --force-depends --force-script-chrootless -i " +
                              test::ShellQuote(debs[0]) + " " + test::ShellQuote(debs[1]) + " 2>&1; echo exit $?";
  const std::string installed = test::ShellOutput(install);
  EXPECT_NE(installed.find("exit 0\n"), std::string::npos) << installed;
  for (const Row& row : rows)
    EXPECT_TRUE(fs::exists(root + "/usr/share/applications/" + row.id + ".desktop")) << row.id;
}

TEST(BundleDeb, RefusesBadInputWithAClearError) {
  if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg missing";
  test::TempDir dir;
  const std::string program = MakeProgram(dir, "Prog", R"({"EX_SoftName": "Prog"})");
  test::TempDir bellDir;
  // The JSON escape becomes a real bell character once the option set is read, so the fault lies
  // in the program itself and not in the request. It gets its own folder because MakeProgram can
  // run only once in each.
  const std::string bell = MakeProgram(bellDir, "Bell", R"({"EX_SoftName": "Ring\u0007"})");
  test::WriteFileText(dir / "plain", "not a program");
  // The rows are filled in by position; summary and category come last with defaults, so most rows
  // can leave them out. In the C1 row the literal is split because the "B" after \x85 would be
  // read as another hex digit.
  struct Row {
    const char* what;
    std::string program;
    std::string name, id, version, maintainer, homepage;
    const char* error;
    std::string summary = "";
    std::string category = "";
  } rows[] = {
      {"not a program", dir / "plain", "", "", "", "", "", "option set"},
      {"missing", dir / "none", "", "", "", "", "", "cannot read"},
      {"bad name", program, "Bad Name", "", "", "", "", "package name"},
      {"router's name", program, "vela-http-router", "", "", "", "", "belongs to the router"},
      {"bad id", program, "", "NoDots", "", "", "", "reverse-DNS"},
      {"bad version", program, "", "", "v2", "", "", "start with a digit"},
      {"bad maintainer", program, "", "", "", "Nobody", "", "--maintainer"},
      {"bad homepage", program, "", "", "", "", "javascript:alert(1)", "--homepage"},
      // Control characters in any text are refused, and the error says which and where.
      {"escape in summary", program, "", "", "", "", "", "--summary holds the control character U+001B at character 4",
       "Red\x1b[31m"},
      {"line break in summary", program, "", "", "", "", "",
       "--summary holds the control character U+000A (a line break)", "one\ntwo"},
      {"C1 control in maintainer", program, "", "", "",
       "A\xc2\x85"
       "B <a@example.org>",
       "", "--maintainer holds the control character U+0085"},
      {"not UTF-8", program, "", "", "", "", "", "--summary is not UTF-8 text", "caf\xe9"},
      {"screenshot file", program, "", "", "", "", "", "AppStream reads screenshots from the web only"},
      {"unregistered category", program, "", "", "", "", "", "'Slides' is not a registered desktop category", "",
       "Slides;"},
      {"bell in the option set's name", bell, "", "", "", "", "",
       "the program's name (EX_SoftName) holds the control character U+0007"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pack::BundleRequest request;
    request.programPath = row.program;
    request.outputFolder = dir / "out";
    request.name = row.name;
    request.id = row.id;
    request.version = row.version;
    // Rows that test something else get a valid maintainer, so its absence cannot be the error
    // they meet.
    request.maintainer = row.maintainer.empty() ? "A B <a@example.org>" : row.maintainer;
    request.homepage = row.homepage;
    request.summary = row.summary;
    request.category = row.category;
    // Screenshots have no column in the table; this row is known by its text, which has to stay
    // the same in both places.
    if (std::string(row.what) == "screenshot file") request.screenshots = {"shots/one.png"};
    std::ostringstream log;
    Result<std::string> deb = pack::Bundle(request, log);
    ASSERT_FALSE(deb);
    // Looks for the fault the row is about, so a refusal for some other reason fails too. In "Red"
    // followed by an escape, the escape is character 4.
    EXPECT_NE(deb.error().find(row.error), std::string::npos) << deb.error();
  }
  // The folder may exist but must be empty, as a refused run may not leave a package or part of
  // one.
  EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));

  // A missing packaging tool is named with the package that brings it.
  const std::string path = getenv("PATH");
  fs::create_directories(dir / "no-tools");
  struct ToolRow {
    PackageFormat format;
    const char* error;
  } tools[] = {{PackageFormat::kDeb, "install the package dpkg"}, {PackageFormat::kRpm, "install the package rpm"}};
  for (const ToolRow& row : tools) {
    // An empty folder as the whole PATH hides the packaging tools. It is set for this one call
    // only.
    setenv("PATH", (dir / "no-tools").c_str(), 1);
    pack::BundleRequest request;
    request.programPath = program;
    request.format = row.format;
    request.outputFolder = dir / "out";
    request.maintainer = "A B <a@example.org>";
    std::ostringstream log;
    Result<std::string> built = pack::Bundle(request, log);
    // Put back before the assertion: a failing ASSERT leaves the test at once, and the tests after
    // it would run without their tools.
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find(row.error), std::string::npos) << built.error();
  }
}

// A desktop entry's string value read back: the escapes of the Desktop Entry rules undone.
std::string DesktopValueRead(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    // Any other character after a backslash stands for itself, which also turns a doubled
    // backslash into one.
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The value of `key=` in a desktop entry's text.
std::string DesktopKey(const std::string& text, const std::string& key) {
  // The line break in front makes the key match whole: "Name" does not find "GenericName". The
  // first line of the text can never match, but that is the group header.
  const size_t at = text.find("\n" + key + "=");
  // A visible marker instead of an empty text, so a failed comparison says which key was absent.
  if (at == std::string::npos) return "<no " + key + ">";
  // Skips the line break, the key and the "=".
  const size_t start = at + key.size() + 2;
  return DesktopValueRead(text.substr(start, text.find('\n', start) - start));
}

// Runs of spaces made one, as wrapping at spaces gives them back.
std::string ShrinkSpaces(const std::string& text) {
  // A space is dropped only when the last character kept is a space too: "a  b" becomes "a b", and
  // a single leading space stays.
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// Names an author may give (the program's name, the summary, the maintainer's name, the
// homepage's path) that mean something to rpm's macros, a shell, roff or markup: both formats
// take each as text, run nothing while building, and install no script.
TEST(BundleHostileNames, NothingRunsAndTheNameArrivesIntact) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  // Without rpmbuild the deb half still runs, and a note on the error stream says what was left
  // out.
  const bool rpm = Have("rpmbuild");
  if (!rpm) std::cerr << "rpmbuild missing: the rpm half of the table is left out\n";
  test::TempDir dir;
  // A prefix inside the outer folder. Each command hidden in a name would create a file there, so
  // the folder has to be empty at the end of each pass.
  const std::string ran = dir / "ran";
  // Every row that could run something would create a file named ran-<row>.
  const std::vector<std::string> names = {
      "Evil %(touch " + ran + "-1)",
      "Evil %{expand:%%(touch " + ran + "-2)}",
      "%{lua: os.execute('touch " + ran + "-3')}",
      "100%% sure %",
      "%global x %(touch " + ran + "-4)",
      "%(printf 'x\\n%%post\\ntouch " + ran + "-5\\n')",
      "Line one\n%post\ntouch " + ran + "-6",
      "Quote \"double\" 'single'",
      "$(touch " + ran + "-7)",
      "`touch " + ran + "-8`",
      "a; touch " + ran + "-9; b",
      "\\ back\\slash \\n end\\",
      ".TH roff \\fBbold",
      "'quoted roff line",
      "<b>&amp;</b> & ]]>",
      "Café 幻灯片 -- dash",
  };
  // Escapes just what the names in the table hold: quotes, backslashes and line breaks. Other
  // control characters would need more.
  const auto quoteJson = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  };
  for (size_t row = 0; row < names.size(); ++row) {
    const std::string& hostile = names[row];
    SCOPED_TRACE("row " + std::to_string(row) + ": " + hostile);
    // A name of several lines shows as one; the other texts must be one line already.
    std::string shown = hostile;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    // The program and its packages live in a folder of their own. Anything written to the outer
    // one would be taken for the trace of a command that ran.
    const test::TempDir rowDir;
    const std::string program = MakeProgram(rowDir, "prog", "{\"EX_SoftName\": " + quoteJson(hostile) + "}");
    for (PackageFormat format : {PackageFormat::kDeb, PackageFormat::kRpm}) {
      if (format == PackageFormat::kRpm && !rpm) continue;
      SCOPED_TRACE(format == PackageFormat::kDeb ? "deb" : "rpm");
      pack::BundleRequest request;
      request.programPath = program;
      request.format = format;
      request.outputFolder = rowDir / "out";
      // Cut to 80 bytes to stay a short summary. A row with a long temporary path may lose its end
      // here, but the full name is still tested through the option set.
      request.summary = ("About " + shown).substr(0, 80);
      std::string maintainerName = shown.substr(0, 60);
      // Angle brackets enclose the address in "Name <address>", so in the name itself they are
      // replaced by round ones.
      std::replace(maintainerName.begin(), maintainerName.end(), '<', '(');
      std::replace(maintainerName.begin(), maintainerName.end(), '>', ')');
      request.maintainer = maintainerName + " <a@example.org>";
      std::string path;
      // Leaves out the characters that the address of a homepage may not hold; percent signs,
      // backquotes and backslashes stay in.
      for (char c : shown)
        if (c != ' ' && c != '"' && c != '<' && c != '>' && c != '\t') path += c;
      request.homepage = "https://example.org/" + path;
      std::ostringstream log;
      Result<std::string> built = pack::Bundle(request, log);
      ASSERT_TRUE(built) << built.error() << "\n" << log.str();
      const std::string q = test::ShellQuote(*built);
      const std::string root = rowDir / (format == PackageFormat::kDeb ? "deb-root" : "rpm-root");
      fs::create_directories(root);
      if (format == PackageFormat::kDeb) {
        ASSERT_EQ(test::Shell("dpkg-deb -x " + q + " " + test::ShellQuote(root)), 0);
        const std::string control = test::ShellOutput("dpkg-deb -f " + q + " Description Maintainer Homepage");
        EXPECT_NE(control.find("Description: " + request.summary + "\n"), std::string::npos) << control;
        // The description is wrapped; read back as one text.
        std::string joined = control;
        // A continuation line starts with a space, so each line break followed by one turns back
        // into the single space where the text was wrapped. The loop ends because each step
        // removes a line break.
        for (size_t at; (at = joined.find("\n ")) != std::string::npos;) joined.replace(at, 2, " ");
        // Wrapping turns a run of spaces into one, so the expected name is shrunk the same way
        // before the search.
        EXPECT_NE(joined.find(" " + ShrinkSpaces(shown) + " as a desktop program"), std::string::npos) << control;
        // Walks the control fields line by line. Lines that start with a space belong to the
        // description, and each may have at most 80 bytes, the line break not counted.
        for (size_t at = 0, end; (end = control.find('\n', at)) != std::string::npos; at = end + 1)
          if (control[at] == ' ') {
            EXPECT_LE(end - at, 80u) << "a line of the description is too long: " << control.substr(at, end - at);
          }
        EXPECT_NE(control.find("Maintainer: " + request.maintainer + "\n"), std::string::npos) << control;
        EXPECT_NE(control.find("Homepage: " + request.homepage + "\n"), std::string::npos) << control;
        // No maintainer script: the control archive holds control and md5sums only.
        EXPECT_EQ(test::ShellOutput("dpkg-deb --ctrl-tarfile " + q + " | tar -t | sort | tr '\\n' ' '"),
                  "./ ./control ./md5sums ")
            << "scripts in the package";
      } else {
        const std::string db = "--define " + test::ShellQuote("_dbpath " + (rowDir / "rpmdb")) + " ";
        // Installs into an empty root with a database of its own. That database knows no
        // libraries, hence --nodeps. The package's scripts are checked separately below.
        ASSERT_EQ(test::Shell("rpm --root " + test::ShellQuote(root) + " --initdb && rpm --root " +
                              test::ShellQuote(root) + " -i --nodeps --noscripts " + q + " 2>/dev/null"),
                  0);
        // One field after the other, each on its own line with the summary first. The database
        // setting keeps the query away from the user's own.
        const std::string fields =
            test::ShellOutput("rpm " + db + "-qp --qf '%{SUMMARY}\\n%{PACKAGER}\\n%{URL}\\n%{DESCRIPTION}\\n' " + q);
        EXPECT_EQ(fields.substr(0, fields.find('\n')), request.summary) << fields;
        EXPECT_NE(fields.find("\n" + request.maintainer + "\n"), std::string::npos) << fields;
        EXPECT_NE(fields.find("\n" + request.homepage + "\n"), std::string::npos) << fields;
        std::string joined = fields;
        // Undoes the wrapping: with the line breaks made spaces, the name can be found in one
        // piece.
        std::replace(joined.begin(), joined.end(), '\n', ' ');
        EXPECT_NE(joined.find(ShrinkSpaces(shown) + " as a desktop program"), std::string::npos) << fields;
        const std::string changelog = test::ShellOutput("rpm " + db + "-qp --changelog " + q);
        EXPECT_NE(changelog.find(request.maintainer + " - "), std::string::npos) << changelog;
        // Two of the names try to smuggle in a "%post" section. Had one been read as part of the
        // spec file, its script would be printed here.
        EXPECT_EQ(test::ShellOutput("rpm " + db + "-qp --scripts " + q), "") << "scripts in the package";
        EXPECT_EQ(test::ShellOutput("rpm " + db + "-qp --triggers " + q), "");
      }
      // The desktop entry and the AppStream data of either format name the program as it is.
      const std::vector<uint8_t> desktop = test::ReadFileBytes(root + "/usr/share/applications/run.vela.prog.desktop");
      const std::string entry(desktop.begin(), desktop.end());
      // DesktopKey undoes the escapes, so the name is compared as a desktop would show it,
      // backslashes included.
      EXPECT_EQ(DesktopKey(entry, "Name"), shown) << entry;
      EXPECT_EQ(DesktopKey(entry, "Comment"), request.summary) << entry;
      EXPECT_EQ(DesktopKey(entry, "Exec"), "prog");
      if (Have("desktop-file-validate")) {
        EXPECT_EQ(test::Shell("desktop-file-validate " +
                              test::ShellQuote(root + "/usr/share/applications/run.vela.prog.desktop")),
                  0);
      }
      if (Have("python3")) {
        // A real XML parser reads the name back, so it must be well-formed as well as escaped. It
        // is written without a line end, which allows an exact comparison.
        const std::string xmlName = test::ShellOutput(
            "python3 -c 'import sys, xml.etree.ElementTree as e; "
            "sys.stdout.write(e.parse(sys.argv[1]).getroot().findtext(\"name\"))' " +
            test::ShellQuote(root + "/usr/share/metainfo/run.vela.prog.metainfo.xml"));
        EXPECT_EQ(xmlName, shown);
      }
      if (Have("man")) {
        // The great width keeps man from breaking lines or hyphenating, and tr then makes each run
        // of blanks and line breaks a single space, so that the sentence can be searched for as
        // one text.
        const std::string page =
            test::ShellOutput("MANWIDTH=2000 man -l " + test::ShellQuote(root + "/usr/share/man/man1/prog.1.gz") +
                              " 2>&1 | tr -s ' \\n' '  '");
        EXPECT_NE(page.find(shown + " is a web application"), std::string::npos) << page;
      }
      for (const auto& entry : fs::directory_iterator(dir.path())) ADD_FAILURE() << "something ran: " << entry.path();
    }
  }
}

// The optional texts of the software centre: each checked, with an error that says what it takes.
TEST(BundleNames, SoftwareCentreTextsAreChecked) {
  struct Row {
    const char* text;
    bool ok;
  };
  // Identifiers must be joined by AND, OR or WITH: two side by side, an operator with nothing
  // after it and an open bracket are refused. LicenseRef- allows a licence outside the list.
  for (const Row& row :
       {Row{"MIT", true}, Row{"GPL-3.0-or-later", true}, Row{"(MIT OR Apache-2.0) AND BSD-2-Clause", true},
        Row{"GPL-2.0-only WITH Classpath-exception-2.0", true}, Row{"LicenseRef-Proprietary", true},
        Row{"MIT AND", false}, Row{"MIT Apache-2.0", false}, Row{"(MIT", false}, Row{"MIT; rm", false},
        Row{"", false}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<bool>(pack::CheckLicense(row.text)), row.ok);
  }
  EXPECT_NE(pack::CheckLicense("MIT AND").error().find("SPDX license expression"), std::string::npos);
  // Ratings are pairs of attribute and level. The two refusals below differ so that the user
  // learns which half is wrong.
  EXPECT_TRUE(pack::CheckContentRating({"social-chat=intense", "money-purchasing=mild", "violence-cartoon=none"}));
  EXPECT_NE(pack::CheckContentRating({"violence=mild"}).error().find("not an OARS 1.1 attribute"), std::string::npos);
  EXPECT_NE(pack::CheckContentRating({"social-chat=lots"}).error().find("none, mild, moderate or intense"),
            std::string::npos);
  // The form is locale, "=", text. The locale takes an upper-case country after an underscore or a
  // modifier after "@", so "zh-CN" and "zh_cn" are refused. The text may neither be empty nor hold
  // a control character.
  for (const Row& row :
       {Row{"zh_CN=幻灯片", true}, Row{"en=Slides", true}, Row{"sr@latin=Slajdovi", true}, Row{"zh-CN=x", false},
        Row{"zh_cn=x", false}, Row{"Slides", false}, Row{"en=", false}, Row{"en=a\tb", false}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<bool>(pack::CheckLocalized("--localized-name", row.text)), row.ok);
  }
}

// Everything a software centre shows, given: the package's files pass desktop-file-validate
// and appstreamcli's pedantic validation without a remark, in both formats, and carry it.
TEST(BundleDeb, SoftwareCentreDataPassesTheValidators) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  test::TempDir dir;
  // A file name in lower case: appstreamcli's pedantic check remarks on capitals in the id.
  const std::string program = MakeProgram(
      dir, "slides",
      R"({"EX_SoftName": "Slides", "EX_Company": "Slide Works", "EX_SoftDescript": "Slides makes slide shows.\r\nIt plays them too."})");
  // Drawn as a vector picture, so the package can carry it unscaled and still fill the largest
  // icon size sharply.
  test::WriteFileText(dir / "icon.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
                      "<rect x=\"4\" y=\"4\" width=\"56\" height=\"56\" rx=\"8\" fill=\"#2a7\"/></svg>\n");
  std::vector<PackageFormat> formats = {PackageFormat::kDeb};
  if (Have("rpmbuild")) formats.push_back(PackageFormat::kRpm);
  for (PackageFormat format : formats) {
    SCOPED_TRACE(format == PackageFormat::kDeb ? "deb" : "rpm");
    pack::BundleRequest request;
    request.programPath = program;
    request.format = format;
    request.outputFolder = dir / "out";
    request.maintainer = "Ann Author <ann@example.org>";
    request.summary = "Make slide shows";
    request.category = "Office;Presentation;";
    request.license = "MIT OR Apache-2.0";
    request.homepage = "https://example.org/slides";
    request.bugTracker = "https://example.org/slides/issues";
    request.helpUrl = "https://example.org/slides/help";
    // The deb names the developer itself; the rpm takes the option set's company.
    if (format == PackageFormat::kDeb) request.developer = "Slide Makers";
    request.screenshots = {"https://example.org/slides/one.png", "https://example.org/slides/two.png"};
    // One text for three places: the list items become "  * " lines in the Debian changelog, "- "
    // lines in that of the rpm, and list entries in the AppStream data.
    request.releaseNotes = "- Faster start\n- New themes\n";
    request.contentRating = "social-chat=intense,money-purchasing=mild";
    request.keywords = "slides;presentation;show";
    request.genericName = "Presentation";
    // An entry for plain English is given next to the Chinese one, and both must reach the desktop
    // entry under their own locale.
    request.localizedNames = {"zh_CN=幻灯片", "en=Slides"};
    request.localizedSummaries = {"zh_CN=制作幻灯片", "en=Make slide shows"};
    request.iconPath = dir / "icon.svg";
    std::ostringstream log;
    Result<std::string> built = pack::Bundle(request, log);
    ASSERT_TRUE(built) << built.error() << "\n" << log.str();
    // With each optional text given there is nothing left to warn about.
    EXPECT_EQ(log.str().find("warning"), std::string::npos) << log.str();
    const std::string q = test::ShellQuote(*built);
    const std::string root = dir / (format == PackageFormat::kDeb ? "deb-root" : "rpm-root");
    fs::create_directories(root);
    const std::string db = "--define " + test::ShellQuote("_dbpath " + (dir / "rpmdb")) + " ";
    if (format == PackageFormat::kDeb) {
      ASSERT_EQ(test::Shell("dpkg-deb -x " + q + " " + test::ShellQuote(root)), 0);
      const std::string copyright =
          test::ShellOutput("cat " + test::ShellQuote(root + "/usr/share/doc/slides/copyright"));
      EXPECT_NE(copyright.find("License: MIT OR Apache-2.0\n"), std::string::npos) << copyright;
      EXPECT_NE(copyright.find("/usr/share/common-licenses/Apache-2.0"), std::string::npos) << copyright;
      const std::string changelog =
          test::ShellOutput("zcat " + test::ShellQuote(root + "/usr/share/doc/slides/changelog.gz"));
      EXPECT_NE(changelog.find("  * Faster start\n  * New themes\n"), std::string::npos) << changelog;
      // In a Debian description a line with only a dot separates paragraphs. The CR LF in the
      // option set's text therefore becomes such a break, and a generated sentence follows as the
      // last paragraph.
      EXPECT_NE(test::ShellOutput("dpkg-deb -f " + q + " Description")
                    .find("\n Slides makes slide shows.\n .\n It plays them too.\n .\n Slides as a desktop program"),
                std::string::npos);
    } else {
      ASSERT_EQ(test::Shell("rpm --root " + test::ShellQuote(root) + " --initdb && rpm --root " +
                            test::ShellQuote(root) + " -i --nodeps --noscripts " + q + " 2>/dev/null"),
                0);
      EXPECT_EQ(test::ShellOutput("rpm " + db + "-qp --qf '%{LICENSE}' " + q), "MIT OR Apache-2.0");
      EXPECT_NE(test::ShellOutput("rpm " + db + "-qp --changelog " + q).find("- Faster start\n- New themes"),
                std::string::npos);
    }
    const std::string desktop = root + "/usr/share/applications/run.vela.slides.desktop";
    const std::string metainfo = root + "/usr/share/metainfo/run.vela.slides.metainfo.xml";
    if (Have("desktop-file-validate")) {
      // The whole output has to be empty, not just the exit code 0, since hints and warnings do
      // not make the tool fail.
      EXPECT_EQ(test::ShellOutput("desktop-file-validate " + test::ShellQuote(desktop) + " 2>&1"), "");
    }
    if (Have("appstreamcli")) {
      // Without the network the screenshots' addresses are checked for form only and never
      // fetched.
      const std::string said =
          test::ShellOutput("appstreamcli validate --no-net --pedantic " + test::ShellQuote(metainfo) + " 2>&1");
      EXPECT_EQ(said.find(": "), std::string::npos) << said;  // no remark of any level
    }
    const std::vector<uint8_t> entryBytes = test::ReadFileBytes(desktop);
    const std::string entry(entryBytes.begin(), entryBytes.end());
    // The keywords were given without a closing semicolon, which the desktop entry's list form
    // has, so it must have been added.
    for (const char* line :
         {"Name[zh_CN]=幻灯片\n", "Name[en]=Slides\n", "GenericName=Presentation\n", "Comment[zh_CN]=制作幻灯片\n",
          "Keywords=slides;presentation;show;\n", "StartupNotify=true\n"})
      EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
    const std::vector<uint8_t> xmlBytes = test::ReadFileBytes(metainfo);
    const std::string xml(xmlBytes.begin(), xmlBytes.end());
    // The description arrives as two paragraphs, split at the line break in the option set's text.
    for (const char* part :
         {"<project_license>MIT OR Apache-2.0</project_license>",
          "<p>Slides makes slide shows.</p>\n    <p>It plays them too.</p>", "<url type=\"bugtracker\">",
          "<url type=\"help\">", "<image>https://example.org/slides/two.png</image>", "<li>New themes</li>",
          "<content_attribute id=\"social-chat\">intense</content_attribute>",
          "<name xml:lang=\"zh_CN\">幻灯片</name>"})
      EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    // The developer given in the request wins. The rpm request leaves it out, so the company from
    // the option set takes its place.
    EXPECT_NE(xml.find(format == PackageFormat::kDeb ? "<developer_name>Slide Makers</developer_name>"
                                                     : "<developer_name>Slide Works</developer_name>"),
              std::string::npos)
        << xml;
    // The SVG as it is, and pictures up to 512 pixels drawn from it.
    EXPECT_TRUE(fs::exists(root + "/usr/share/icons/hicolor/scalable/apps/run.vela.slides.svg"));
    const std::vector<uint8_t> big =
        test::ReadFileBytes(root + "/usr/share/icons/hicolor/512x512/apps/run.vela.slides.png");
    // The SVG is only 64 by 64, so a 512 pixel picture can only come from drawing the vectors at
    // that size.
    EXPECT_EQ(PngSize(big), std::make_pair(512, 512));
  }
}

// A program that carries the shell's own icon is packaged with a warning that says so.
TEST(BundleDeb, WarnsOfTheShellsDefaultIcon) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  test::TempDir dir;
  // A shell whose main icon the program keeps: the program is packed without an icon of its own.
  const std::string program = MakeProgram(dir, "Plain", R"({"EX_SoftName": "Plain"})");
  pack::BundleRequest request;
  request.programPath = program;
  // Program and template are one file here, so the two icons compared are certain to be the same.
  request.templatePath = program;  // its icon is the "shell's" here
  request.outputFolder = dir / "out";
  request.maintainer = "A B <a@example.org>";
  std::ostringstream log;
  Result<std::string> built = pack::Bundle(request, log);
  ASSERT_TRUE(built) << built.error();
  EXPECT_NE(log.str().find("warning: the program carries the shell's default icon"), std::string::npos) << log.str();
  request.templatePath = VELA_SOURCE_DIR "/README.md";  // a shell without that icon
  // A log of its own, as the first one already holds the warning searched for.
  std::ostringstream quiet;
  ASSERT_TRUE(pack::Bundle(request, quiet));
  EXPECT_EQ(quiet.str().find("default icon"), std::string::npos) << quiet.str();
}

// An interruption (what the command line's signal handlers call) ends the run with an error
// that names the signal, and leaves neither scratch folder nor output.
TEST(BundleDeb, InterruptedRunLeavesNothing) {
  if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg missing";
  test::TempDir dir;
  const std::string program = MakeProgram(dir, "Prog", R"({"EX_SoftName": "Prog"})");
  // The run's scratch folder is made below TMPDIR. With a private folder there, anything left
  // behind can be seen.
  fs::create_directories(dir / "tmp");
  const char* before = getenv("TMPDIR");
  // Copied before setenv, which may make the pointer from getenv invalid. A variable that was not
  // set is remembered as an empty text.
  const std::string saved = before ? before : "";
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  pack::BundleRequest request;
  request.programPath = program;
  request.outputFolder = dir / "out";
  request.maintainer = "A B <a@example.org>";
  // Called before the run, so the interruption is already noted when Bundle starts, and Bundle
  // must not clear it on its own.
  pack::InterruptBundle(SIGTERM);
  std::ostringstream log;
  Result<std::string> built = pack::Bundle(request, log);
  // The signal can still be read after the run has ended; it stays until the reset.
  EXPECT_EQ(pack::BundleInterruption(), SIGTERM);
  // The state belongs to the process and not to one run. It is cleared before the assertion below
  // can leave the test, or later tests would be interrupted too.
  pack::ResetBundleInterruption();
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("interrupted by SIGTERM"), std::string::npos) << built.error();
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // The output folder is not even created, so an interrupted run changes nothing the user can see.
  EXPECT_FALSE(fs::exists(dir / "out"));
  // After the reset, a run goes through, and leaves no scratch folder either.
  Result<std::string> again = pack::Bundle(request, log);
  // The environment is restored before the assertions, which may leave the test early.
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace vela

namespace vela {
namespace {

// The files and links below `root`, as sorted absolute paths; `skip` prefixes left out.
std::string TreeListing(const std::string& root, const std::vector<std::string>& skip) {
  // Lets two trees be compared as one text. Folders are left out, because packages may differ in
  // which folders they own, but a link to a folder counts as an entry.
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !it->is_symlink()) continue;
    const std::string path = "/" + it->path().lexically_relative(root).string();
    // Prefixes are compared as plain text, without regard for where a folder name ends.
    if (std::none_of(skip.begin(), skip.end(), [&](const std::string& s) { return path.rfind(s, 0) == 0; }))
      paths.push_back(path);
  }
  // The iterator gives no fixed order, so the listing is sorted to be comparable.
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& p : paths) out += p + "\n";
  return out;
}

TEST(BundleRpm, RequiresTheLibrariesAndLaysOutFilesAsTheDebDoes) {
  if (!Have("rpmbuild") || !Have("dpkg-shlibdeps")) GTEST_SKIP() << "rpm or dpkg-dev missing";
  test::TempDir dir;
  const std::string program = MakeProgram(dir, "Rpm Demo", R"({"EX_SoftName": "Rpm Demo", "EX_Create_Update": true})");
  const std::string shell = VELA_BINARY_DIR "/src/window/Vela_Run-template";
  struct Row {
    bool router;
    const char* name;
    const char* requirement;
  } rows[] = {{false, "rpm-demo", "libc.so.6()"}, {true, "vela-http-router", "libc.so.6()"}};
  // Each row is built once as a deb and once as an rpm from the same request, so differences
  // between the two come from the formats alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.router && !fs::exists(shell)) continue;  // the shell is built with the GUI only
    pack::BundleRequest request;
    request.router = row.router;
    // The router's package wraps no program, so the path stays empty.
    request.programPath = row.router ? "" : program;
    request.templatePath = shell;
    request.maintainer = "A B <a@example.org>";
    request.outputFolder = dir / "out";
    std::ostringstream log;
    request.format = PackageFormat::kDeb;
    Result<std::string> deb = pack::Bundle(request, log);
    ASSERT_TRUE(deb) << deb.error();
    request.format = PackageFormat::kRpm;
    Result<std::string> rpm = pack::Bundle(request, log);
    ASSERT_TRUE(rpm) << rpm.error() << log.str();
    EXPECT_EQ(fs::path(*rpm).filename().string().rfind(std::string(row.name) + "-", 0), 0u) << *rpm;
    const std::string q = test::ShellQuote(*rpm);
    // rpm's database in the test's folder, never the user's.
    const std::string db = " --define " + test::ShellQuote("_dbpath " + (dir / "rpmdb")) + " ";
    const std::string required = test::ShellOutput("rpm" + db + "-qp --requires " + q);
    // rpm asks for libraries by file name, not by package. The requirement in the table is only
    // its beginning, as a mark for 64 bit may follow.
    EXPECT_NE(required.find(row.requirement), std::string::npos) << required;
    if (!row.router) {
      // The program asks for a version of the protocol and the router offers it. Both sides must
      // use the same name and number, or the packages could not be installed together.
      EXPECT_NE(required.find("vela-http-router-protocol >= 1"), std::string::npos) << required;
    } else {
      const std::string provided = test::ShellOutput("rpm" + db + "-qp --provides " + q);
      EXPECT_NE(provided.find("vela-http-router-protocol = 1"), std::string::npos) << provided;
      EXPECT_NE(test::ShellOutput("dpkg-deb -f " + test::ShellQuote(*deb) + " Provides")
                    .find("vela-http-router-protocol (= 1)"),
                std::string::npos);
    }

    // Installed into a temporary root (no scripts, no dependency check): the deb's files.
    const std::string rpmRoot = dir / (std::string("rpmroot-") + row.name);
    const std::string debRoot = dir / (std::string("debroot-") + row.name);
    fs::create_directories(rpmRoot);
    ASSERT_EQ(test::Shell("rpm --root " + test::ShellQuote(rpmRoot) + " --initdb && rpm --root " +
                          test::ShellQuote(rpmRoot) + " -i --nodeps --noscripts " + q),
              0);
    ASSERT_EQ(test::Shell("dpkg-deb -x " + test::ShellQuote(*deb) + " " + test::ShellQuote(debRoot)), 0);
    // The skipped folders are where rpm may keep its database, which installing creates and the
    // package does not contain.
    std::string rpmFiles = TreeListing(rpmRoot, {"/var/lib/rpm", "/usr/lib/sysimage", "/root/.rpmdb"});
    std::string debFiles = TreeListing(debRoot, {});
    // The unit folder is each family's own.
    for (std::string* listing : {&rpmFiles, &debFiles}) {
      // The longer path is replaced first, since the shorter one is part of it: done the other way
      // round, "/usr/lib/systemd/system/" would become "/usr@units/". The 24 and 20 are the
      // lengths of the two texts and must change with them.
      size_t at;
      while ((at = listing->find("/usr/lib/systemd/system/")) != std::string::npos) listing->replace(at, 24, "@units/");
      while ((at = listing->find("/lib/systemd/system/")) != std::string::npos) listing->replace(at, 20, "@units/");
    }
    EXPECT_EQ(rpmFiles, debFiles);
    // The router carries no option set, so only the program is inspected. The rpm must have its
    // updates turned off just like the deb.
    if (!row.router) {
      std::ostringstream shown;
      ASSERT_TRUE(pack::Inspect(rpmRoot + "/usr/lib/rpm-demo/Rpm Demo", shown));
      EXPECT_NE(shown.str().find("\"EX_Create_Update\": false"), std::string::npos);
    }
  }
}

// The same inputs and SOURCE_DATE_EPOCH give the same bytes, in both formats.
TEST(BundleReproducible, SameInputsGiveTheSameBytes) {
  if (!Have("dpkg-shlibdeps") || !Have("dpkg-deb")) GTEST_SKIP() << "dpkg-dev missing";
  test::TempDir dir;
  const std::string program = MakeProgram(dir, "Same", R"({"EX_SoftName": "Same"})");
  const char* before = getenv("SOURCE_DATE_EPOCH");
  // Copied before setenv may invalidate the pointer; an unset variable is kept as an empty text.
  const std::string saved = before ? before : "";
  // A fixed time in seconds since 1970 that build tools use in place of the current one, by a
  // convention both packaging systems know.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  std::vector<PackageFormat> formats = {PackageFormat::kDeb};
  if (Have("rpmbuild")) formats.push_back(PackageFormat::kRpm);
  for (PackageFormat format : formats) {
    SCOPED_TRACE(format == PackageFormat::kDeb ? "deb" : "rpm");
    std::vector<std::vector<uint8_t>> built;
    for (const char* out : {"first", "second"}) {
      // A second apart at least, so that any time of the build would show.
      if (!built.empty()) test::Shell("sleep 1.1");
      pack::BundleRequest request;
      request.programPath = program;
      request.format = format;
      // Separate output folders keep the second package from replacing the first, and also show
      // that the folder's name does not get into the file.
      request.outputFolder = dir / out;
      request.maintainer = "A B <a@example.org>";
      std::ostringstream log;
      Result<std::string> path = pack::Bundle(request, log);
      ASSERT_TRUE(path) << path.error() << log.str();
      built.push_back(test::ReadFileBytes(*path));
    }
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not the bytes of both
    // packages.
    EXPECT_TRUE(built[0] == built[1]) << "the two packages differ";
  }
  if (saved.empty())
    unsetenv("SOURCE_DATE_EPOCH");
  else
    setenv("SOURCE_DATE_EPOCH", saved.c_str(), 1);
}

}  // namespace
}  // namespace vela
