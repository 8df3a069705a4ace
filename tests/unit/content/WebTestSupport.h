// Fixtures for the web server tests: content archives made with Info-ZIP, a curl client,
// and a server environment that never touches the machine's settings.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "build_settings.h"
#include "content/uTMS_WebServer.h"
#include "support/Folders.h"

namespace vela::test {

// Captures the archive error log lines of a server.
class LogCapture {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Serves on its own sockets only: never registers with a router the machine may run.
inline WebServerEnvironment TestEnvironment(LogCapture* log = nullptr) {
  WebServerEnvironment env;
  env.service.useRouter = false;
  if (log) env.log = log->Sink();
  env.service.threads = 2;
  return env;
}

// Writes `files` (name -> bytes) under `folder` and packs them with Info-ZIP into
// `archive`, encrypted with `password`.
inline void MakeArchive(const std::string& folder, const std::map<std::string, std::string>& files,
                        const std::string& archive, const std::string& password = settings::kArchivePassword) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : files) {
    std::filesystem::path path = std::filesystem::path(folder) / name;
    std::filesystem::create_directories(path.parent_path());
    WriteFileBytes(path.string(), bytes.data(), bytes.size());
  }
  std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
  std::filesystem::remove(archive);
  std::string command = "cd " + ShellQuote(folder) + " && LC_ALL=C.UTF-8 zip -q -r -D -X -P " + ShellQuote(password) +
                        " " + ShellQuote(archive) + " .";
  ASSERT_EQ(Shell(command), 0) << command;
}

struct HttpAnswer {
  int status = 0;
  std::string contentType;
  std::string body;
};

// One request with the curl tool, on a connection of its own.
inline HttpAnswer Fetch(const std::string& url, const std::string& method = "GET") {
  TempDir tmp;
  std::string bodyFile = tmp / "body";
  std::string command = "curl -sS -g --max-time 20 -X " + method + " -o " + ShellQuote(bodyFile) +
                        " -w '%{http_code}\\n%{content_type}' " + ShellQuote(url);
  std::string out = ShellOutput(command);
  HttpAnswer answer;
  size_t newline = out.find('\n');
  answer.status = std::atoi(out.substr(0, newline).c_str());
  if (newline != std::string::npos) answer.contentType = out.substr(newline + 1);
  auto bytes = ReadFileBytes(bodyFile);
  answer.body.assign(bytes.begin(), bytes.end());
  return answer;
}

// Everything that arrives on `fd` until the other end closes it or `waitMs` pass in silence.
inline std::string ReadToEnd(int fd, int waitMs = 10000) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, waitMs) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline std::string ToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A per-program data folder with HOME and XDG_CONFIG_HOME pointed into a temporary folder.
class WebServerTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_ / "home/.config").c_str(), 1);
    appData_ = tmp_ / "home/.config/4F2A91C0";
    std::filesystem::create_directories(appData_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  std::string ArchivePath() const { return ContentArchivePath(appData_); }

  TempDir tmp_;
  std::string appData_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vela::test
