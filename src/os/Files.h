// Files and folders: an owner of an open file with whole-buffer reads and writes at an
// offset, and the folder operations the core needs. Paths are UTF-8; on Windows they
// become UTF-16 at the API (so a folder under a user name in Chinese works).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/Result.h"

namespace vela::os {

class File {
 public:
  enum class Mode {
    Read,          // an existing file, for reading
    ReadWrite,     // an existing file, for reading and writing
    CreateNew,     // a new file for writing; fails when the name exists (a link included)
    CreateAlways,  // a new or emptied file for writing
  };

  // Opens `path`; the error text names the path and the system's reason.
  [[nodiscard]] static Result<File> Open(const std::string& path, Mode mode);

  File() = default;
  ~File() { Reset(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = kInvalid;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  // The descriptor (POSIX) or HANDLE (Windows) value, for the layer's own implementations.
  intptr_t native() const { return handle_; }

  // Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
  [[nodiscard]] bool ReadAt(uint8_t* buffer, size_t size, uint64_t offset) const;
  // Writes all `size` bytes at `offset`; false on an error.
  [[nodiscard]] bool WriteAt(const uint8_t* buffer, size_t size, uint64_t offset) const;
  // Writes all `size` bytes at the file position; false on an error.
  [[nodiscard]] bool Write(const uint8_t* buffer, size_t size) const;
  // The file's size; nothing on an error.
  std::optional<uint64_t> Size() const;
  // Closes now; false when the system reports a late write error.
  bool Close();

 private:
  explicit File(intptr_t handle) : handle_(handle) {}
  void Reset();
#ifdef _WIN32
  static constexpr intptr_t kInvalid = -1;  // INVALID_HANDLE_VALUE
#else
  static constexpr intptr_t kInvalid = -1;
#endif
  intptr_t handle_ = kInvalid;
};

// True when `path` names a folder (links followed).
bool IsFolder(const std::string& path);
// True when `path` names something that is not a folder.
bool IsFile(const std::string& path);
// Makes one folder, readable by the user only on POSIX systems (0700). True when it was
// made or is already a folder.
bool MakeFolder(const std::string& path);

// An existing folder the program keeps its own files in: refused when it is a link (a
// junction on Windows) or no folder, and on POSIX systems when another user owns it or
// others may write to it (on Windows its access list decides). The error names the reason.
Status CheckOwnFolder(const std::string& path);
// Removes a file (a link itself, never its target); true when it is gone afterwards.
bool RemoveFile(const std::string& path);
// True when `path` names an existing file (not a folder) that cannot be written: on POSIX
// systems it has no write permission bit at all (which holds even for root) or we may not
// write it (someone else's file, a read-only file system); on Windows it carries the
// read-only attribute.
bool IsReadOnlyFile(const std::string& path);

enum class ProbeOutcome {
  Created,  // the file could be made (and is gone again)
  Refused,  // rights or a read-only medium forbid making it
  Failed,   // any other failure (a missing folder, for one)
};
// Makes `path` anew and removes it again: an old file or link under the name goes first
// (a link itself, never its target), then a new file is made that cannot be a link or an
// old file, closed and removed.
ProbeOutcome ProbeCreateFile(const std::string& path);

// Renames `from` to `to`, replacing a file there as a whole; false on failure. (Not
// "ReplaceFile": windows.h makes that name a macro.)
bool RenameOver(const std::string& from, const std::string& to);

}  // namespace vela::os
