// Passing a TCP connection to the program that registered its run segment, and keeping
// descriptors sent by clients from ever blocking the router.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace vela::router {

// Sends the connected socket `fd` over the registration channel `channel`: the hand-over
// byte with the descriptor attached (SCM_RIGHTS). Never waits: a program that does not take
// its connections fills its channel, and then this fails. True when the byte went out; otherwise errno says why.
bool SendConnection(int channel, int fd);

// Closes descriptors that arrived where none was expected, on a thread of its own. Closing
// the last copy of a socket can wait: a TCP socket with SO_LINGER and unsent data waits for
// its linger time, a file of a user-space file system for its server. Sockets are first set
// to linger {1, 0} (an abortive close, which does not wait), and the close itself happens
// off the caller's thread, so the caller never waits for it.
class DescriptorCloser {
 public:
  DescriptorCloser();
  ~DescriptorCloser();
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  // Takes `fd` over; never waits.
  void Close(int fd);
  // Descriptors taken and not yet closed (for tests).
  size_t Pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Turns off the receiving of descriptors on a Unix socket where the kernel offers that
// (SO_PASSRIGHTS): a sender's SCM_RIGHTS then fails on its side. Kernels without it keep
// delivering them, so every read still uses ReceiveBytes.
void RefuseDescriptors(int unixSocket);

// Reads at most `size` bytes from the Unix stream socket `fd` without waiting, with room
// for every descriptor one message may carry, so none is dropped (and closed) by the
// kernel inside this call. Descriptors that came go to `closer`; `carried` is set when
// there were any or the control data was cut. Returns what recv returns.
ssize_t ReceiveBytes(int fd, char* data, size_t size, DescriptorCloser& closer, bool& carried);

// Ends a Unix stream connection without waiting: shut down both ways (the peer can send
// nothing more), reads what was queued before, giving its descriptors to `closer`, then
// closes. Closing with descriptors still queued would close them on this thread.
void CloseUnixConnection(int fd, DescriptorCloser& closer);

}  // namespace vela::router
