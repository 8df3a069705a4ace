// The browser folder of the tab views for one run. Tabs of every program keep their pages'
// data in the one shared page folder; two processes must not open it at once (two network
// processes would write one store). The first program holds a lock on it for its whole run;
// a program that finds it held uses a folder of its own for that run, removed at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vela {

class PageBrowserFolder {
 public:
  // Locks the shared page folder under `appDataRoot` (creating it), or when another process
  // holds it, makes a folder of this run's own beside it ("PAGEHOST.run-XXXXXX"). In
  // `privateMode` the engine writes nothing there: the shared folder, without a lock. Folders
  // of earlier runs that ended without removing theirs (their lock free) are removed first.
  static std::unique_ptr<PageBrowserFolder> Acquire(const std::string& appDataRoot, bool privateMode = false);
  // Lets the lock go; a folder of this run's own is deleted.
  ~PageBrowserFolder();
  PageBrowserFolder(const PageBrowserFolder&) = delete;
  PageBrowserFolder& operator=(const PageBrowserFolder&) = delete;

  const std::string& Path() const { return path_; }
  // True for the shared page folder, false for a folder of this run's own.
  bool Shared() const { return !own_; }

  // Name of the lock file inside the shared page folder.
  static constexpr char kLockFileName[] = ".pages.lock";

 private:
  PageBrowserFolder(std::string path, intptr_t lockFd, bool own) : path_(std::move(path)), lockFd_(lockFd), own_(own) {}

  std::string path_;
  // The lock held on the folder, if any: a locked descriptor, or on Windows the lock file's
  // HANDLE opened without sharing.
  intptr_t lockFd_ = -1;
  bool own_ = false;
};

}  // namespace vela
