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
    if (c->queued) deadlines_.erase({*c->queued, c});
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
    Connection* c = PopFirst();
    if (!c->deadline) continue;
    if (*c->deadline > now) {
      SetDeadline(c, c->deadline);  // it moved later: queued again at its deadline
      continue;
    }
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
  // The first entry is moved to its connection's deadline, so the answer is that deadline.
  while (!deadlines_.empty() && deadlines_.begin()->second->deadline != deadlines_.begin()->first) {
    Connection* c = PopFirst();
    SetDeadline(c, c->deadline);
  }
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

size_t ConnectionGuard::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionGuard::SetDeadline(Connection* c, std::optional<Clock::time_point> when) {
  c->deadline = when;
  if (!when || c->shut) return;  // a queued entry goes when it comes up
  // Queued no later than the deadline: it is moved when it comes up (Expire). Only an
  // earlier deadline is queued at once. A kept-alive connection so changes its deadline
  // three times a request without touching the queue.
  if (c->queued && *c->queued <= *when) return;
  if (c->queued) deadlines_.erase({*c->queued, c});
  deadlines_.emplace(*when, c);
  c->queued = when;
}

ConnectionGuard::Connection* ConnectionGuard::PopFirst() {
  Connection* c = deadlines_.begin()->second;
  deadlines_.erase(deadlines_.begin());
  c->queued.reset();
  return c;
}

}  // namespace vela
