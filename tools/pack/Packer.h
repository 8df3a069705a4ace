// The packer: builds a packaged program from a copy of the shell, an option set and a web
// application, and describes an existing packaged program.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace vela::pack {

struct PackRequest {
  std::string source;        // web-app folder or .zip
  std::string optionsPath;   // options JSON file
  std::string templatePath;  // copy of the shell to start from
  std::string iconPath;      // optional PNG main icon
  std::string version;       // optional "a.b.c.d"
  std::string outputPath;
  // Packs option text the shell will refuse or ignore (errors become warnings), to try
  // out how a program behaves with a broken option set.
  bool uncheckedOptions = false;
  // Progress of a large app as one line rewritten in place (a terminal), or else as a new
  // line every quarter (a log file or pipe).
  bool progressInPlace = false;
  // Optional public key file (vela-pack keygen's NAME.pub) that checks the program's updates.
  std::string updateKeyPath;
  // The program id (32 hexadecimal digits) that names the program in its updates. Empty:
  // the id of the program already at `outputPath` when there is one (a new build of the
  // same program keeps it), else a new random one.
  std::string programId;
};

// The program id to write for `request`, 16 bytes: the given one, the one of the program at
// the output path, or a new random one; an error when --program-id is not 32 hexadecimal
// digits. It must be read before the output is replaced.
Result<std::vector<uint8_t>> ChooseProgramId(const PackRequest& request);

// Checks the options JSON text: an object, known keys of the right JSON kind. Wrong kinds
// and unknown keys are warnings (the shell ignores them); text that is not a JSON object,
// or an integer option that is not a 32-bit integer literal (the shell refuses to start),
// is an error.
Result<std::vector<std::string>> CheckOptionsJson(const std::string& jsonUtf8);

// Parses "a.b.c.d" (each 0..65535).
std::optional<std::vector<uint16_t>> ParseVersion(const std::string& text);

// Builds the packaged program. Warnings and progress go to `log`. The output appears
// whole or not at all.
Status Pack(const PackRequest& request, std::ostream& log);

// Writes a description of a packaged program: footer fields and checks, the options JSON,
// the archive's entries. Returns an error when the file is not a readable program.
Status Inspect(const std::string& programPath, std::ostream& out);

}  // namespace vela::pack
