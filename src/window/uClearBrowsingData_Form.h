// The clear-browsing-data dialog TForm_ClearBrowsingData (Chinese only) and the kinds of
// stored data each of its choices clears.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Dialogs.h"

namespace vela {

class TForm_ClearBrowsingData {
 public:
  // Its iResult: 0 nothing chosen, 1 clear the cache, 2 the cache and the saved passwords.
  static constexpr uint8_t kNothing = 0;
  static constexpr uint8_t kCache = 1;
  static constexpr uint8_t kCacheAndPasswords = 2;

  // What the dialog shows: caption, check box, hint and the button "立即清理" with its
  // images (`programPath` carries them, when it does).
  static platform::ClearBrowsingDataRequest Request(const std::string& programPath);
};

// Shows the dialog modally and returns its iResult (0 when it was closed without the button).
uint8_t AskClearBrowsingData(platform::IDialogs& dialogs, platform::TopLevelWindow* owner,
                             const std::string& programPath);

// The platform::BrowsingDataKind bits of a choice: 1 the caches, 2 the caches, autofill
// entries and saved passwords; 0 for anything else.
uint32_t BrowsingDataKindsFor(uint8_t choice);

}  // namespace vela
