// The test helpers that reach the system, on POSIX systems.
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestUtil.h"

namespace vela::test {

TempDir::TempDir() {
  std::string pattern = "/tmp/vela-test-XXXXXX";
  // mkdtemp fills in the X characters inside this buffer and creates the folder, so the name is
  // only known afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void LimitFileSize(uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit both drop, so an unprivileged process cannot raise them again; call this
  // in a child only.
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace vela::test
