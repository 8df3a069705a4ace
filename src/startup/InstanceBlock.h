// The single-instance block: a small shared-memory object, one per user, that holds the
// window handle of the registered instance's hidden application window (8 bytes, unsigned
// 64-bit; 0 = nobody registered).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/SharedMemory.h"

namespace vela {

inline constexpr char kInstanceBlockName[] = "Vela_Run";
// Used when the block is opened with an empty name.
inline constexpr char kInstanceBlockFallbackName[] = "{A1F49B3B-AF20-4CDE-8157-A1D5A9B5B4B5}";

// The shared-memory object name for a block name and a (POSIX) user id: "/<name>-<uid>".
std::string InstanceBlockObjectName(std::string_view name, uint32_t uid);

// How the rule reaches the registered instance.
struct InstancePeer {
  // True when the handle still belongs to a running instance of this program.
  std::function<bool(uint64_t)> isLive;
  // Asks that instance to restore and raise its main window.
  std::function<void(uint64_t)> restore;
};

class InstanceBlock {
 public:
  // Opens the block of this user, or creates it holding 0. Failures leave no block (no
  // message); every instance then runs. On Windows: the named file mapping of the session.
  static InstanceBlock Open(std::string_view name);
  // The same for the object named for an explicit (POSIX) user id; the object must still
  // belong to the current user.
  static InstanceBlock Open(std::string_view name, uint32_t uid);

  InstanceBlock() = default;
  ~InstanceBlock();
  InstanceBlock(InstanceBlock&& other) noexcept;
  InstanceBlock& operator=(InstanceBlock&& other) noexcept;
  InstanceBlock(const InstanceBlock&) = delete;
  InstanceBlock& operator=(const InstanceBlock&) = delete;

  bool IsOpen() const { return view_ != nullptr; }
  // The stored handle (0 without a block).
  uint64_t StoredHandle() const;

  // True when an earlier, still running instance is registered: it has been asked to restore
  // itself. Otherwise this process registers `ownHandle` and gets false. A stored handle whose
  // instance has ended is replaced, so a crashed or killed instance never blocks later starts.
  bool ActivatePreviousInstance(uint64_t ownHandle, const InstancePeer& peer);

  // Unmaps the block and closes it. The stored handle stays (on Windows while another
  // process has it open).
  void Close();

 private:
  explicit InstanceBlock(os::SharedMemory memory);

  os::SharedMemory memory_;
  volatile uint64_t* view_ = nullptr;
};

}  // namespace vela
