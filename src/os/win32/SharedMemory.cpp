/*
 * Opens a named block of memory backed by the paging file, or makes it if it does not exist yet.
 * On failure the block comes back without a view; otherwise it holds the mapping and its view
 * until Close.
 */
#include "os/SharedMemory.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "os/win32/Wide.h"

namespace vela::os {

// A session's own namespace: each signed-in user has a block of their own.
std::string SharedMemoryName(const std::string& name) { return "Local\\" + name; }

SharedMemory SharedMemory::Open(const std::string& name, size_t size) {
  return OpenSystemName(SharedMemoryName(name), size);
}

SharedMemory SharedMemory::OpenSystemName(const std::string& objectName, size_t size) {
  SharedMemory block;
  const HANDLE mapping =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(uint64_t(size) >> 32),
                           static_cast<DWORD>(size), win32::Widen(objectName).c_str());
  if (!mapping) return block;
  // The creation call sets this error even when it succeeds, so it must be read before another
  // Windows call replaces it.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!view) {
    ::CloseHandle(mapping);
    return block;
  }
  block.handle_ = reinterpret_cast<intptr_t>(mapping);
  block.view_ = view;
  block.size_ = size;
  block.created_ = !existed;  // a new mapping comes filled with zeros
  return block;
}

// The reset members make a second call do nothing; created_ keeps its value.
void SharedMemory::Close() {
  if (view_) ::UnmapViewOfFile(view_);
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  view_ = nullptr;
  size_ = 0;
  handle_ = -1;
}

}  // namespace vela::os
