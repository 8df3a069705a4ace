// Which display back ends the toolkit may use, from the session's variables.
#include <gtest/gtest.h>

#include "platform/gtk/DisplayBackend.h"

namespace vela::gtk {
namespace {

// Each row passes the two variables to AllowedDisplayBackends and compares the list that comes
// back. A non-empty first argument gives null, even when no Wayland display is named. Otherwise a
// non-empty Wayland display gives "wayland,x11", and a null or empty one gives "x11".
TEST(DisplayBackendTest, WaylandSessionsGetWaylandOnlyDisplayGetsX11TheUsersChoiceWins) {
  struct Row {
    const char* name;
    const char* gdkBackend;
    const char* waylandDisplay;
    const char* allowed;  // null: left to GDK_BACKEND
  } rows[] = {
      {"wayland session", nullptr, "wayland-0", "wayland,x11"},
      {"x11 session", nullptr, nullptr, "x11"},
      {"empty wayland variable", nullptr, "", "x11"},
      {"user asks for x11 in a wayland session", "x11", "wayland-0", nullptr},
      {"user asks for wayland", "wayland", nullptr, nullptr},
      {"empty GDK_BACKEND is no choice", "", "wayland-1", "wayland,x11"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* allowed = AllowedDisplayBackends(row.gdkBackend, row.waylandDisplay);
    if (!row.allowed) {
      EXPECT_EQ(allowed, nullptr);
    } else {
      ASSERT_NE(allowed, nullptr);
      // EXPECT_STREQ compares the text; EXPECT_EQ on two const char pointers would compare
      // addresses.
      EXPECT_STREQ(allowed, row.allowed);
    }
  }
}

}  // namespace
}  // namespace vela::gtk
