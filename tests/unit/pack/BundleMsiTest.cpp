// The Windows installer's texts: versions Windows Installer compares, GUIDs derived from the
// application id, the input's PE check, file names, and the WiX source with hostile texts (read
// back from a real MSI built by wixl where it is installed).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "TestUtil.h"
#include "pack/Bundle.h"
#include "pack/BundleMsi.h"

namespace vela {
namespace {

using pack::MsiPackage;

// True if the shell finds the tool. The name goes into the command unquoted, so pass plain words
// only.
bool Have(const char* tool) { return test::Shell(std::string("command -v ") + tool + " >/dev/null") == 0; }

TEST(BundleMsi, VersionsAreMappedOrRefused) {
  struct Row {
    const char* version;
    const char* msi;  // nullptr: refused
  } rows[] = {
      {"1.2.3", "1.2.3"},
      {"1.2", "1.2.0"},
      {"7", "7.0.0"},
      {"1.2.3.0", "1.2.3"},
      {"255.255.65535", "255.255.65535"},
      {"0.0.1", "0.0.1"},
      {"01.2.3", "1.2.3"},
      {"1.2.3.4", nullptr},
      {"256.0.0", nullptr},
      {"1.256.0", nullptr},
      {"1.2.65536", nullptr},
      {"1.0-beta", nullptr},
      {"1.0~beta", nullptr},
      {"1.0+git5", nullptr},
      {"1..2", nullptr},
      {"1.2.", nullptr},
      {"", nullptr},
      {"1.2.3.0.0", nullptr},
      {"9999999999", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    Result<std::string> v = pack::MsiVersion(row.version);
    // A null msi marks a row that must be refused.
    if (row.msi) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, row.msi);
    } else {
      ASSERT_FALSE(v) << *v;
      // One message for every refusal, naming the version and what is taken.
      EXPECT_NE(v.error().find(std::string("version ") + row.version + " cannot be a Windows installer version"),
                std::string::npos)
          << v.error();
      EXPECT_NE(v.error().find("a.b.c"), std::string::npos) << v.error();
    }
  }
}

TEST(BundleMsi, GuidsAreStablePerApplicationAndRole) {
  const std::string upgrade = pack::NamedGuid("org.example.Shop", "UpgradeCode");
  // The same id and role must give the same GUID on each call, so neither time nor chance may
  // enter it.
  EXPECT_EQ(upgrade, pack::NamedGuid("org.example.Shop", "UpgradeCode"));
  // Registry form of a name-based (version 5, RFC 4122 variant) UUID.
  EXPECT_TRUE(std::regex_match(
      upgrade, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << upgrade;
  // Changing either the id or the role alone must change the GUID.
  EXPECT_NE(upgrade, pack::NamedGuid("org.example.Shop2", "UpgradeCode"));
  EXPECT_NE(upgrade, pack::NamedGuid("org.example.Shop", "Program"));
  // The id and the role cannot run into each other.
  EXPECT_NE(pack::NamedGuid("a.b", "cd"), pack::NamedGuid("a.bc", "d"));
  // Pinned: a change would make every later package a stranger to the installed ones.
  EXPECT_EQ(upgrade, "{9729514F-5643-51BC-8D7C-33922B3848D9}");
}

// The first bytes of a PE file for `machine`.
std::vector<uint8_t> PeHead(uint16_t machine, bool withPe = true) {
  // A DOS header holds the offset of the PE header at 0x3c, here 0x80. The signature stands there,
  // and the machine follows it at 0x84, low byte first: 0x8664 is stored as 64 86.
  std::vector<uint8_t> head(0x100, 0);
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3c] = 0x80;
  // Without the signature the machine number is still written, so a refusal can only come from the
  // missing "PE".
  if (withPe) {
    head[0x80] = 'P';
    head[0x81] = 'E';
  }
  head[0x84] = static_cast<uint8_t>(machine & 0xff);
  head[0x85] = static_cast<uint8_t>(machine >> 8);
  return head;
}

TEST(BundleMsi, OnlyX8664WindowsProgramsAreTaken) {
  // Split after 7f because the E of "ELF" is a hex digit and would be taken into the escape.
  const std::string elf =
      "\x7f"
      "ELF\x02\x01\x01";
  struct Row {
    const char* what;
    std::vector<uint8_t> head;
    const char* error;  // nullptr: taken
  } rows[] = {
      {"x86-64 PE", PeHead(0x8664), nullptr},
      {"i386 PE", PeHead(0x014c), "not for x86-64 (machine 0x014c)"},
      {"MZ without PE", PeHead(0x8664, false), "an MZ header without a PE header"},
      {"ELF", std::vector<uint8_t>(elf.begin(), elf.end()), "Linux (ELF) program"},
      {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, "no MZ header"},
      {"empty", {}, "no MZ header"},
  };
  // A PE header offset beyond the bytes read.
  std::vector<uint8_t> farOff = PeHead(0x8664);
  // The offset becomes 0x7f80 while the head has only 0x100 bytes. The check has to notice that
  // before it looks for the signature there.
  farOff[0x3d] = 0x7f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Status s = pack::CheckWindowsProgram(row.head);
    if (!row.error) {
      EXPECT_TRUE(s) << s.error();
    } else {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().find(row.error), std::string::npos) << s.error();
    }
  }
  Status s = pack::CheckWindowsProgram(farOff);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("without a PE header"), std::string::npos) << s.error();
}

