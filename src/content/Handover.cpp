#include "content/Handover.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifndef SO_PASSRIGHTS
#define SO_PASSRIGHTS 83  // Linux 6.16 and later
#endif

namespace vela {
namespace {

// The most descriptors one SCM_RIGHTS message may carry (the kernel's SCM_MAX_FD).
constexpr size_t kMaxDescriptorsPerMessage = 253;

// Closes descriptors on a thread of its own, one after the other. A close that blocks there
// delays only the closes queued behind it. The thread lives as long as the process.
class Closer {
 public:
  struct Job {
    int fd;
    bool drain;  // a Unix socket whose queued messages are read and discarded first
  };

  static Closer& Instance() {
    static Closer* closer = new Closer;  // never destroyed: its thread may still run at exit
    return *closer;
  }

  void Add(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    ready_.notify_one();
  }

 private:
  Closer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      if (job.drain) Drain(job.fd);
      ::close(job.fd);
    }
  }

  // Reads every message still queued on a shut-down Unix socket and closes what they carry.
  static void Drain(int fd) {
    char data[4096];
    std::vector<int> descriptors;
    while (ReceiveMessage(fd, data, sizeof data, descriptors) > 0) {
      for (int r : descriptors) {
        linger abortive{1, 0};
        setsockopt(r, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(r);
      }
      descriptors.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
};

// An integer socket option at SOL_SOCKET level; -1 when it cannot be read.
int SocketOption(int fd, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  return getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 && len == sizeof value ? value : -1;
}

}  // namespace

socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool SendDescriptor(int unixSocket, int fd, int flags, char byte) {
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(unixSocket, &msg, MSG_NOSIGNAL | flags) == 1;
}

std::string HandoverSocketName(uint16_t port, std::string_view segment) {
  return "vela-run/http/" + std::to_string(port) + "/" + std::string(segment);
}

ssize_t ReceiveMessage(int fd, void* data, size_t size, std::vector<int>& descriptors, bool* truncated) {
  // Room for the most descriptors one message can carry, and for credentials or a pidfd
  // should the socket ask for them.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage) + CMSG_SPACE(sizeof(ucred)) +
                                CMSG_SPACE(sizeof(int)) + 64];
  iovec iov{data, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  if (truncated && (msg.msg_flags & MSG_CTRUNC)) *truncated = true;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_len < CMSG_LEN(0)) continue;
    if (c->cmsg_type != SCM_RIGHTS
#ifdef SCM_PIDFD
        && c->cmsg_type != SCM_PIDFD
#endif
    )
      continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int r;
      std::memcpy(&r, CMSG_DATA(c) + i * sizeof(int), sizeof r);
      descriptors.push_back(r);
    }
  }
  return n;
}

bool ReceiveDescriptors(int unixSocket, std::vector<int>& received, bool& complete) {
  char byte;
  received.clear();
  ssize_t n = ReceiveMessage(unixSocket, &byte, 1, received);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  complete = n == 1;
  return true;
}

void DiscardDescriptor(int fd) {
  if (fd < 0) return;
  // Fails harmlessly on a descriptor that is no socket.
  linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Closer::Instance().Add({fd, false});
}

void DiscardUnixSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  Closer::Instance().Add({fd, true});
}

bool RefuseDescriptors(int fd) {
  int off = 0;
  return setsockopt(fd, SOL_SOCKET, SO_PASSRIGHTS, &off, sizeof off) == 0;
}

bool IsConnectedTcpSocket(int fd, sockaddr_storage& peer, socklen_t& peerLen) {
  int domain = SocketOption(fd, SO_DOMAIN);
  peerLen = sizeof peer;
  return (domain == AF_INET || domain == AF_INET6) && SocketOption(fd, SO_TYPE) == SOCK_STREAM &&
         SocketOption(fd, SO_ACCEPTCONN) == 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
}

bool PeerHasUid(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == uid;
}

}  // namespace vela
