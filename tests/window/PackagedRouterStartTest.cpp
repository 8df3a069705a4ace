// A program whose router comes from the router's package never offers the self-installation:
// with the package installed but its socket not answering, no question, no pkexec, and a
// failure kind whose page asks for no elevation.
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "FormFixture.h"
#include "window/WebServerStart.h"

namespace vela::test {
namespace {

TEST(PackagedRouterStart, NoRightsAsksOnlyWithoutThePackagedRouter) {
  struct Row {
    bool packaged;
    bool asks;
    ServeFailure failure;
  } rows[] = {{false, true, ServeFailure::kNoRights}, {true, false, ServeFailure::kOther}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packaged);
    FakeWebServer server;
    server.ok = false;
    server.failure = ServeFailure::kNoRights;
    FakePlatform platform;
    platform.boxes.answer = platform::MessageResult::kYes;
    platform.launcher.exitCode = 1;
    ElevationContext context{server,
                             platform.boxes,
                             platform.launcher,
                             platform.app,
                             "/usr/lib/demo/Demo",
                             2,
                             {},
                             [&] { return row.packaged; }};
    std::string errmsg;
    ServeFailure failure = ServeFailure::kNone;
    EXPECT_FALSE(StartWebServerOrElevate(context, 80, errmsg, &failure));
    EXPECT_EQ(platform.boxes.shown.size(), row.asks ? 1u : 0u);
    EXPECT_EQ(platform.launcher.ran.size(), row.asks ? 1u : 0u);
    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(errmsg.find("vela-http-router.socket") != std::string::npos, row.packaged) << errmsg;
  }
}

}  // namespace
}  // namespace vela::test
