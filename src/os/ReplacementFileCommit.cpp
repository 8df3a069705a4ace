// The parts of ReplacementFile that are the same on every system: committing (finish, then
// rename over the target) and replacing a file's contents in one call. Creating, finishing
// and renaming are the system's own (support/ReplacementFile.cpp, os/win32/ReplacementFile.cpp).
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/ReplacementFile.h"

namespace vela {

Status ReplacementFile::Commit(bool sync) {
  if (!Finish(sync)) return Error{SystemError("cannot write", targetPath_)};
  if (!Rename()) return Error{SystemError("cannot create", targetPath_)};
  return Status::Ok();
}

Status ReplaceFileContents(const std::string& targetPath, std::span<const uint8_t> data, mode_t mode, bool sync) {
  Result<ReplacementFile> file = ReplacementFile::Create(targetPath, mode);
  if (!file) return Error{file.error()};
  if (!WriteFully(file->fd(), data.data(), data.size())) return Error{SystemError("cannot write", targetPath)};
  return file->Commit(sync);
}

}  // namespace vela