// Besides the characters Windows forbids, a dot or space at the end and the device names are
// refused. Device names count in either case and with an extension, as in "nul.exe", but only as a
// whole: "console.exe" merely starts with "con" and passes.
TEST(BundleMsi, WindowsFileNames) {
  struct Row {
    const char* name;
    bool ok;
  } rows[] = {
      {"Shop.exe", true},  {"Shop & Co.exe", true}, {"shop", true},    {"a:b.exe", false},  {"a\\b.exe", false},
      {"a/b.exe", false},  {"a?.exe", false},       {"a*.exe", false}, {"a\"b.exe", false}, {"a<b>.exe", false},
      {"a|b.exe", false},  {"shop.", false},        {"shop ", false},  {"CON", false},      {"nul.exe", false},
      {"com1.exe", false}, {"console.exe", true},   {"", false},       {"a\tb.exe", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<bool>(pack::CheckWindowsFileName("the name", row.name)), row.ok);
  }
  // A Windows file name has at most 255 characters, so 256 is the first length that is too long.
  EXPECT_FALSE(pack::CheckWindowsFileName("the name", std::string(256, 'a')));
}

// A package whose texts are allowed but awkward: XML's own characters, the ends of a CDATA section
// and of a comment, an installer property in brackets and a WiX localization reference. Tests that
// need a refusal change one text of it.
MsiPackage HostilePackage() {
  MsiPackage p;
  p.name = "shop";
  p.id = "org.example.Shop";
  p.programFileName = "Shop & <Co>.exe";
  p.displayName = "Shop & \"Co\" <b>'s [INSTALLDIR] ]]> --> !(loc.X)";
  p.manufacturer = "Ann & Bob <ann@example.org>";
  p.summary = "Sells <things> & \"more\"";
  p.homepage = "https://example.org/shop?a=1&b=2";
  p.version = "1.2.3";
  return p;
}

TEST(BundleMsi, WixSourceEscapesEveryTextAndNamesStableIds) {
  const MsiPackage p = HostilePackage();
  // These texts are unusual but permitted, so they have to be escaped and not refused.
  ASSERT_TRUE(pack::CheckMsiTexts(p));
  const std::string wxs = pack::WixSourceText(p);
  // The fragments are compared literally, attribute order included. The display name occurs in two
  // forms: as a plain attribute it keeps [INSTALLDIR], while in the upgrade message, a formatted
  // text, each bracket is wrapped, "[" becoming "[\[]", so that the installer shows it and fills
  // in nothing.
  for (const char* expected : {
           "Name=\"Shop &amp; &quot;Co&quot; &lt;b&gt;&#39;s [INSTALLDIR] ]]&gt; --&gt; !(loc.X)\"",
           "Manufacturer=\"Ann &amp; Bob &lt;ann@example.org&gt;\"",
           "Description=\"Sells &lt;things&gt; &amp; &quot;more&quot;\"",
           "Value=\"https://example.org/shop?a=1&amp;b=2\"",
           "Name=\"Shop &amp; &lt;Co&gt;.exe\" Source=\"program.exe\"",
           "Target=\"[INSTALLDIR]Shop &amp; &lt;Co&gt;.exe\"",
           // A formatted text: the brackets are literal, no property is put in.
           "A newer version of Shop &amp; &quot;Co&quot; &lt;b&gt;&#39;s [\\[]INSTALLDIR[\\]] [\\]][\\]]&gt;",
           "InstallScope=\"perUser\"",
           "<Directory Id=\"LocalAppDataFolder\">",
           "<Directory Id=\"UserProgramsFolder\" Name=\"Programs\">",
           "<Directory Id=\"INSTALLDIR\" Name=\"shop\">",
           "<Directory Id=\"ProgramMenuFolder\">",
           "<MajorUpgrade ",
           "Version=\"1.2.3\"",
           "<Property Id=\"ARPPRODUCTICON\" Value=\"ProgramIcon.exe\"/>",
           "Icon=\"ProgramIcon.exe\"",
           "Root=\"HKCU\" Key=\"Software\\org.example.Shop\"",
       }) {
    EXPECT_NE(wxs.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << wxs;
  }
  // The GUIDs depend on the id and the role, not on the version, so a later package of the same
  // program is recognised as its upgrade.
  EXPECT_NE(wxs.find("UpgradeCode=\"" + pack::NamedGuid(p.id, "UpgradeCode") + "\""), std::string::npos) << wxs;
  EXPECT_NE(wxs.find("Guid=\"" + pack::NamedGuid(p.id, "Program") + "\""), std::string::npos) << wxs;
  EXPECT_NE(wxs.find("Guid=\"" + pack::NamedGuid(p.id, "StartMenuShortcut") + "\""), std::string::npos) << wxs;
  // A new product code for every package: what a major upgrade needs.
  EXPECT_NE(wxs.find("<Product Id=\"*\""), std::string::npos) << wxs;
  // Nothing but the escaped forms: every '&' starts an entity, no '<' or '"' stray in a value.
  EXPECT_EQ(wxs.find("Shop & "), std::string::npos);
  EXPECT_EQ(wxs.find("<b>"), std::string::npos);
  // A second call must give the same text, which rules out times and random ids in the source.
  EXPECT_EQ(wxs, pack::WixSourceText(p)) << "the source is not the same for the same package";
}

// wixl's preprocessor replaces "$(...)", so that sequence is refused, as is "$$". A lone "$" or
// one with a space before the bracket means nothing to it and passes. Control characters such as
// tab and bell are refused too.
TEST(BundleMsi, TextsWixlWouldExpandAreRefused) {
  struct Row {
    const char* summary;
    bool ok;
  } rows[] = {
      {"costs $5", true},  {"$", true},         {"a $ (b)", true},    {"home $(env.HOME)", false},
      {"$(var.X)", false}, {"$$ twice", false}, {"tab\there", false}, {"bell\a", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.summary);
    // A fresh package for each row, so that only the summary can be the reason for a refusal.
    MsiPackage p = HostilePackage();
    p.summary = row.summary;
    Status s = pack::CheckMsiTexts(p);
    EXPECT_EQ(static_cast<bool>(s), row.ok) << (s ? "" : s.error());
    // The error must name the option to change.
    if (!s) {
      EXPECT_NE(s.error().find("--summary"), std::string::npos) << s.error();
    }
  }
  MsiPackage p = HostilePackage();
  p.displayName = "Shop $(env.HOME)";
  Status s = pack::CheckMsiTexts(p);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("the program's name may not hold '$('"), std::string::npos) << s.error();
}

