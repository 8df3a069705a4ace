// Bookkeeping of the connections the HTTP workers serve: whether a connection's client may
// be served at all (the owner check made when it was accepted), and a total deadline for
// each request's header, so a client that trickles its header byte by byte (slowloris)
// cannot hold a connection for longer than the deadline. The idle time-out of the
// workers restarts with every byte and does not stop that.
//
// The deadlines:
//   - a new connection must complete its first request's header within `header`;
//   - after an answer, the next request's line must come within `idle` and its header
//     within `header` of the line.
// Past its deadline a connection is shut down; the worker then sees the end and closes it.
// All members may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace vela {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    Clock::duration header = std::chrono::seconds(10);
    Clock::duration idle = std::chrono::seconds(60);
  };
  // One served connection; owned by the guard from Started to Closed.
  struct Connection {
    int fd = -1;
    bool forbidden = false;
    bool betweenRequests = false;
    std::optional<Clock::time_point> deadline;
    // Its place in the deadline queue: never later than `deadline`, but left in place when
    // the deadline moves later or goes (as it does for every kept-alive request) and moved
    // only when that place comes up.
    std::optional<Clock::time_point> queued;
    bool shut = false;
    // The length of the current request's target; only the worker serving the connection
    // touches it.
    size_t targetBytes = 0;
  };

  explicit ConnectionGuard(Limits limits) : limits_(limits) {}

  // Before `fd` is given to the workers: whether its client may be served.
  void Expect(int fd, bool forbidden);
  // The workers refused `fd` (and closed it): forget its verdict.
  void Cancel(int fd);

  // The workers took `fd`; the first request's header deadline starts now.
  Connection* Started(int fd, Clock::time_point now);
  // A request line was read.
  void RequestLine(Connection* c, Clock::time_point now);
  // The request's header is complete: no deadline while the request is answered.
  void HeaderDone(Connection* c);
  // An answer was sent; the connection waits for its next request.
  void Completed(Connection* c, Clock::time_point now);
  // The workers closed the connection.
  void Closed(Connection* c);

  bool Forbidden(const Connection* c) const;

  // Shuts down (`shut`, by default shutdown(2) both ways) every connection past its
  // deadline; returns the next deadline still ahead, if any.
  std::optional<Clock::time_point> Expire(Clock::time_point now, const std::function<void(int)>& shut = {});

  size_t size() const;

 private:
  void SetDeadline(Connection* c, std::optional<Clock::time_point> when);
  // Takes the first entry off the deadline queue.
  Connection* PopFirst();

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<int, bool> expected_;  // fd -> forbidden, until the workers take it
  std::set<Connection*> connections_;
  std::set<std::pair<Clock::time_point, Connection*>> deadlines_;
};

}  // namespace vela
