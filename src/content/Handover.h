// Handing a client connection over to the process that serves its run segment: each
// process listens on an abstract Unix socket named after its port and segment, and a
// connection's socket travels there as SCM_RIGHTS. Both ends check the other's user id.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// The abstract Unix socket name (without the leading NUL) of the process serving
// `segment` on `port`.
std::string HandoverSocketName(uint16_t port, std::string_view segment);

// The abstract Unix socket address (leading NUL, no terminator) for `name`; returns its
// length for bind and connect.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr);

// Sends the descriptor `fd` over the connected Unix socket `unixSocket` (SCM_RIGHTS, with
// the one data byte 'C', as the port-80 router passes connections too); `flags` are added
// to MSG_NOSIGNAL. True when the byte went out. `byte` sends another data byte (tests of
// the receiving side).
bool SendDescriptor(int unixSocket, int fd, int flags, char byte = 'C');

// Reads one message from the Unix socket `fd` without waiting: at most `size` bytes into
// `data`, and every descriptor it carries (SCM_RIGHTS, and a pidfd should the socket ask
// for one) appended to `descriptors`, close-on-exec; the caller owns them. The control
// buffer takes as many descriptors as one message can carry, so the kernel never closes any
// of them on the reading thread. `truncated` (when given) is set when control data was cut
// off all the same. Returns the count of bytes, 0 at the end of the stream, -1 on an error
// (errno; EAGAIN: no message yet); an interrupted read is retried.
ssize_t ReceiveMessage(int fd, void* data, size_t size, std::vector<int>& descriptors, bool* truncated = nullptr);

// Receives the descriptors sent with one message on `unixSocket` without waiting. False
// when no message is there yet. Otherwise true: `received` holds every descriptor that
// came (the caller owns them; close the unwanted ones with DiscardDescriptor) and
// `complete` says whether the message carried its one data byte; a failed receive gives
// none and not complete. The control buffer takes as many descriptors as one message can
// carry, so the kernel never closes any of them on this thread.
bool ReceiveDescriptors(int unixSocket, std::vector<int>& received, bool& complete);

// Closes a descriptor that arrived where none was wanted, without letting its close block
// the calling thread: the last close of a socket whose sender set a long SO_LINGER and
// queued data to a peer that never reads would wait out the linger. A socket is switched to
// an abortive close (SO_LINGER {1, 0}) and every such descriptor is closed on a separate
// closer thread.
void DiscardDescriptor(int fd);

// Ends a Unix stream socket whose peer may have queued descriptors in it (closing it would
// close those on this thread): shuts it down at once, so nothing more can arrive, then reads
// every queued message on the closer thread, discards their descriptors and closes it.
void DiscardUnixSocket(int fd);

// Makes the Unix socket `fd` refuse descriptors (SO_PASSRIGHTS off; a sender then gets
// EPERM), for sockets that never take any. False where the kernel has no such option.
bool RefuseDescriptors(int fd);

// True when `fd` is a connected TCP socket (IPv4 or IPv6, not listening); `peer` receives
// its peer's address.
bool IsConnectedTcpSocket(int fd, sockaddr_storage& peer, socklen_t& peerLen);

// True when the process at the other end of the Unix socket `fd` runs as `uid`.
bool PeerHasUid(int fd, uid_t uid);

}  // namespace vela
