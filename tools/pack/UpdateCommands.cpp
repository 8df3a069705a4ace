/*
 * Turns the words after "keygen" and "publish" into calls of GenerateKeyPair and Publish, and
 * their results into exit codes. Both commands take the same path: a request for help is answered
 * first, ReadOptions then sorts the words into options and positional words, the command checks
 * that what it needs is there, and the work starts after that. A bad command line goes back
 * through usageError, whose return value becomes the exit code, while a failure of the work itself
 * is printed to standard error and gives 1.
 */
#include "pack/UpdateCommands.h"

#include <iostream>

#include "pack/KeyFiles.h"
#include "pack/UpdatePublish.h"

namespace vela::pack {
namespace {

// Reads "--name value" pairs; `into` maps each name to its destination. Nothing else is
// accepted but positional words, which go to `positional`.
bool ReadOptions(const std::vector<std::string>& args, const std::vector<std::pair<const char*, std::string*>>& into,
                 std::vector<std::string>& positional, std::string& problem) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty word counts as positional, while a lone "-" is taken as an option and refused as
    // unknown.
    if (a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    std::string* target = nullptr;
    for (const auto& [name, destination] : into)
      if (a == name) target = destination;
    if (!target) {
      problem = "unknown option '" + a + "'";
      return false;
    }
    // The value is the next word whatever it looks like: "-o --key" stores "--key" as the output.
    // "--key=x" matches no name and is refused above. An option given twice keeps its last value.
    if (i + 1 >= args.size()) {
      problem = a + " needs a value";
      return false;
    }
    *target = args[++i];
  }
  return true;
}

// The commands ask this before any parsing, so "-h" wins even beside an unknown option or in the
// place of a value.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

int RunKeygen(const std::vector<std::string>& args, const UsageErrorFn& usageError) {
  if (WantsHelp(args)) return usageError("");
  std::string output;
  std::vector<std::string> positional;
  std::string problem;
  if (!ReadOptions(args, {{"-o", &output}, {"--output", &output}}, positional, problem)) return usageError(problem);
  if (!positional.empty()) return usageError("keygen takes no file but -o NAME");
  if (output.empty()) return usageError("keygen needs -o NAME");
  Status s = GenerateKeyPair(output);
  if (!s) {
    std::cerr << "vela-pack: " << s.error() << "\n";
    return 1;
  }
  std::cerr << "vela-pack: wrote the private key " << output << " (keep it secret and safe) and the public key "
            << output << ".pub\n";
  return 0;
}

int RunPublish(const std::vector<std::string>& args, const UsageErrorFn& usageError) {
  if (WantsHelp(args)) return usageError("");
  PublishRequest request;
  std::vector<std::string> positional;
  std::string problem;
  if (!ReadOptions(args,
                   {{"--key", &request.keyPath},
                    {"--descr", &request.descr},
                    {"-o", &request.outputFolder},
                    {"--output", &request.outputFolder}},
                   positional, problem))
    return usageError(problem);
  if (positional.empty()) return usageError("publish needs the new program");
  if (positional.size() > 1) return usageError("publish takes one program, not '" + positional[1] + "' as well");
  request.programPath = positional[0];
  if (request.keyPath.empty()) return usageError("publish needs --key NAME (the private key of vela-pack keygen)");
  if (request.outputFolder.empty()) return usageError("publish needs -o FOLDER");
  Status s = Publish(request, std::cerr);
  if (!s) {
    std::cerr << "vela-pack: " << s.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vela::pack
