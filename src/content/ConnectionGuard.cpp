#include "content/ConnectionGuard.h"

#include <sys/socket.h>

namespace vela {

void ConnectionGuard::Expect(int fd, bool forbidden) {
  std::lock_guard lock(mutex_);
  expected_[fd] = forbidden;
}

void ConnectionGuard::Cancel(int fd) {
  std::lock_guard lock(mutex_);
  expected_.erase(fd);
}

ConnectionGuard::Connection* ConnectionGuard::Started(int fd, Clock::time_point now) {
  auto* c = new Connection;
  c->fd = fd;
  std::lock_guard lock(mutex_);
  // A connection nobody announced (none should reach the workers) is not served.
  auto it = expected_.find(fd);
  c->forbidden = it == expected_.end() || it->second;
  if (it != expected_.end()) expected_.erase(it);
  connections_.insert(c);
  SetDeadline(c, now + limits_.header);
  return c;
}

void ConnectionGuard::RequestLine(Connection* c, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The first request keeps the deadline counted from the start of the connection.
  if (!c->betweenRequests) return;
  c->betweenRequests = false;
  SetDeadline(c, now + limits_.header);
}

void ConnectionGuard::HeaderDone(Connection* c) {
  std::lock_guard lock(mutex_);
  c->betweenRequests = false;
  SetDeadline(c, std::nullopt);
}

void ConnectionGuard::Completed(Connection* c, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  c->betweenRequests = true;
  SetDeadline(c, now + limits_.idle);
}

void ConnectionGuard::Closed(Connection* c) {
  {
    std::lock_guard lock(mutex_);
    SetDeadline(c, std::nullopt);
    connections_.erase(c);
  }
  delete c;
}

bool ConnectionGuard::Forbidden(const Connection* c) const {
  std::lock_guard lock(mutex_);
  return c->forbidden;
}

std::optional<ConnectionGuard::Clock::time_point> ConnectionGuard::Expire(Clock::time_point now,
                                                                          const std::function<void(int)>& shut) {
  std::lock_guard lock(mutex_);
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection* c = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    c->deadline.reset();
    // The descriptor stays open until the workers report the close, which takes this lock
    // first: it cannot belong to another connection here.
    if (!c->shut) {
      c->shut = true;
      if (shut)
        shut(c->fd);
      else
        ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

size_t ConnectionGuard::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionGuard::SetDeadline(Connection* c, std::optional<Clock::time_point> when) {
  if (c->deadline) deadlines_.erase({*c->deadline, c});
  c->deadline = when;
  if (when && !c->shut) deadlines_.emplace(*when, c);
}

}  // namespace vela
