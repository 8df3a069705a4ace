// Writing a file as a whole: the new content goes into a uniquely named temporary file
// beside the target, which is renamed over the target once it is complete. Readers see the
// old file or the whole new one, never a part, and a failed write leaves the target as it
// was and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/FileIo.h"
#include "support/Result.h"

namespace vela {

class ReplacementFile {
 public:
  // Creates the temporary file "<folder>/.<name>.XXXXXX" for `targetPath` with `mode`, or
  // "<folder>/.<name>.<kind>-XXXXXX" when `kind` is given (so that each kind of writer finds
  // its own files). Its writer holds a lock on it until it is renamed or removed, which tells
  // RemoveLeftoverReplacements that it is in use. On failure errno tells the cause.
  [[nodiscard]] static Result<ReplacementFile> Create(const std::string& targetPath, mode_t mode = 0644,
                                                      std::string_view kind = {});

  ReplacementFile(ReplacementFile&& other) noexcept
      : targetPath_(std::move(other.targetPath_)),
        tempPath_(std::move(other.tempPath_)),
        fd_(std::move(other.fd_)),
        lock_(std::move(other.lock_)),
        done_(std::exchange(other.done_, true)),
        synced_(other.synced_),
        finished_(other.finished_) {}
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless it has been committed.
  ~ReplacementFile();

  // The temporary file, open for writing (-1 after Commit).
  int fd() const { return fd_.get(); }
  const std::string& tempPath() const { return tempPath_; }

  // Flushes the data to the disk when `sync` and closes the file; false on a write error,
  // a late one included (errno tells which).
  [[nodiscard]] bool Finish(bool sync = false);
  // Renames the finished file over the target; false on failure (errno tells which). After
  // Finish(true) the folder is flushed too, so that the rename itself survives a crash; the
  // new file is in place whether or not that flush works.
  [[nodiscard]] bool Rename();
  // Both, with the errors "cannot write <target>: …" and "cannot create <target>: …".
  [[nodiscard]] Status Commit(bool sync = false);

 private:
  ReplacementFile(std::string targetPath, std::string tempPath, UniqueFd fd)
      : targetPath_(std::move(targetPath)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

  std::string targetPath_;
  std::string tempPath_;
  UniqueFd fd_;
  UniqueFd lock_;  // keeps the lock from Finish to Rename
  bool done_ = false;
  bool synced_ = false;  // Finish flushed the data: Rename flushes the folder as well
  // Finish succeeded. On Windows the file is closed before its rename (an open file without
  // delete sharing cannot be renamed), so no second descriptor tells it.
  bool finished_ = false;
};

// Replaces `targetPath` as a whole with `data`. Errors read "cannot create <target>: …" or
// "cannot write <target>: …".
[[nodiscard]] Status ReplaceFileContents(const std::string& targetPath, std::span<const uint8_t> data,
                                         mode_t mode = 0644, bool sync = false);
// The same for text.
[[nodiscard]] inline Status ReplaceFileContents(const std::string& targetPath, std::string_view text,
                                                mode_t mode = 0644, bool sync = false) {
  return ReplaceFileContents(targetPath, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode,
                             sync);
}

// Removes the temporary files of ReplacementFile for `targetPath` and `kind` that no writer
// holds any more (left behind when a process was killed while writing). Other names stay,
// those of another kind included.
void RemoveLeftoverReplacements(const std::string& targetPath, std::string_view kind = {});

// The folder part of a path without its trailing "/": "." when there is none, "/" for a
// file in the root.
std::string FolderOfPath(const std::string& path);

}  // namespace vela
