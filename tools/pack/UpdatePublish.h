// "vela-pack publish": puts a new build of a packaged program into an update folder with
// its signed control file, ready to be copied to the web folder that EX_Update_URL names.
#pragma once

#include <ctime>
#include <iosfwd>
#include <string>

#include "support/Result.h"

namespace vela::pack {

struct PublishRequest {
  std::string programPath;   // the new build (its version record gives the version)
  std::string keyPath;       // the private key of "vela-pack keygen"
  std::string descr;         // what's new, lines separated by line breaks (may be empty)
  std::string outputFolder;  // created when absent
  std::time_t now = 0;       // for the control file's date and time; 0: the current time
};

// Copies the program into the folder as NAME-a.b.c.d and writes NewVersion.txt with its
// name, size, SHA-256, version, the program it is for (EX_exeFileName and program id) and
// the signature over all of it. A program without a program id is refused. Warnings go to `log`. Every file appears
// whole or not at all.
Status Publish(const PublishRequest& request, std::ostream& log);

// Writes the program's version, update key and program id lines of "vela-pack inspect".
void DescribeVersionAndUpdateKey(const std::string& programPath, std::ostream& out);

}  // namespace vela::pack
