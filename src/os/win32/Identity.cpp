/*
 * Tells who runs this process: its number, the user's SID as text, and whether it is elevated. The
 * last two open the process token anew for each call and give an empty text or false when a query
 * fails.
 */
#include "os/Identity.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <vector>

#include "os/win32/Wide.h"

namespace vela::os {
namespace {

// The process token, closed when the owner goes.
class ProcessToken {
 public:
  ProcessToken() {
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &handle_)) handle_ = nullptr;
  }
  ~ProcessToken() {
    if (handle_) ::CloseHandle(handle_);
  }
  ProcessToken(const ProcessToken&) = delete;
  ProcessToken& operator=(const ProcessToken&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

uint32_t ProcessId() { return ::GetCurrentProcessId(); }

std::string UserIdText() {
  ProcessToken token;
  if (!token.get()) return {};
  // Asking with no buffer fails but reports the size needed, which varies with the length of the
  // SID.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  // The SID pointer leads into buffer, which must outlive this call. The text is allocated by
  // Windows and has to go back through LocalFree.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::string result = win32::Narrow(text);
  ::LocalFree(text);
  return result;
}

bool IsElevated() {
  ProcessToken token;
  TOKEN_ELEVATION elevation{};
  DWORD size = sizeof elevation;
  return token.get() && ::GetTokenInformation(token.get(), TokenElevation, &elevation, size, &size) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace vela::os
