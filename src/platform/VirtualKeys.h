// Windows virtual-key codes (the low byte of a hot-key value) as X key symbols.
#pragma once

#include <cstdint>

namespace vela::platform {

// The X key symbol of a virtual-key code; 0 when the code has no counterpart.
uint32_t VirtualKeyToKeysym(uint8_t virtualKey);

}  // namespace vela::platform
