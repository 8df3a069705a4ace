#include "content/Payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/LittleEndian.h"
#include "support/ReplacementFile.h"

namespace vela {
namespace {

// An error of the file layer while extracting; its text becomes the outcome message.
struct FileError {
  std::string text;
};

// Writes the whole buffer or throws the file layer's error.
void WriteOrThrow(int fd, const uint8_t* buffer, size_t size) {
  if (!WriteFully(fd, buffer, size)) throw FileError{"Stream write error: " + ErrnoText()};
}

constexpr size_t kCopyBlock = 1 << 20;  // 1 MiB

// Copies `size` bytes from `in` at `offset` to the current end of `out`. The kernel copies
// without a trip through user space where it can (copy_file_range); otherwise 1 MiB blocks.
void CopyRange(int in, int out, int64_t offset, int64_t size) {
  off_t inPos = offset;
  int64_t left = size;
  bool kernelCopy = true;
  while (left > 0 && kernelCopy) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(left, int64_t{1} << 30));
    ssize_t n = ::copy_file_range(in, &inPos, out, nullptr, chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
          errno == ETXTBSY || errno == EPERM) {
        kernelCopy = false;  // not possible between these files: copy through a buffer
        break;
      }
      throw FileError{"Stream write error: " + ErrnoText()};
    }
    if (n == 0) throw FileError{"Stream read error"};  // the source shrank under us
    left -= n;
  }
  if (left == 0) return;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBlock]);
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(left, kCopyBlock));
    if (!ReadFullyAt(in, buffer.get(), chunk, inPos)) throw FileError{"Stream read error"};
    WriteOrThrow(out, buffer.get(), chunk);
    inPos += static_cast<off_t>(chunk);
    left -= static_cast<int64_t>(chunk);
  }
}

// Writes the payload into a uniquely named file beside the target and renames it over the
// target, so that another running copy of the program never opens a half-written archive.
// Temporary archives that a start killed during extraction left behind go first.
void WritePayloadFile(int source, const PayloadFooter& footer, const std::string& targetPath) {
  RemoveLeftoverReplacements(targetPath);
  Result<ReplacementFile> out = ReplacementFile::Create(targetPath, 0600);
  if (!out) throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText()};
  CopyRange(source, out->fd(), footer.PayloadOffset, footer.PayloadSize);
  if (!out->Finish()) throw FileError{"Stream write error: " + ErrnoText()};
  if (!out->Rename()) throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText()};
}

bool ExtractPayloadImpl(const std::string& sourcePath, const std::string& targetPath, std::string& message) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    message = MissingSourceMessage(sourcePath);
    return false;
  }
  UniqueFd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) throw FileError{"Cannot open file \"" + sourcePath + "\". " + ErrnoText()};
  if (::fstat(source.get(), &st) != 0) throw FileError{"Stream read error: " + ErrnoText()};
  const int64_t fileSize = st.st_size;
  if (fileSize < static_cast<int64_t>(kPayloadFooterSize)) {
    message = FileTooSmallMessage();
    return false;
  }
  uint8_t raw[kPayloadFooterSize];
  if (!ReadFullyAt(source.get(), raw, sizeof raw, fileSize - static_cast<int64_t>(kPayloadFooterSize)))
    throw FileError{"Stream read error"};
  const PayloadFooter footer = ParseFooter(raw);
  const FooterCheck check = CheckFooter(footer, fileSize);
  message = FooterCheckMessage(check);
  if (check != FooterCheck::kOk) return false;
  if (!targetPath.empty()) WritePayloadFile(source.get(), footer, targetPath);
  return true;
}

}  // namespace

int64_t FooterChecksum(const PayloadFooter& footer) {
  auto bytes = SerializeFooter(footer);
  uint64_t sum = 0;
  for (size_t i = 0; i < 32; ++i) sum += bytes[i];
  sum += footer.Reserved;
  return static_cast<int64_t>(sum);
}

std::array<uint8_t, kPayloadFooterSize> SerializeFooter(const PayloadFooter& footer) {
  std::array<uint8_t, kPayloadFooterSize> b{};
  std::memcpy(b.data(), footer.Magic.data(), 16);
  StoreLe64(b.data() + 16, static_cast<uint64_t>(footer.PayloadOffset));
  StoreLe64(b.data() + 24, static_cast<uint64_t>(footer.PayloadSize));
  StoreLe32(b.data() + 32, footer.Reserved);
  StoreLe64(b.data() + 36, static_cast<uint64_t>(footer.Checksum));
  return b;
}

