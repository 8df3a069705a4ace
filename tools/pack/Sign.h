// "vela-pack sign": an Authenticode signature on a packed Windows program or an MSI, made by
// osslsigncode with the author's own key and certificate (the packer has no key of its own).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "pack/UpdateCommands.h"
#include "support/Result.h"

namespace vela::pack {

struct SignRequest {
  std::string inputPath;     // a PE file (.exe) or an MSI
  std::string outputPath;    // empty: the input is replaced by its signed form
  std::string keyPath;       // the private key (PEM or DER)
  std::string certPath;      // the certificate, with its chain (PEM, DER or SPC)
  std::string passFilePath;  // the key's password in a file; empty: the key is not encrypted
  std::string description;   // the signed program's name, shown by Windows; may be empty
  std::string url;           // a web address of the program; may be empty
  std::string timestampUrl;  // a time-stamping service (RFC 3161); empty: no time stamp
};

// What `head` (the file's first bytes) is: "PE" for a Windows program, "MSI" for a Windows
// Installer package (an OLE compound file); an error that says what it is otherwise.
Result<std::string> SignableKind(const std::vector<uint8_t>& head);

// Signs; returns the signed file's path. The signed file appears whole or not at all (a hidden
// ".<file>.part" beside it until it is).
Result<std::string> Sign(const SignRequest& request, std::ostream& log);

int RunSign(const std::vector<std::string>& args, const UsageErrorFn& usageError);

}  // namespace vela::pack
