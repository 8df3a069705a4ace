#include <gtest/gtest.h>

#include "support/ApplicationId.h"

namespace vela {
namespace {

TEST(ApplicationIdTest, DerivesOneValidIdPerProgramFileName) {
  struct Case {
    std::string_view fileName;
    std::string_view id;
  };
  const Case cases[] = {
      {"Demo", "run.vela.Demo"}, {"My App-2.bin", "run.vela.My_App_2_bin"}, {"2048", "run.vela._2048"},
      {"", "run.vela.App"},      {"\xE6\xBC\xA2", "run.vela.___"},  // one non-ASCII character, three bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(ApplicationIdFor(c.fileName), c.id);
  }
  EXPECT_EQ(ApplicationIdElement(std::string(300, 'a')).size(), 200u);
}

}  // namespace
}  // namespace vela