PayloadFooter ParseFooter(const uint8_t* bytes) {
  PayloadFooter f;
  std::memcpy(f.Magic.data(), bytes, 16);
  f.PayloadOffset = static_cast<int64_t>(LoadLe64(bytes + 16));
  f.PayloadSize = static_cast<int64_t>(LoadLe64(bytes + 24));
  f.Reserved = LoadLe32(bytes + 32);
  f.Checksum = static_cast<int64_t>(LoadLe64(bytes + 36));
  return f;
}

FooterCheck CheckFooter(const PayloadFooter& footer, int64_t fileSize) {
  if (FooterChecksum(footer) != footer.Checksum) return FooterCheck::kBadChecksum;
  if (footer.Magic != kPayloadMagic) return FooterCheck::kBadMagic;
  // Checked sums: a sum that leaves the 64-bit range cannot equal any file size, so a
  // hostile footer cannot pass by wrapping around.
  int64_t end = 0;
  int64_t total = 0;
  if (__builtin_add_overflow(footer.PayloadOffset, footer.PayloadSize, &end) ||
      __builtin_add_overflow(end, static_cast<int64_t>(kPayloadFooterSize), &total) || total != fileSize)
    return FooterCheck::kSizeMismatch;
  if (footer.PayloadSize <= 0) return FooterCheck::kEmptyPayload;
  if (footer.PayloadOffset < 0) return FooterCheck::kNegativeOffset;
  if (end > fileSize) return FooterCheck::kBeyondEnd;
  return FooterCheck::kOk;
}

std::string FooterCheckMessage(FooterCheck check) {
  switch (check) {
    case FooterCheck::kOk:
      return "A2_9: 附加数据解包成功";
    case FooterCheck::kBadChecksum:
      return "A2_3: Footer 校验失败(可能未包含附加数据)！";
    case FooterCheck::kBadMagic:
      return "A2_4: 水印验证失败，文件可能已损坏或不是目标文件";
    case FooterCheck::kSizeMismatch:
      return "A2_5: 文件大小不匹配，文件可能已损坏!";
    case FooterCheck::kEmptyPayload:
      return "A2_6: 无效的附加数据大小(0)";
    case FooterCheck::kNegativeOffset:
      return "A2_7: 无效的附加数据起始位置";
    case FooterCheck::kBeyondEnd:
      return "A2_8: 数据超出文件范围";
  }
  return {};
}

std::string MissingSourceMessage(const std::string& sourcePath) { return "A2_1: 源文件 " + sourcePath + " 不存在"; }

std::string FileTooSmallMessage() { return "A2_2: 文件太小，不包含有效的PayloadFooter"; }

FooterCheck ReadPayloadFooter(int fd, int64_t fileSize, PayloadFooter& footer) {
  uint8_t raw[kPayloadFooterSize];
  if (fileSize < static_cast<int64_t>(kPayloadFooterSize) ||
      !ReadFullyAt(fd, raw, sizeof raw, fileSize - static_cast<int64_t>(kPayloadFooterSize)))
    return FooterCheck::kBadChecksum;
  footer = ParseFooter(raw);
  return CheckFooter(footer, fileSize);
}

bool ExtractPayload(const std::string& sourcePath, const std::string& targetPath, std::string& message) {
  std::string failure;
  try {
    return ExtractPayloadImpl(sourcePath, targetPath, message);
  } catch (const FileError& e) {
    failure = e.text;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  // An unexpected error leaves no archive behind: the web server then shows its
  // missing-archive page instead of serving whatever stood there before.
  if (!targetPath.empty()) ::unlink(targetPath.c_str());
  message = failure;
  return false;
}

bool ExtractAppendedPayload(const OptionSet& options, const std::string& appDataFolder, const std::string& programPath,
                            std::string& message) {
  if (options.EX_is_URL) {
    message.clear();
    return false;
  }
  // The footer checks of extraction, without the copy (an empty target).
  if (!ExtractPayload(programPath, std::string(), message)) return false;
  // What an earlier version copied out at every start is not read any more.
  const std::string leftover = ContentArchivePath(appDataFolder, LocationOf(programPath).fileName);
  RemoveLeftoverReplacements(leftover);
  if (::unlink(leftover.c_str()) == 0) {
    ::rmdir(FolderOfPath(leftover).c_str());  // the program's own folder there, when empty
    ::rmdir(FolderOfPath(FolderOfPath(leftover)).c_str());
  }
  return true;
}

bool ExtractAppendedPayload(const OptionSet& options, std::string& message) {
  if (options.EX_is_URL) {
    message.clear();
    return false;
  }
  return ExtractAppendedPayload(options, AppDataFolderPath(AppDataRoot(), CurrentProgram()), CurrentProgram().path,
                                message);
}

}  // namespace vela
