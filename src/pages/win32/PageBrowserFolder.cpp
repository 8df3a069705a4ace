// Windows: the lock on a page folder is its lock file held open without sharing (Windows
// lets it go when the process ends, however it ends); a run's own folder is made with a
// random name beside the shared one.
#include "pages/PageBrowserFolder.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "crypto/Crypto.h"
#include "os/win32/Wide.h"
#include "support/Folders.h"

namespace vela {

namespace {

constexpr char kRunFolderMark[] = ".run-";
constexpr intptr_t kNoLock = -1;

// The lock file of `folder`, opened without sharing; kNoLock when it is missing, held
// elsewhere or cannot be opened (GetLastError tells why). Reparse points are not followed.
intptr_t LockFolder(const std::string& folder, bool create) {
  const std::wstring path = os::win32::Widen(folder + "\\" + PageBrowserFolder::kLockFileName);
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoLock;
  return reinterpret_cast<intptr_t>(file);
}

void Unlock(intptr_t lock) {
  if (lock != kNoLock) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

// Removes the folders of runs that ended without removing their own (their lock is free).
void RemoveEndedRunFolders(const std::string& shared) {
  const std::filesystem::path parent = std::filesystem::path(os::win32::Widen(shared)).parent_path();
  const std::wstring prefix =
      std::filesystem::path(os::win32::Widen(shared)).filename().wstring() + os::win32::Widen(kRunFolderMark);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    if (entry.path().filename().wstring().rfind(prefix, 0) != 0) continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const intptr_t lock = LockFolder(os::win32::Narrow(entry.path().wstring()), false);
    if (lock == kNoLock) continue;
    Unlock(lock);  // a folder cannot be removed while its file is open
    std::error_code removed;
    std::filesystem::remove_all(entry.path(), removed);
  }
}

// A new folder beside `shared` with a random suffix; empty when none could be made.
std::string MakeRunFolder(const std::string& shared) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[6] = {};
    if (!crypto::RandomBytes(random)) return {};
    std::string name = shared + kRunFolderMark;
    for (uint8_t byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    if (CreateDirectoryW(os::win32::Widen(name).c_str(), nullptr)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace

std::unique_ptr<PageBrowserFolder> PageBrowserFolder::Acquire(const std::string& appDataRoot, bool privateMode) {
  const std::string shared = PageBrowserFolderPath(appDataRoot);
  ForceDirectories(shared);
  if (privateMode) return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, kNoLock, false));
  RemoveEndedRunFolders(shared);
  const intptr_t lock = LockFolder(shared, true);
  if (lock != kNoLock) return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, lock, false));
  const DWORD lockError = GetLastError();
  const std::string own = MakeRunFolder(shared);
  if (own.empty()) {
    std::fprintf(stderr, "The tabs' browser folder %s is in use and no folder of this run's own can be made: %s\n",
                 shared.c_str(), os::win32::WindowsErrorText(GetLastError()).c_str());
    return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, kNoLock, false));
  }
  if (lockError != ERROR_SHARING_VIOLATION) {
    std::fprintf(stderr, "The tabs' browser folder %s cannot be locked (%s): this run uses %s\n", shared.c_str(),
                 os::win32::WindowsErrorText(lockError).c_str(), own.c_str());
  }
  return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(own, LockFolder(own, true), true));
}

PageBrowserFolder::~PageBrowserFolder() {
  Unlock(lockFd_);  // lets the lock go, before the folder can be removed
  if (own_) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(os::win32::Widen(path_)), ec);
  }
}

}  // namespace vela
