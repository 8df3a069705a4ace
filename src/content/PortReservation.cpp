#include "content/PortReservation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/ReplacementFile.h"

namespace vela {
namespace {

Result<long> ReadNumberFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return Error{path + ": " + ErrnoText()};
  long value = 0;
  int fields = std::fscanf(f, "%ld", &value);
  std::fclose(f);
  if (fields != 1) return Error{path + ": not a number"};
  return value;
}

Status WriteWholeFile(const std::string& path, const std::string& text, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644));
  if (!fd.valid()) return Error{path + ": " + ErrnoText()};
  ssize_t n = ::write(fd.get(), text.data(), text.size());
  int err = errno;
  if (!fd.close() && n >= 0) err = errno, n = -1;
  if (n != static_cast<ssize_t>(text.size())) return Error{path + ": " + ErrnoText(n < 0 ? err : EIO)};
  return Status::Ok();
}

// Replaces `path` as a whole: written beside it, flushed, then renamed over it.
Status ReplaceFile(const std::string& path, const std::string& text) {
  Result<ReplacementFile> file = ReplacementFile::Create(path);
  if (!file) return Error{path + ": " + ErrnoText()};
  if (!WriteFully(file->fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size()) || !file->Finish(true) ||
      !file->Rename())
    return Error{path + ": " + ErrnoText()};
  return Status::Ok();
}

}  // namespace

Status ReserveUrl(uint16_t port, const ReservationPaths& paths) {
  // Port 0 lets the system pick an ephemeral port, which any user may bind.
  if (port == 0) return Status::Ok();
  auto current = ReadNumberFile(paths.procFile);
  if (!current) return Error{current.error()};
  if (*current <= port) return Status::Ok();  // every user may bind the port already

  // Kept for later boots first, then set for now, so that a success covers both.
  std::string conf = "# Lets every user's packaged web programs serve their local pages on port " +
                     std::to_string(port) + ".\nnet.ipv4.ip_unprivileged_port_start = " + std::to_string(port) + "\n";
  if (Status kept = ReplaceFile(paths.confFile, conf); !kept) return kept;
  if (Status set = WriteWholeFile(paths.procFile, std::to_string(port) + "\n", O_TRUNC); !set) return set;

  auto now = ReadNumberFile(paths.procFile);
  if (!now) return Error{now.error()};
  if (*now > port) return Error{paths.procFile + ": the value did not change"};
  return Status::Ok();
}

}  // namespace vela
