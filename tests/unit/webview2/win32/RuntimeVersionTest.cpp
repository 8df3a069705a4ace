// The runtime version check the browser view makes before it creates an environment.
#include <gtest/gtest.h>

#include "webview2/RuntimeVersion.h"

namespace vela::webview2 {
namespace {

// The parser must report failure as an empty optional, not as zeros, because 0 is a legal part, as
// in 111.0.1661.44.
TEST(RuntimeVersion, ReadsFourNumbersAndIgnoresTheChannel) {
  struct Case {
    const char* text;
    std::optional<RuntimeVersion> expected;
  };
  // Exactly four dot-separated numbers are accepted, none of them empty, and a channel name may
  // follow only after a space: "120.0.2210.91 beta" parses while "111.0.1661.44x" does not.
  // 99999999999 does not fit in 32 bits and has to be refused, not wrapped.
  const Case cases[] = {
      {"111.0.1661.44", RuntimeVersion{111, 0, 1661, 44}},
      {"120.0.2210.91 beta", RuntimeVersion{120, 0, 2210, 91}},
      {"131.0.2903.40 canary", RuntimeVersion{131, 0, 2903, 40}},
      {"", std::nullopt},
      {"111.0.1661", std::nullopt},
      {"111.0.1661.44.1", std::nullopt},
      {"111.0.1661.", std::nullopt},
      {".0.1661.44", std::nullopt},
      {"111..1661.44", std::nullopt},
      {"111.0.1661.44x", std::nullopt},
      {"-1.0.1661.44", std::nullopt},
      {"99999999999.0.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRuntimeVersion(c.text), c.expected);
  }
}

TEST(RuntimeVersion, OlderThanTheMinimumOrUnreadableIsTooOld) {
  struct Case {
    const char* text;
    bool tooOld;
  };
  const Case cases[] = {
      {"111.0.1661.44", false},  // the minimum itself
      {"111.0.1661.45", false},     {"111.0.1662.0", false},
      {"111.1.0.0", false},         {"112.0.0.0", false},
      {"120.0.2210.91 dev", false}, {"111.0.1661.43", true},
      {"111.0.1587.99", true},      {"110.0.9999.99", true},
      {"86.0.622.38", true},        {"", true},
      {"not a version", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsRuntimeTooOld(c.text), c.tooOld);
  }
}

}  // namespace
}  // namespace vela::webview2
