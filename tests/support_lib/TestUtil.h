// Small helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vela::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const void* data, size_t size);
inline void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, text.data(), text.size());
}

// `n` bytes from a generator seeded with `seed` (the same bytes for the same seed).
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// Limits the size of files this process may write to `bytes` (for a forked child): a write
// beyond it fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
void LimitFileSize(uint64_t bytes);

// Runs a shell command; returns its exit status (-1 when it could not run).
int Shell(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string ShellOutput(const std::string& command);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace vela::test
