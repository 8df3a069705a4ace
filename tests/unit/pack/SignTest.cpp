// What "vela-pack sign" takes: a Windows program (PE for x86-64) or an MSI, told apart by their
// first bytes; the signatures themselves are checked end to end (e2e/sign_authenticode.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/Sign.h"

namespace vela {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t size) {
  std::vector<uint8_t> b(size, 0);
  size_t i = 0;
  for (int v : values) b[i++] = static_cast<uint8_t>(v);
  return b;
}

TEST(Sign, TakesWindowsProgramsAndMsisOnly) {
  std::vector<uint8_t> pe = Bytes({'M', 'Z'}, 0x100);
  pe[0x3c] = 0x80;
  pe[0x80] = 'P';
  pe[0x81] = 'E';
  pe[0x84] = 0x64;
  pe[0x85] = 0x86;
  struct Row {
    const char* what;
    std::vector<uint8_t> head;
    const char* kind;  // nullptr: refused with `error`
    const char* error;
  } rows[] = {
      {"PE", pe, "PE", nullptr},
      {"MSI", Bytes({0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1}, 512), "MSI", nullptr},
      {"ELF", Bytes({0x7f, 'E', 'L', 'F', 2, 1, 1}, 64), nullptr, "Linux (ELF) program"},
      {"text", Bytes({'h', 'i'}, 2), nullptr, "not a Windows program"},
      {"MZ alone", Bytes({'M', 'Z'}, 0x100), nullptr, "without a PE header"},
      {"half an MSI magic", Bytes({0xd0, 0xcf, 0x11, 0xe0}, 4), nullptr, "not a Windows program"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result<std::string> kind = pack::SignableKind(row.head);
    if (row.kind) {
      ASSERT_TRUE(kind) << kind.error();
      EXPECT_EQ(*kind, row.kind);
    } else {
      ASSERT_FALSE(kind) << *kind;
      EXPECT_NE(kind.error().find(row.error), std::string::npos) << kind.error();
      EXPECT_NE(kind.error().find("sign takes a Windows program (.exe) or an MSI"), std::string::npos) << kind.error();
    }
  }
}

}  // namespace
}  // namespace vela
