#include <gtest/gtest.h>

#include "support/TextHash.h"

namespace vela {
namespace {

TEST(TextHashHex, KnownValues) {
  const struct {
    const char* text;
    const char* hash;
  } cases[] = {
      {"abc", "FC0815E0"},
      {"", "DEADBEEF"},
      {"C:\\Apps\\Demo\\", "E4F45AB7"},
      {"Demo.exe", "C30F84DB"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextHashHex(c.text), c.hash) << "text: " << c.text;
}

TEST(TextHashHex, HashesUtf16OfNonAsciiText) {
  // "é" is one UTF-16 code unit (E9 00), so it must differ from the two UTF-8 bytes.
  EXPECT_NE(TextHashHex("\xC3\xA9"), TextHashHex("\xC3\x83\xC2\xA9"));
  EXPECT_EQ(TextHashHex("\xC3\xA9").size(), 8u);
}

}  // namespace
}  // namespace vela
