// The single-instance block on Windows: a named file mapping of the session, 8 bytes,
// holding the registered instance's window handle. The first start registers, a second
// one (another opener of the same name) restores the first, and the block is the mapping
// of that name that any opener finds.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "os/Identity.h"
#include "os/SharedMemory.h"
#include "os/win32/Wide.h"
#include "startup/InstanceBlock.h"

namespace vela {
namespace {

TEST(WindowsInstanceBlock, FirstRegistersAndSecondRestoresTheFirst) {
  const std::string name = "Vela_Run_test_" + std::to_string(os::ProcessId());
  std::set<uint64_t> live;
  std::vector<uint64_t> restored;
  InstancePeer peer{[&](uint64_t h) { return live.count(h) > 0; }, [&](uint64_t h) { restored.push_back(h); }};

  InstanceBlock first = InstanceBlock::Open(name);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(first.StoredHandle(), 0u);
  EXPECT_FALSE(first.ActivatePreviousInstance(0x400001, peer));
  live.insert(0x400001);

  // The mapping is there under the session's name, 8 bytes holding the handle.
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, os::win32::Widen("Local\\" + name).c_str());
  ASSERT_NE(mapping, nullptr);
  const auto* seen = static_cast<const uint64_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(*seen, 0x400001u);
  ::UnmapViewOfFile(seen);
  ::CloseHandle(mapping);

  InstanceBlock second = InstanceBlock::Open(name);
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(second.ActivatePreviousInstance(0x600001, peer));
  EXPECT_EQ(restored, std::vector<uint64_t>{0x400001});
  EXPECT_EQ(first.StoredHandle(), 0x400001u);
}

TEST(WindowsInstanceBlock, TheBlockGoesWithItsLastOpener) {
  const std::string name = "Vela_Run_test_gone_" + std::to_string(os::ProcessId());
  InstancePeer peer{[](uint64_t) { return true; }, [](uint64_t) {}};
  {
    InstanceBlock crashed = InstanceBlock::Open(name);
    EXPECT_FALSE(crashed.ActivatePreviousInstance(0x400001, peer));
  }
  // No process holds the mapping any more: a later start finds a new, empty block.
  InstanceBlock later = InstanceBlock::Open(name);
  ASSERT_TRUE(later.IsOpen());
  EXPECT_EQ(later.StoredHandle(), 0u);
}

}  // namespace
}  // namespace vela
