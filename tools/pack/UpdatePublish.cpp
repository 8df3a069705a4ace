/*
 * Publishes a build in two steps: first the program, copied under a name that holds its version,
 * then the control file that describes this copy. Publish checks the key, the version, the file
 * name and the program's identity before it touches the output folder, so a program refused there
 * leaves nothing behind. Size and SHA-256 come from CopyAndHash and the identity from
 * ReadProgramIdentity; they go into an UpdateControl that is formatted, parsed back and signed in
 * its parsed form. DescribeVersionAndUpdateKey stands apart: it reports the version, key and id
 * that a program file carries.
 */
#include "pack/UpdatePublish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include "pack/KeyFiles.h"
#include "startup/OptionBlob.h"
#include "support/Base64.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/Helpers.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"
#include "update/UpdateControlFile.h"
#include "update/UpdateVerify.h"

namespace vela::pack {
namespace {

struct CopyResult {
  uint64_t size = 0;
  std::string sha256Hex;
};

// Copies `from` to `to` and returns the size and SHA-256 of what was read.
Result<CopyResult> CopyAndHash(const std::string& from, ReplacementFile& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error{"cannot read " + from + ": " + ErrnoText()};
  update::Sha256 sha;
  CopyResult result;
  std::vector<uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t n = read(in.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal has delivered no data, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"cannot read " + from + ": " + ErrnoText()};
    if (n == 0) break;
    // Hash and size are taken from the same buffer that is written, in one pass. A source that
    // changes meanwhile cannot make them disagree with the copy.
    sha.Update(buffer.data(), static_cast<size_t>(n));
    result.size += static_cast<uint64_t>(n);
    if (!WriteFully(to.fd(), buffer.data(), static_cast<size_t>(n)))
      return Error{"cannot write the copy of " + from + ": " + ErrnoText()};
  }
  const update::Sha256Digest digest = sha.Final();
  result.sha256Hex = update::HexText(digest.data(), digest.size());
  return result;
}

// What names the program in its updates: its EX_exeFileName and its program id.
struct ProgramIdentity {
  std::string exeFileName;
  std::string programId;
};

Result<ProgramIdentity> ReadProgramIdentity(const std::string& programPath) {
  // The id is read before the options, so a program without one gets the advice to pack it again
  // and not an error about its options.
  Result<std::string> id = update::ProgramIdOf(programPath);
  if (!id)
    return Error{programPath + ": " + id.error() +
                 "; pack it again with this vela-pack (keep the id with --program-id)"};
  Result<OptionSet> options = LoadOptionSetFromProgram(programPath);
  if (!options) return Error{programPath + ": " + options.error()};
  return ProgramIdentity{options->EX_exeFileName, *id};
}

// strftime returns 0 when the text does not fit, which gives an empty string here. The patterns in
// use need 10 and 5 characters with a four-digit year, well within the 32.
std::string Format(const char* pattern, const std::tm& tm) {
  char text[32];
  return std::strftime(text, sizeof text, pattern, &tm) ? std::string(text) : std::string();
}

}  // namespace

