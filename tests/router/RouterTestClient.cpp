// A stand-in program for the router tests: registers a run segment with the router and
// answers every connection passed to it with "segment=<segment> uid=<its user> <request line>".
//
//   vela-router-test-client SEGMENT   register and serve until the router ends the channel
//   vela-router-test-client --hold SEGMENT   register and never take a connection (a hung program)
//   vela-router-test-client --probe   exit 0 when a router of this protocol version answers
//
// Prints "registered <segment>" once registered. Exit codes: 0 the router ended the
// registration, 2 no router, 3 another protocol version, 4 segment in use, 5 other refusal,
// 6 broken answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "router/RouterClient.h"

namespace {

using vela::router::RouterClient;

// Reads the request head (up to two seconds) and answers it; the connection is closed after.
void Serve(int fd, const std::string& segment) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  // The request line as this program read it: the router must not have taken any of it.
  std::string line = head.substr(0, head.find("\r\n"));
  std::printf("request %s\n", line.c_str());
  std::fflush(stdout);
  std::string body = "segment=" + segment + " uid=" + std::to_string(geteuid()) + " " + line + "\n";
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] ssize_t w = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

int ExitCode(RouterClient::Failure kind, vela::router::Refusal refusal) {
  switch (kind) {
    case RouterClient::Failure::kNotInstalled:
      return 2;
    case RouterClient::Failure::kOtherVersion:
      return 3;
    case RouterClient::Failure::kRefused:
      return refusal == vela::router::Refusal::kInUse ? 4 : 5;
    default:
      return 6;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool hold = argc == 3 && std::string(argv[1]) == "--hold";
  if (argc != 2 && !hold) {
    std::fprintf(stderr, "usage: vela-router-test-client [--hold] SEGMENT | --probe\n");
    return 64;
  }
  std::string segment = argv[argc - 1];
  if (segment == "--probe") return RouterClient::Answers() ? 0 : 1;

  RouterClient::FailureInfo failure;
  auto client = RouterClient::Register(segment, &failure);
  if (!client) {
    std::printf("failed: %s\n", client.error().c_str());
    return ExitCode(failure.kind, failure.refusal);
  }
  std::printf("registered %s\n", segment.c_str());
  std::fflush(stdout);
  if (hold) {
    for (;;) pause();
  }
  for (;;) {
    pollfd p{client->fd(), POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    std::vector<vela::UniqueFd> connections;
    vela::Status received = client->Receive(connections);
    for (auto& fd : connections) Serve(fd.get(), segment);
    if (!received) {
      std::printf("ended: %s\n", received.error().c_str());
      return 0;
    }
  }
}
