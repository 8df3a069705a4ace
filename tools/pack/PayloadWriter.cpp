/*
 * Appends a payload and its footer to a program file, and reads such a footer back. Append copies
 * the payload to the program's end, computes the CRC-32 on the way and writes the footer behind
 * it; the two public append functions differ only in what goes into Reserved. ReadFooter takes the
 * footer from the end of the file, checks it and compares Reserved with a CRC-32 of the payload it
 * describes.
 */
#include "pack/PayloadWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela::pack {
namespace {

// Appends payload and footer; `reserved` empty: the CRC-32 of the payload goes there.
Status Append(const std::string& programPath, const std::string& payloadPath, std::optional<uint32_t> reserved) {
  UniqueFd program(::open(programPath.c_str(), O_WRONLY | O_CLOEXEC));
  if (program.get() < 0) return Error{"cannot open " + programPath + ": " + ErrnoText()};
  UniqueFd payload(::open(payloadPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (payload.get() < 0) return Error{"cannot open " + payloadPath + ": " + ErrnoText()};
  struct stat programStat {
  }, payloadStat{};
  if (::fstat(program.get(), &programStat) != 0 || ::fstat(payload.get(), &payloadStat) != 0)
    return Error{"cannot read the size of " + programPath + " or " + payloadPath + ": " + ErrnoText()};
  // With the same file on both sides, the loop below would read what it has just written and not
  // reach the end.
  if (programStat.st_dev == payloadStat.st_dev && programStat.st_ino == payloadStat.st_ino)
    return Error{"the payload cannot be the program file itself"};
  if (payloadStat.st_size == 0) return Error{payloadPath + " is empty: the shell refuses an empty payload"};

  // Write positions are counted from here, and a failed run cuts the file back to this length.
  const off_t start = programStat.st_size;
  off_t pos = start;
  uint32_t crc = 0;
  std::vector<uint8_t> buffer(1 << 20);
  std::string failure;
  while (failure.empty()) {
    ssize_t n = ::read(payload.get(), buffer.data(), buffer.size());
    // A signal interrupted the read before data came; `failure` is still empty, so the loop tries
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = "cannot read " + payloadPath + ": " + ErrnoText();
      break;
    }
    if (n == 0) break;
    crc = static_cast<uint32_t>(crc32_z(crc, buffer.data(), static_cast<size_t>(n)));
    if (!WriteFullyAt(program.get(), buffer.data(), static_cast<size_t>(n), pos))
      failure = "cannot write " + programPath + ": " + ErrnoText();
    pos += n;
  }
  if (failure.empty()) {
    PayloadFooter footer;
    // For a 1000-byte program and a 300-byte payload: offset 1000, size 300, footer written at
    // 1300. The checksum is set last since it is computed from the filled-in footer.
    footer.PayloadOffset = start;
    footer.PayloadSize = pos - start;
    footer.Reserved = reserved.value_or(crc);
    footer.Checksum = FooterChecksum(footer);
    const auto bytes = SerializeFooter(footer);
    if (!WriteFullyAt(program.get(), bytes.data(), bytes.size(), pos))
      failure = "cannot write " + programPath + ": " + ErrnoText();
  }
  // Closing can report a late write error, so it counts as part of the write.
  if (failure.empty() && !program.close()) failure = "cannot write " + programPath + ": " + ErrnoText();
  if (!failure.empty()) {
    // Leave the program as it was rather than with half a payload.
    if (::truncate(programPath.c_str(), start) != 0) failure += " (and it could not be cut back: " + ErrnoText() + ")";
    return Error{failure};
  }
  return Status::Ok();
}

}  // namespace

Status AppendPayload(const std::string& programPath, const std::string& payloadPath, uint32_t reserved) {
  return Append(programPath, payloadPath, reserved);
}

Status AppendPayloadWithCrc(const std::string& programPath, const std::string& payloadPath) {
  return Append(programPath, payloadPath, std::nullopt);
}

// A footer that fails its check is not an error here: the report carries the check and its message
// to the caller. An Error means that the file is missing, a directory, unreadable or shorter than
// a footer.
Result<FooterReport> ReadFooter(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Error{MissingSourceMessage(path)};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The second stat, on the open descriptor, makes the size belong to the file that is read.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Error{"cannot open " + path + ": " + ErrnoText()};
  if (st.st_size < static_cast<off_t>(kPayloadFooterSize)) return Error{FileTooSmallMessage()};
  uint8_t raw[kPayloadFooterSize];
  if (!ReadFullyAt(fd.get(), raw, sizeof raw, st.st_size - static_cast<off_t>(kPayloadFooterSize)))
    return Error{"cannot read " + path + ": " + ErrnoText()};
  FooterReport report;
  report.fileSize = st.st_size;
  report.footer = ParseFooter(raw);
  report.check = CheckFooter(report.footer, report.fileSize);
  report.message = FooterCheckMessage(report.check);
  // Offset and size serve as read positions only after CheckFooter accepts them; otherwise
  // reservedIsPayloadCrc keeps its initial value.
  if (report.check == FooterCheck::kOk) {
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t crc = 0;
    off_t pos = report.footer.PayloadOffset;
    int64_t left = report.footer.PayloadSize;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (!ReadFullyAt(fd.get(), buffer.data(), n, pos)) return Error{"cannot read " + path + ": " + ErrnoText()};
      crc = static_cast<uint32_t>(crc32_z(crc, buffer.data(), n));
      pos += static_cast<off_t>(n);
      left -= static_cast<int64_t>(n);
    }
    report.reservedIsPayloadCrc = crc == report.footer.Reserved;
  }
  return report;
}

}  // namespace vela::pack