Status Publish(const PublishRequest& request, std::ostream& log) {
  namespace fs = std::filesystem;
  Result<SigningKey> key = ReadSigningKey(request.keyPath);
  if (!key) return Error{key.error()};
  struct stat keyStat {};
  // The mask 0077 picks the permission bits of group and others: mode 0640 leaves 0040 and warns,
  // 0600 leaves 0 and stays quiet. A failing stat is passed over, because the key itself has been
  // read by now.
  if (stat(request.keyPath.c_str(), &keyStat) == 0 && (keyStat.st_mode & 0077) != 0)
    log << "warning: " << request.keyPath << " can be read by other users; keep it to yourself (chmod 600)\n";

  struct stat programStat {};
  if (stat(request.programPath.c_str(), &programStat) != 0 || !S_ISREG(programStat.st_mode))
    return Error{"cannot read the program " + request.programPath};
  const std::string version = GetFileVersionText(request.programPath);
  if (version.empty())
    return Error{request.programPath + " has no version; pack it with vela-pack pack --version a.b.c.d"};
  // The version in the name: a web folder keeps every build under its own name, so that a
  // client reading the control file while a new build is being uploaded never meets a file
  // that differs from what its control file signed.
  const std::string fileName = LocationOf(request.programPath).fileName + "-" + version;
  // The check covers the whole name with the version added, since that is the text the control
  // file will carry.
  if (!update::IsPlainFileName(fileName))
    return Error{"the program's file name \"" + fileName + "\" cannot be published"};

  Result<ProgramIdentity> identity = ReadProgramIdentity(request.programPath);
  if (!identity) return Error{identity.error()};

  // The carried key matters for the updates after this one, so a missing or different key is
  // logged and publishing goes on. The comparison takes both lengths into account: a shorter key
  // does not pass as a matching prefix.
  std::optional<std::vector<uint8_t>> carried =
      LoadResourceFromFile(request.programPath, update::kUpdateKeyResourceName, ResourceType::RawData);
  if (!carried)
    log << "warning: " << request.programPath << " carries no update key: once installed, it takes further "
        << "updates only when its build has one (vela-pack pack --update-key)\n";
  else if (!std::equal(carried->begin(), carried->end(), key->publicKey.begin(), key->publicKey.end()))
    log << "warning: " << request.programPath << " carries another update key than " << request.keyPath
        << ": once installed, it takes further updates only from that other key\n";

  std::error_code ec;
  // The error code of the creation is not looked at; what counts is whether a folder is there
  // afterwards, so one that exists already is fine.
  fs::create_directories(request.outputFolder, ec);
  if (!fs::is_directory(request.outputFolder, ec)) return Error{"cannot create the folder " + request.outputFolder};
  // back() needs a non-empty outputFolder; RunPublish refuses an empty one before it calls this.
  const std::string folder = request.outputFolder.back() == '/' ? request.outputFolder : request.outputFolder + "/";
  const std::string target = folder + fileName;

  // The program first, so the control file never names a file that is not there yet.
  Result<ReplacementFile> copy = ReplacementFile::Create(target, 0755);
  if (!copy) return Error{"cannot create a file in " + request.outputFolder + ": " + ErrnoText()};
  Result<CopyResult> copied = CopyAndHash(request.programPath, *copy);
  // Commit is reached after a complete copy, so a read or write failure halfway puts no program
  // under the target name.
  if (copied) {
    Status committed = copy->Commit(true);
    if (!committed) return committed;
  }
  if (!copied) return Error{copied.error()};

  // Date and time are formatted from one instant, so they cannot fall on two sides of midnight.
  const std::time_t now = request.now != 0 ? request.now : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  update::UpdateControl control;
  if (!request.descr.empty()) control.descr = request.descr;
  control.date = Format("%d/%m/%Y", local);
  control.time = Format("%H:%M", local);
  control.newversionText = version;
  control.newsize = std::to_string(copied->size);
  control.newchecksum = copied->sha256Hex;
  control.file = fileName;
  control.program = identity->exeFileName;
  control.programid = identity->programId;
  // The signature covers every key as a reader will read it back from the file.
  Result<update::UpdateControl> readBack = update::ParseControlFile(update::FormatControlFile(control));
  if (!readBack) return Error{"cannot write the control file: " + readBack.error()};
  // Parsing can succeed and still give back another name than was written. The signature would
  // then cover a name that is not the program's, so this stops before signing.
  if (readBack->program != control.program)
    return Error{"the program's EX_exeFileName \"" + control.program + "\" cannot be written into a control file"};
  Result<std::vector<uint8_t>> signature = SignEd25519(*key, update::SignedControlText(readBack->fields));
  if (!signature) return Error{signature.error()};
  // The signature is put in after the signed text was built, so it is not part of what it signs.
  // The control file is then formatted a second time, now with it.
  control.signature = Base64Encode(signature->data(), signature->size());
  const std::string text = update::FormatControlFile(control);

  // The program copy is in place by now. If a step from here on fails, the copy stays in the
  // folder, but no new control file names it.
  Result<ReplacementFile> controlFile = ReplacementFile::Create(folder + update::kControlFileName, 0644);
  if (!controlFile) return Error{"cannot create a file in " + request.outputFolder + ": " + ErrnoText()};
  if (!WriteFully(controlFile->fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size()))
    return Error{"cannot write " + folder + update::kControlFileName + ": " + ErrnoText()};
  Status committed = controlFile->Commit(true);
  if (!committed) return committed;
  log << "published " << fileName << " (" << copied->size << " bytes) in " << request.outputFolder << "\n";
  return Status::Ok();
}

// Prints three lines whatever is missing: each record is looked up on its own, and an absent one
// is put into words. A key of the wrong length is reported as damaged and its bytes are not shown.
void DescribeVersionAndUpdateKey(const std::string& programPath, std::ostream& out) {
  const std::string version = GetFileVersionText(programPath);
  out << "Version: " << (version.empty() ? "none" : version) << "\n";
  std::optional<std::vector<uint8_t>> key =
      LoadResourceFromFile(programPath, update::kUpdateKeyResourceName, ResourceType::RawData);
  if (!key)
    out << "Update key: none (updates are checked with the build's key, if it has one)\n";
  else if (key->size() != update::kPublicKeySize)
    out << "Update key: damaged (every update is refused)\n";
  else
    out << "Update key: " << update::HexText(key->data(), key->size()) << "\n";
  Result<std::string> id = update::ProgramIdOf(programPath);
  out << "Program id: " << (id ? *id : "none (every update is refused)") << "\n";
}

}  // namespace vela::pack
