// Who a user id counts as for the router's quotas. A local user may own a range of
// subordinate ids (/etc/subuid) and use all of them without root (a user namespace mapped
// by newuidmap), so each id of a range counts as the range's owner: one user with 65,536
// ids holds no more than one user with one. An id outside every range counts as itself;
// only root can make such ids at will.
//
// Identity is not changed by this: a connection still goes only to a program of the
// client's own user id. Only the counting is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela::router {

// The user id of a user name, when there is such a user.
using UserNameLookup = std::function<std::optional<uid_t>(const std::string& name)>;

// The system's user database (getpwnam_r).
std::optional<uid_t> SystemUserId(const std::string& name);

// Distinct user ids of the accounts in a passwd-format text ("name:x:uid:..."), the users
// the machine itself knows: the reserve of the router's channels is sized to take them all.
size_t AccountCount(std::string_view passwdText);

class IdOwners {
 public:
  // The lines of a subordinate-id file: "owner:first:count", the owner a user name or a
  // number. Comments (#), blank and malformed lines are skipped. Where ranges overlap, the
  // earlier line counts. A range whose owner names nobody counts as one user of its own
  // (its first id). An owner that itself lies in another range counts as that range's owner.
  static IdOwners Parse(std::string_view text, const UserNameLookup& lookup);

  // The user `id` counts as: its range's owner, or itself.
  uid_t OwnerOf(uid_t id) const;

  // Distinct owners of the ranges.
  size_t OwnerCount() const;
  size_t RangeCount() const { return ranges_.size(); }

 private:
  struct Range {
    uint64_t first;
    uint64_t end;  // one past the last
    uid_t owner;
  };
  std::vector<Range> ranges_;  // disjoint, by first id
};

// A subordinate-id file followed as it changes: Refresh() looks at the file's status at
// most once per `every` and reads it again when that changed (written, replaced, removed).
// A missing file means no ranges; an unreadable one keeps what was read before.
class IdOwnersFile {
 public:
  explicit IdOwnersFile(std::string path, UserNameLookup lookup = SystemUserId,
                        std::chrono::milliseconds every = std::chrono::milliseconds(1000));

  // True when the owners changed. `now` is the caller's clock.
  bool Refresh(std::chrono::steady_clock::time_point now);
  const IdOwners& owners() const { return owners_; }
  const std::string& path() const { return path_; }

 private:
  bool Load();

  std::string path_;
  UserNameLookup lookup_;
  std::chrono::milliseconds every_;
  std::optional<std::chrono::steady_clock::time_point> checked_;
  struct Seen {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Seen& o) const;
  } seen_;
  IdOwners owners_;
};

}  // namespace vela::router
