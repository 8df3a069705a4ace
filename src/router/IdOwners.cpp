/*
 * Turns subordinate-id text into a sorted table of disjoint ranges, each with the user it counts
 * for, and follows the file that text comes from. Refresh limits how often the file is looked at,
 * Load compares its status and reads it, and Parse builds a whole new table that replaces the old
 * one. Lookups are binary searches, so they depend on the order and disjointness that Parse sets
 * up. The same line splitting and strict number reading also count the accounts in passwd-format
 * text.
 */
#include "router/IdOwners.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela::router {
namespace {

// One past the largest 32-bit id, kept in 64 bits so that the end of a range can equal it without
// wrapping to 0.
constexpr uint64_t kIdSpace = uint64_t{1} << 32;
// A subordinate-id file is a few lines per user; anything far larger is not one.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

// The digits must fill the whole text: "12x", "+12", an empty field and a value past 64 bits all
// give nothing.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// An entry too large for the buffer gives the same empty result as an unknown name.
std::optional<uid_t> SystemUserId(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_uid;
}

size_t AccountCount(std::string_view text) {
  std::set<uint64_t> uids;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    // A last line without a newline takes all that is left, which ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t a = line.find(':');
    // A missing colon carries npos on through b and c, so the one test of c rejects any line with
    // fewer than three.
    size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    size_t c = b == std::string_view::npos ? b : line.find(':', b + 1);
    if (c == std::string_view::npos) continue;
    // For "bob:x:1000:" b is 5 and c is 10, which cuts out "1000". Accounts sharing an id count
    // once.
    if (auto uid = Number(line.substr(b + 1, c - b - 1)); uid && *uid < kIdSpace) uids.insert(*uid);
  }
  return uids.size();
}

IdOwners IdOwners::Parse(std::string_view text, const UserNameLookup& lookup) {
  // Covered parts so far, by first id: a later line only adds what no earlier line has.
  std::map<uint64_t, Range> covered;
  // Fills only the gaps: with [100, 200) covered, adding [50, 250) stores [50, 100) and [200,
  // 250). Inserting into a map leaves the iterator valid, so the walk can go on.
  auto add = [&](uint64_t first, uint64_t end, uid_t owner) {
    uint64_t from = first;
    auto it = covered.upper_bound(first);
    // The range that starts at or before `first` may reach past it; what it covers is skipped.
    if (it != covered.begin()) from = std::max(from, std::prev(it)->second.end);
    for (; it != covered.end() && it->first < end; ++it) {
      if (it->first > from) covered.emplace(from, Range{from, it->first, owner});
      from = std::max(from, it->second.end);
    }
    if (from < end) covered.emplace(from, Range{from, end, owner});
  };
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t a = line.find(':');
    size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos || line.find(':', b + 1) != std::string_view::npos) continue;
    std::string name(line.substr(0, a));
    auto first = Number(line.substr(a + 1, b - a - 1));
    auto count = Number(line.substr(b + 1));
    if (name.empty() || !first || !count || *count == 0 || *first >= kIdSpace) continue;
    // The count is capped before the addition, so a huge one cannot wrap the sum: first 4294967290
    // with count 100 ends at 4294967296.
    const uint64_t end = std::min(*first + std::min(*count, kIdSpace), kIdSpace);
    // A name first (as newuidmap matches it), then a number; a range whose owner names
    // nobody counts as one user: its first id.
    std::optional<uid_t> owner = lookup ? lookup(name) : std::nullopt;
    if (!owner) {
      // 4294967295 is left out because as a uid_t it is -1, which stands for no user; such a range
      // falls back to its first id.
      if (auto number = Number(name); number && *number < kIdSpace - 1) owner = static_cast<uid_t>(*number);
    }
    add(*first, end, owner ? *owner : static_cast<uid_t>(*first));
  }
  IdOwners result;
  for (auto& [first, range] : covered) result.ranges_.push_back(range);
  // Neighbouring parts of one owner become one range.
  std::vector<Range> merged;
  // Needs the order by first id that the map gave. [100, 150) and [150, 200) of one owner become
  // [100, 200), and RangeCount reports one.
  for (const Range& r : result.ranges_) {
    if (!merged.empty() && merged.back().end == r.first && merged.back().owner == r.owner)
      merged.back().end = r.end;
    else
      merged.push_back(r);
  }
  result.ranges_ = std::move(merged);
  // An owner inside another range (ids nested in a user namespace's own ranges, say)
  // counts as that range's owner; a cycle ends where it started.
  for (Range& r : result.ranges_) {
    std::set<uid_t> seen{r.owner};
    // If 100005 owns this range and lies in a range of 1000, the owner becomes 1000; 1000 then
    // maps to itself, is already in `seen`, and the walk stops.
    for (uid_t next = result.OwnerOf(r.owner); seen.insert(next).second; next = result.OwnerOf(next)) r.owner = next;
  }
  return result;
}

// The last range starting at or before `id` is the only one that can hold it. The end is
// exclusive: 165536 is outside [100000, 165536) and counts as itself.
uid_t IdOwners::OwnerOf(uid_t id) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), uint64_t{id},
                             [](uint64_t value, const Range& r) { return value < r.first; });
  if (it == ranges_.begin()) return id;
  --it;
  return id < it->end ? it->owner : id;
}

size_t IdOwners::OwnerCount() const {
  std::set<uid_t> owners;
  for (const Range& r : ranges_) owners.insert(r.owner);
  return owners.size();
}

// Device and inode tell a replaced file, size and times a rewritten one; ctime moves even when
// mtime is set back.
bool IdOwnersFile::Seen::operator==(const Seen& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

// Reads nothing yet: the table is empty until the first Refresh.
IdOwnersFile::IdOwnersFile(std::string path, UserNameLookup lookup, std::chrono::milliseconds every)
    : path_(std::move(path)), lookup_(std::move(lookup)), every_(every) {}

bool IdOwnersFile::Refresh(std::chrono::steady_clock::time_point now) {
  if (path_.empty()) return false;
  if (checked_ && now - *checked_ < every_) return false;
  // Set before loading, so a failed attempt also waits `every_` before the next.
  checked_ = now;
  return Load();
}

bool IdOwnersFile::Load() {
  Seen seen;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    seen = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return false;  // cannot tell: keep what was read
  }
  // A file missing from the start equals the default `seen_`, so nothing is parsed or logged for
  // it.
  if (seen == seen_) return false;
  std::string text;
  if (seen.exists) {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO without a writer.
    UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
      std::fprintf(stderr, "vela-http-router: %s: %s (the ranges read before stay)\n", path_.c_str(),
                   ErrnoText(errno).c_str());
      // `seen_` stays as it was, so the next look that is due tries the file again.
      return false;
    }
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "vela-http-router: %s: %s (the ranges read before stay)\n", path_.c_str(),
                     ErrnoText(errno).c_str());
        return false;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > kMaxFileBytes) {
        std::fprintf(stderr, "vela-http-router: %s: larger than %zu bytes, read no further\n", path_.c_str(),
                     kMaxFileBytes);
        break;
      }
    }
  }
  // This status was taken before the open, so a change made during the read can still show as a
  // difference at the next look.
  seen_ = seen;
  // For a file that has gone the text is empty, and parsing it drops every range.
  owners_ = IdOwners::Parse(text, lookup_);
  std::fprintf(stderr, "vela-http-router: %s: subordinate id ranges: %zu (owners: %zu)\n", path_.c_str(),
               owners_.RangeCount(), owners_.OwnerCount());
  // Says the table was rebuilt, even if its ranges came out the same; the router then recounts its
  // quotas.
  return true;
}

}  // namespace vela::router
