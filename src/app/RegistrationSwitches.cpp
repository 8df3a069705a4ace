/*
 * Recognises the start switches by taking off one leading '/' or '-' and comparing the rest with a
 * fixed table. HasRegistrationSwitch runs each argument through ParseStartSwitch and stops at the
 * first that registers or unregisters.
 */
#include "app/RegistrationSwitches.h"

#include <array>
#include <utility>

namespace vela {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    // Only a to z are folded, so the result does not depend on the locale.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Names are compared whole, so the order of rows does not matter: REGSERVER cannot match
// REGSERVERPERUSER.
constexpr std::array<std::pair<std::string_view, StartSwitch>, 6> kSwitches{{
    {"REGSERVER", StartSwitch::kRegister},
    {"UNREGSERVER", StartSwitch::kUnregister},
    {"REGSERVERPERUSER", StartSwitch::kRegisterPerUser},
    {"UNREGSERVERPERUSER", StartSwitch::kUnregisterPerUser},
    {"AUTOMATION", StartSwitch::kAutomation},
    {"EMBEDDING", StartSwitch::kEmbedding},
}};

}  // namespace

StartSwitch ParseStartSwitch(std::string_view argument) {
  // The length test comes first, so an empty argument is never indexed.
  if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return StartSwitch::kNone;
  const std::string_view name = argument.substr(1);
  for (const auto& [text, kind] : kSwitches) {
    if (EqualsIgnoringCase(name, text)) return kind;
  }
  return StartSwitch::kNone;
}

bool HasRegistrationSwitch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; i++) {
    switch (ParseStartSwitch(argv[i])) {
      case StartSwitch::kRegister:
      case StartSwitch::kUnregister:
      case StartSwitch::kRegisterPerUser:
      case StartSwitch::kUnregisterPerUser:
        return true;
      // kAutomation and kEmbedding land here as well, so they do not count as registration.
      default:
        break;
    }
  }
  return false;
}

}  // namespace vela
