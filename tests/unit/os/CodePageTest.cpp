// Code page conversion, the same cases on every system.
#include <gtest/gtest.h>

#include "os/CodePage.h"

namespace vela::os {
namespace {

// Both directions are checked byte by byte: 中 is E4 B8 AD in UTF-8 and D6 D0 in CP936, é is C3 A9
// in UTF-8 and E9 in CP1252.
TEST(ConvertCodePage, ConvertsBetweenNamedCodePages) {
  const struct {
    const char* from;
    const char* to;
    std::string in;
    std::string out;
  } cases[] = {
      {"UTF-8", "CP936", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文
      {"CP936", "UTF-8", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"GBK", "UTF-8", "\xD6\xD0", "\xE4\xB8\xAD"},
      {"CP1252", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
      {"UTF-8", "CP1252", "caf\xC3\xA9", "caf\xE9"},
      {"utf-8", "utf8", "plain", "plain"},
      {"UTF-8", "CP936", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertCodePage(c.in, c.from, c.to, "?"), c.out) << c.from << " -> " << c.to << ": " << c.in;
}

// The literal is split before "b" because a hex escape takes in each hex digit after it.
TEST(ConvertCodePage, SubstitutesWhatTheTargetLacks) {
  // "中" has no character in the Western code page.
  EXPECT_EQ(ConvertCodePage("a\xE4\xB8\xAD"
                            "b",
                            "UTF-8", "CP1252", "?"),
            "a?b");
}

TEST(ConvertCodePage, LeavesTextOfAnUnknownCodePageAsItIs) {
  // FF never occurs in valid UTF-8, so getting it back shows that nothing was converted or
  // replaced.
  EXPECT_EQ(ConvertCodePage("abc\xFF", "NO-SUCH-CODE-PAGE", "UTF-8", "?"), "abc\xFF");
}

}  // namespace
}  // namespace vela::os
