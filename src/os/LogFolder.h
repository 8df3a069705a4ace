// The month folder that log files go into ("<program folder>/log/YYYY-MM") and the log
// files in it, opened so that nobody else can steer where the program writes: no link on
// the way is followed, and on POSIX systems the two log folders must belong to this user
// and be writable by nobody else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/FileIo.h"
#include "support/Result.h"

namespace vela::os {

class LogFolder {
 public:
  // Opens (making what is missing, readable by the user only) the log folder of `month`
  // below `programFolder` (with or without its trailing separator). The error says why a
  // folder was refused.
  [[nodiscard]] static Result<LogFolder> Open(const std::string& programFolder, const std::string& month);

  // Opens (creating) the file `name` in the folder for appending, readable by the user
  // only, and locks it against every other writer, another log object of this process
  // included. Nothing when it cannot be opened or locked, is no plain file, or is not
  // below `limit` bytes.
  UniqueFd OpenForAppend(const std::string& name, uint64_t limit) const;

 private:
  UniqueFd folder_;   // POSIX: the month folder, opened without following links
  std::string path_;  // Windows: the month folder's path
};

// The size of the open file `fd`; nothing on an error.
std::optional<uint64_t> SizeOfOpenFile(int fd);

}  // namespace vela::os
