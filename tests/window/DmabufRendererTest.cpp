// When the shell switches off the engine's DMA-BUF renderer.
#include <gtest/gtest.h>

#include "platform/gtk/DmabufRenderer.h"

namespace vela::gtk {
namespace {

// The rows fill DmabufSituation by position, so reordering its members would change their meaning
// without an error. Going by the row names, one flag or version 2.40 is enough for false, while
// 3.0 counts as newer than 2.42 despite its smaller minor number.
TEST(DmabufRendererTest, OnlyNvidiaOnX11WithARendererAndNoChoiceOfTheUser) {
  struct Row {
    const char* name;
    DmabufSituation situation;
    bool disable;
  } rows[] = {
      {"nvidia, x11, 2.42", {false, true, true, 2, 42}, true},
      {"nvidia, x11, 3.0", {false, true, true, 3, 0}, true},
      {"the user chose", {true, true, true, 2, 50}, false},
      {"no nvidia driver", {false, true, false, 2, 50}, false},
      {"not x11", {false, false, true, 2, 50}, false},
      {"engine without the renderer", {false, true, true, 2, 40}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ShouldDisableDmabufRenderer(row.situation), row.disable);
  }
}

}  // namespace
}  // namespace vela::gtk
