#include "router/Handover.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "content/Handover.h"
#include "router/RouterProtocol.h"

#ifndef SO_PASSRIGHTS
#define SO_PASSRIGHTS 83
#endif
namespace vela::router {

// The program's own hand-over between its processes sends the same message: one byte 'C'
// with the descriptor attached.
static_assert(kHandoverByte == 'C');

bool SendConnection(int channel, int fd) { return vela::SendDescriptor(channel, fd, MSG_DONTWAIT); }

namespace {

// Past this many descriptors waiting for the closing thread (it is stuck on one), the
// caller closes the next ones itself after the abortive-close setting.
constexpr size_t kMaxPendingCloses = 4096;

void AbortiveClose(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd);
}

}  // namespace

struct DescriptorCloser::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> queue;
  size_t busy = 0;
  bool stop = false;
};

DescriptorCloser::DescriptorCloser() : state_(std::make_shared<State>()) {
  // Detached: a close that waits forever (a hung file system server) must not hold up the
  // end of the process. The state lives as long as either side needs it.
  std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
      if (state->queue.empty()) return;
      int fd = state->queue.front();
      state->queue.pop_front();
      ++state->busy;
      lock.unlock();
      AbortiveClose(fd);
      lock.lock();
      --state->busy;
    }
  }).detach();
}

DescriptorCloser::~DescriptorCloser() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_all();
}

void DescriptorCloser::Close(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.size() < kMaxPendingCloses) {
      state_->queue.push_back(fd);
      state_->wake.notify_one();
      return;
    }
  }
  AbortiveClose(fd);
}

size_t DescriptorCloser::Pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + state_->busy;
}

void RefuseDescriptors(int unixSocket) {
  int off = 0;
  // ENOPROTOOPT on kernels without the option: nothing to turn off there.
  setsockopt(unixSocket, SOL_SOCKET, SO_PASSRIGHTS, &off, sizeof off);
}

ssize_t ReceiveBytes(int fd, char* data, size_t size, DescriptorCloser& closer, bool& carried) {
  std::vector<int> descriptors;
  ssize_t n = ReceiveMessage(fd, data, size, descriptors, &carried);
  int saved = errno;
  for (int received : descriptors) closer.Close(received);
  if (!descriptors.empty()) carried = true;
  errno = saved;
  return n;
}

void CloseUnixConnection(int fd, DescriptorCloser& closer) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  // What was queued before the shutdown is bounded by the peer's send buffer.
  char data[4096];
  for (int i = 0; i < 4096; ++i) {
    bool carried = false;
    if (ReceiveBytes(fd, data, sizeof data, closer, carried) <= 0) break;
  }
  ::close(fd);
}

}  // namespace vela::router
