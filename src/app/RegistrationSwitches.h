// The start switches of an automation server. Nothing needs registering on this system, so
// a registration switch ends the program at once (successfully) before any window exists;
// the two start switches start the program as usual.
#pragma once

#include <string_view>

namespace vela {

enum class StartSwitch { kNone, kRegister, kUnregister, kRegisterPerUser, kUnregisterPerUser, kAutomation, kEmbedding };

// The switch an argument names ("/" or "-" then the name, letter case ignored), or kNone.
StartSwitch ParseStartSwitch(std::string_view argument);

// True when one of the arguments (argv[1..]) is a registration switch.
bool HasRegistrationSwitch(int argc, const char* const* argv);

}  // namespace vela
