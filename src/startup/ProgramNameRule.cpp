/*
 * Compares the running file name with the packed one and returns a decision for the caller to act
 * on; nothing here shows a box or exits.
 */
#include "startup/ProgramNameRule.h"

namespace vela {

ProgramNameDecision CheckProgramName(const OptionSet& options, std::string_view runningFileName) {
  ProgramNameDecision decision;
  if (!options.EX_Create_Update || runningFileName == options.EX_exeFileName) return decision;
  switch (options.EX_Language_ID) {
    case 1:
      decision.caption = "警告";
      decision.text = "本程序名称应该是: " + options.EX_exeFileName + ", 不可更改，否则无法支持在线升级!";
      break;
    case 2:
      decision.caption = "Warning";
      decision.text = "The program name must be: [" + options.EX_exeFileName +
                      "]. It cannot be modified; otherwise, the upgrade function will not be supported.持升级!";
      break;
    default:
      return decision;  // no message, and the program goes on
  }
  // Reached only from cases 1 and 2, so a refusal comes with its caption and text filled.
  decision.proceed = false;
  decision.showMessage = true;
  return decision;
}

}  // namespace vela
