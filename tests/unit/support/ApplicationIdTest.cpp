// The application id and the default package name made from a program's file name: plain
// ASCII names as they always were, other names folded to ASCII with a hash where characters
// had no ASCII form.
#include <gtest/gtest.h>

#include <set>

#include "support/ApplicationId.h"

namespace vela {
namespace {

TEST(ApplicationIdTest, DerivesOneValidIdPerProgramFileName) {
  struct Case {
    std::string_view fileName;
    std::string_view id;
  };
  const Case cases[] = {
      {"Demo", "run.vela.Demo"},     {"My App-2.bin", "run.vela.My_App_2_bin"},
      {"2048", "run.vela._2048"},    {"", "run.vela.App"},
      {"  __x ", "run.vela.____x_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(ApplicationIdFor(c.fileName), c.id);
  }
  EXPECT_EQ(ApplicationIdElement(std::string(300, 'a')).size(), 200u);
}

// Each row: a file name, its application id and its default package name.
TEST(ApplicationIdTest, FoldsNamesToReadableAsciiAndKeepsThemApart) {
  struct Case {
    std::string_view fileName;
    std::string_view id;
    std::string_view package;
  };
  const Case cases[] = {
      // Plain ASCII: exactly as before.
      {"VelaDemo", "run.vela.VelaDemo", "velademo"},
      {"My Shop.exe", "run.vela.My_Shop_exe", "my-shop"},
      {"C++ Studio", "run.vela.C___Studio", "c++-studio"},
      // Letters with an ASCII form fold to it; no hash is needed.
      {"Mon Appli é", "run.vela.Mon_Appli_e", "mon-appli-e"},
      {"Ünïcode Tool", "run.vela.Unicode_Tool", "unicode-tool"},
      {"Straße.exe", "run.vela.Strasse_exe", "strasse"},
      {"Łódź", "run.vela.Lodz", "lodz"},
      {"ＡＢＣ", "run.vela.ABC", "abc"},                         // fullwidth letters
      {"Café – Slides", "run.vela.Cafe_Slides", "cafe-slides"},  // an en dash
      // Characters without an ASCII form: the readable rest and a hash of the whole name.
      {"幻灯片 演示", "run.vela.App_d9ae9e1f", "app-d9ae9e1f"},
      {"日历 工具箱", "run.vela.App_0e61ce01", "app-0e61ce01"},
      {"Café Slides 幻灯片", "run.vela.Cafe_Slides_83f374be", "cafe-slides-83f374be"},
      {"幻灯片.exe", "run.vela.exe_a7d7a6c4", "app-a7d7a6c4"},
      {"2号", "run.vela._2_3b5be657", "2-3b5be657"},
      {"αβγ Tool", "run.vela.Tool_f68d5154", "tool-f68d5154"},
      {"Bad\xFF"
       "Byte",
       "run.vela.Bad_Byte_7af13b3e", "bad-byte-7af13b3e"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(ApplicationIdFor(c.fileName), c.id);
    EXPECT_EQ(PackageNameFor(c.fileName), c.package);
  }
}

TEST(ApplicationIdTest, NamesWithoutAsciiFormsNeverShareAnId) {
  // Same byte count, same layout, nothing in ASCII but the space: the ids used to be equal.
  const std::string_view names[] = {
      "幻灯片 演示", "日历 工具箱", "日历 工具", "日历", "日历.exe",
  };
  std::set<std::string> ids;
  std::set<std::string> packages;
  for (std::string_view name : names) {
    ids.insert(ApplicationIdFor(name));
    packages.insert(PackageNameFor(name));
  }
  EXPECT_EQ(ids.size(), std::size(names));
  // The hash is of the whole name: 日历 and 日历.exe stay apart after ".exe" is dropped.
  EXPECT_EQ(packages.size(), std::size(names));
}

TEST(ApplicationIdTest, LongNamesKeepTheirHash) {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "éx幻";
  const std::string element = ApplicationIdElement(name);
  EXPECT_LE(element.size(), 200u);
  EXPECT_EQ(element.substr(element.size() - 9), "_" + AsciiNameOf(name).hash);
  const std::string package = PackageNameFor(name);
  EXPECT_LE(package.size(), 100u);
  EXPECT_EQ(package.substr(package.size() - 9), "-" + AsciiNameOf(name).hash);
}

TEST(ApplicationIdTest, AsciiFormIsTheSameEverywhere) {
  const AsciiName plain = AsciiNameOf("Demo 1");
  EXPECT_TRUE(plain.plainAscii);
  EXPECT_EQ(plain.text, "Demo 1");
  EXPECT_EQ(plain.hash, "");
  const AsciiName folded = AsciiNameOf("Æsop ø ﬁ");
  EXPECT_FALSE(folded.plainAscii);
  EXPECT_EQ(folded.text, "AEsop o fi");
  EXPECT_EQ(folded.hash, "");
  const AsciiName chinese = AsciiNameOf("A中B");
  EXPECT_EQ(chinese.text, "A B");
  EXPECT_EQ(chinese.hash.size(), 8u);
  // An overlong encoding of '/' and a lone surrogate are not characters: no ASCII form.
  EXPECT_EQ(AsciiNameOf("\xC0\xAF").text, "  ");
  EXPECT_EQ(AsciiNameOf("\xED\xA0\x80").text, "   ");
}

}  // namespace
}  // namespace vela
