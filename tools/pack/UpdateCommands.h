// The command lines of "vela-pack keygen" and "vela-pack publish".
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vela::pack {

// `args` are the words after the command; `usageError` reports a bad command line and
// gives the exit code for it. Return the exit code: 0 done, 1 the work failed.
using UsageErrorFn = std::function<int(const std::string& message)>;
int RunKeygen(const std::vector<std::string>& args, const UsageErrorFn& usageError);
int RunPublish(const std::vector<std::string>& args, const UsageErrorFn& usageError);

}  // namespace vela::pack