// The texts as they are in an MSI that wixl built from the source, read back with msiinfo.
TEST(BundleMsi, WixlKeepsTheTextsAsTheyWere) {
  if (!Have("wixl") || !Have("msiinfo")) GTEST_SKIP() << "wixl or msitools missing";
  test::TempDir dir;
  const MsiPackage p = HostilePackage();
  test::WriteFileText(dir / "program.wxs", pack::WixSourceText(p));
  // A bare header is enough for the program, since it is only stored in the package and never run.
  const std::vector<uint8_t> head = PeHead(0x8664);
  test::WriteFileBytes(dir / pack::kMsiProgramSource, head.data(), head.size());
  // The source refers to the program by a relative name, so wixl runs inside the folder. Its
  // messages go to a file that is printed only if the build fails.
  ASSERT_EQ(test::Shell("cd " + test::ShellQuote(dir.path()) + " && wixl -a x64 -o out.msi program.wxs 2>wixl.log"), 0)
      << test::ShellOutput("cat " + test::ShellQuote(dir / "wixl.log"));
  const std::string msi = test::ShellQuote(dir / "out.msi");
  // msiinfo ends its rows with CR LF.
  const std::string properties = test::ShellOutput("msiinfo export " + msi + " Property | tr -d '\\r'");
  // An exported table has tab-separated columns. The name must be back in its plain form, with
  // neither entities nor wrapped brackets left.
  EXPECT_NE(properties.find("ProductName\t" + p.displayName + "\n"), std::string::npos) << properties;
  EXPECT_NE(properties.find("Manufacturer\t" + p.manufacturer + "\n"), std::string::npos) << properties;
  EXPECT_NE(properties.find("ARPURLINFOABOUT\t" + p.homepage + "\n"), std::string::npos) << properties;
  EXPECT_NE(properties.find("UpgradeCode\t" + pack::NamedGuid(p.id, "UpgradeCode")), std::string::npos) << properties;
  EXPECT_NE(properties.find("ProductVersion\t1.2.3\n"), std::string::npos) << properties;
  // The file name column may hold a short and a long name joined by "|", so the long name is
  // searched for and not compared with the whole field.
  const std::string files = test::ShellOutput("msiinfo export " + msi + " File");
  EXPECT_NE(files.find("Shop & <Co>.exe"), std::string::npos) << files;
  const std::string shortcuts = test::ShellOutput("msiinfo export " + msi + " Shortcut");
  EXPECT_NE(shortcuts.find(p.displayName), std::string::npos) << shortcuts;
  // Per user: the summary's word count says no elevation is needed (bit 8).
  const std::string summary = test::ShellOutput("msiinfo suminfo " + msi);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(Source: (\d+))"))) << summary;
  // A word count of 10, for example, is 8 + 2 and passes, while 2 alone gives 0 and fails.
  EXPECT_NE(std::stoi(m[1]) & 8, 0) << summary;
}

}  // namespace
}  // namespace vela
