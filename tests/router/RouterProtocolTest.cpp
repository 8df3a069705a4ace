// The protocol lines of the router, as both sides write and read them.
#include <gtest/gtest.h>

#include <string>

#include "router/RouterProtocol.h"

namespace vela::router {
namespace {

// Checks the text lines the two sides of the router exchange, first by writing them and reading
// them back, then by giving the parsers malformed input. Writers end a line with a newline, while
// parsers take it without one, so the round trips cut the last character first. Parsers report a
// line that is not theirs as an empty optional.
TEST(RouterProtocolTest, LinesReadBackAsWritten) {
  EXPECT_EQ(GreetingLine(), "VELA-ROUTER 1\n");
  EXPECT_EQ(RegisterLine("2025113014305207742"), "REGISTER 2025113014305207742\n");
  EXPECT_EQ(OkLine(), "OK\n");
  EXPECT_EQ(RefusedLine(Refusal::kInUse), "REFUSED IN-USE\n");
  for (Refusal why : {Refusal::kInUse, Refusal::kInvalid, Refusal::kLimit}) {
    std::string line = RefusedLine(why);
    SCOPED_TRACE(line);
    EXPECT_EQ(ParseRefused(line.substr(0, line.size() - 1)), why);
  }
  // A version other than the default 1 shows that the number is really written and read.
  std::string greeting = GreetingLine(7);
  EXPECT_EQ(ParseGreeting(greeting.substr(0, greeting.size() - 1)), 7);
}

TEST(RouterProtocolTest, ParsersRefuseWhatIsNotTheirLine) {
  // Both parsers get every line, so a valid greeting must also fail as a registration and the
  // reverse. Segments may have 32 digits but not 33, and 99999999999 does not fit an int.
  struct Case {
    std::string line;
    std::optional<int> greeting;
    std::optional<std::string> segment;
  } cases[] = {
      {"VELA-ROUTER 1", 1, std::nullopt},
      {"VELA-ROUTER 12", 12, std::nullopt},
      {"VELA-ROUTER", std::nullopt, std::nullopt},
      {"VELA-ROUTER ", std::nullopt, std::nullopt},
      {"VELA-ROUTER 1 ", std::nullopt, std::nullopt},
      {"VELA-ROUTER -1", std::nullopt, std::nullopt},
      {"VELA-ROUTER 99999999999", std::nullopt, std::nullopt},
      {"VELA-ROUTERS 1", std::nullopt, std::nullopt},
      {"REGISTER 12", std::nullopt, "12"},
      {"REGISTER 2025113014305207742", std::nullopt, "2025113014305207742"},
      {"REGISTER " + std::string(32, '9'), std::nullopt, std::string(32, '9')},
      {"REGISTER " + std::string(33, '9'), std::nullopt, std::nullopt},
      {"REGISTER ", std::nullopt, std::nullopt},
      {"REGISTER 12 ", std::nullopt, std::nullopt},
      {"REGISTER 1a", std::nullopt, std::nullopt},
      {"REGISTER ../1", std::nullopt, std::nullopt},
      {"REGISTER  12", std::nullopt, std::nullopt},
      {"register 12", std::nullopt, std::nullopt},
      {std::string("REGISTER 12\0", 12), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(ParseGreeting(c.line), c.greeting);
    EXPECT_EQ(ParseRegister(c.line), c.segment);
  }
  // An unknown or absent reason still counts as a refusal and reads as kInvalid.
  EXPECT_EQ(ParseRefused("REFUSED SOMETHING-NEW"), Refusal::kInvalid);
  EXPECT_EQ(ParseRefused("REFUSED"), Refusal::kInvalid);
  // Empty means no refusal at all; REFUSEDX shows that a matching prefix is not enough.
  EXPECT_EQ(ParseRefused("OK"), std::nullopt);
  EXPECT_EQ(ParseRefused("REFUSEDX"), std::nullopt);
}

}  // namespace
}  // namespace vela::router
