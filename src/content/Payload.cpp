#include "content/Payload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "support/FileIo.h"
#include "support/Folders.h"

namespace vela {
namespace {

void PutLe(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// An error of the file layer while extracting; its text becomes the outcome message.
struct FileError {
  std::string text;
};

std::string ErrnoText(int err) { return std::strerror(err); }

// Writes the whole buffer or throws the file layer's error.
void WriteOrThrow(int fd, const uint8_t* buffer, size_t size) {
  if (!WriteFully(fd, buffer, size)) throw FileError{"Stream write error: " + ErrnoText(errno)};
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
      throw FileError{"Stream write error: " + ErrnoText(errno)};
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

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The temporary name of an archive being written: "." + the target's name + "." + the six
// letters or digits mkostemp puts in place of "XXXXXX".
bool IsOurTemporaryName(std::string_view name, std::string_view base) {
  constexpr size_t kRandomLetters = 6;
  if (name.size() != base.size() + 2 + kRandomLetters || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[base.size() + 1] != '.')
    return false;
  return std::all_of(name.end() - kRandomLetters, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Removes temporary archives of our own naming that a start killed during extraction left
// behind. A writer holds a lock on its temporary file until it has been renamed, so the
// file of a copy of the program that is extracting right now is left alone.
void RemoveLeftoverTemporaries(const std::string& folder, const std::string& base) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsOurTemporaryName(entry->d_name, base)) continue;
    const std::string path = folder + "/" + entry->d_name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(path.c_str());
  }
}

// Creates and locks a uniquely named temporary file for `targetPath` in `folder`. Retries
// when a cleaner of another copy removed the name between its creation and the lock.
UniqueFd CreateLockedTemporary(const std::string& tempPattern, const std::string& targetPath, std::string& tempPath) {
  for (;;) {
    tempPath = tempPattern;
    UniqueFd out(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (out.get() < 0) throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText(errno)};
    struct stat st {};
    if (::flock(out.get(), LOCK_EX) != 0 || ::fstat(out.get(), &st) != 0) {
      const int err = errno;
      out.reset();
      ::unlink(tempPath.c_str());
      throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText(err)};
    }
    if (st.st_nlink > 0) return out;
  }
}

// Writes the payload into a uniquely named file beside the target and renames it over the
// target, so that another running copy of the program never opens a half-written archive.
void WritePayloadFile(int source, const PayloadFooter& footer, const std::string& targetPath) {
  std::string name = targetPath;
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string folder = FolderOf(targetPath);
  RemoveLeftoverTemporaries(folder, base);
  std::string tempPath;
  UniqueFd out = CreateLockedTemporary(folder + "/." + base + ".XXXXXX", targetPath, tempPath);
  // A second descriptor keeps the lock (it belongs to the open file, not to one
  // descriptor) from the close that reports late write errors until after the rename.
  UniqueFd lock(::dup(out.get()));
  try {
    if (lock.get() < 0) throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText(errno)};
    CopyRange(source, out.get(), footer.PayloadOffset, footer.PayloadSize);
    if (!out.close()) throw FileError{"Stream write error: " + ErrnoText(errno)};
    if (::rename(tempPath.c_str(), targetPath.c_str()) != 0)
      throw FileError{"Cannot create file \"" + targetPath + "\". " + ErrnoText(errno)};
  } catch (...) {
    out.reset();
    ::unlink(tempPath.c_str());
    throw;
  }
}

bool ExtractPayloadImpl(const std::string& sourcePath, const std::string& targetPath, std::string& message) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    message = MissingSourceMessage(sourcePath);
    return false;
  }
  UniqueFd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) throw FileError{"Cannot open file \"" + sourcePath + "\". " + ErrnoText(errno)};
  if (::fstat(source.get(), &st) != 0) throw FileError{"Stream read error: " + ErrnoText(errno)};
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
  WritePayloadFile(source.get(), footer, targetPath);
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
  PutLe(b.data() + 16, static_cast<uint64_t>(footer.PayloadOffset), 8);
  PutLe(b.data() + 24, static_cast<uint64_t>(footer.PayloadSize), 8);
  PutLe(b.data() + 32, footer.Reserved, 4);
  PutLe(b.data() + 36, static_cast<uint64_t>(footer.Checksum), 8);
  return b;
}

PayloadFooter ParseFooter(const uint8_t* bytes) {
  PayloadFooter f;
  std::memcpy(f.Magic.data(), bytes, 16);
  f.PayloadOffset = static_cast<int64_t>(GetLe(bytes + 16, 8));
  f.PayloadSize = static_cast<int64_t>(GetLe(bytes + 24, 8));
  f.Reserved = static_cast<uint32_t>(GetLe(bytes + 32, 4));
  f.Checksum = static_cast<int64_t>(GetLe(bytes + 36, 8));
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
  ::unlink(targetPath.c_str());
  message = failure;
  return false;
}

bool ExtractAppendedPayload(const OptionSet& options, const std::string& appDataFolder, const std::string& programPath,
                            std::string& message) {
  if (options.EX_is_URL) {
    message.clear();
    return false;
  }
  const std::string target = ContentArchivePath(appDataFolder, LocationOf(programPath).fileName);
  ForceDirectories(target.substr(0, target.rfind('/')));
  return ExtractPayload(programPath, target, message);
}

bool ExtractAppendedPayload(const OptionSet& options, std::string& message) {
  if (options.EX_is_URL) {
    message.clear();
    return false;
  }
  return ExtractAppendedPayload(options, GetAppDataFolder(), CurrentProgram().path, message);
}

}  // namespace vela
