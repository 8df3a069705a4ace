// The program-name rule: with online updates on, a packaged program must keep the file name
// it was packed with, because an update replaces the file by that name.
#pragma once

#include <string>
#include <string_view>

#include "startup/uOptions_Param.h"

namespace vela {

struct ProgramNameDecision {
  bool proceed = true;       // false: end at once (exit code 0) after the message, if any
  bool showMessage = false;  // a warning box with `caption` and `text`
  std::string caption;
  std::string text;
};

// Compares `runningFileName` (name and extension, no folder) with EX_exeFileName, case
// included, when EX_Create_Update is true. A wrong name ends the program with a warning in
// the language of EX_Language_ID (1, 2); for any other language the program goes on.
ProgramNameDecision CheckProgramName(const OptionSet& options, std::string_view runningFileName);

}  // namespace vela
