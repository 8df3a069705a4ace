// Who a user id counts as: the subordinate-id file read as lines of ranges, and followed as
// it changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "TestUtil.h"
#include "router/IdOwners.h"

namespace vela::router {
namespace {

using namespace std::chrono_literals;

std::optional<uid_t> FakeUsers(const std::string& name) {
  static const std::map<std::string, uid_t> users{{"alice", 1000}, {"bob", 1001}, {"1002", 4242}};
  auto it = users.find(name);
  if (it == users.end()) return std::nullopt;
  return it->second;
}

TEST(IdOwnersTest, AnIdOfARangeCountsAsItsOwner) {
  const std::string file =
      "# subordinate ids\n"
      "alice:100000:65536\n"
      "\n"
      "  bob:165536:65536  \n"
      "1003:231072:10\r\n"
      "1002:300000:10\n"     // a name first: the user called "1002" is 4242
      "ghost:400000:10\n"    // nobody of that name: the range is one user of its own
      "bob:100000:200000\n"  // overlaps alice's: the earlier line counts, the rest is bob's
      "alice:500000:0\n"     // empty
      "alice:x:10\nalice:600000\nalice:700000:10:1\n:800000:10\n"  // malformed
      "alice:4294967290:100\n"                                     // clipped at the end of the id space
      "200005:900000:10\n";  // an owner inside another range counts as that range's owner
  IdOwners owners = IdOwners::Parse(file, FakeUsers);
  struct Case {
    uid_t id, owner;
  } cases[] = {
      {0, 0},           {1000, 1000},        {99999, 99999},      {100000, 1000},   {165535, 1000},   {165536, 1001},
      {231071, 1001},   {231072, 1003},      {231081, 1003},      {231082, 1001},   {299999, 1001},   {300000, 4242},
      {300009, 4242},   {300010, 300010},    {400003, 400000},    {500000, 500000}, {600005, 600005}, {700005, 700005},
      {800005, 800005}, {4294967290u, 1000}, {4294967295u, 1000}, {900003, 1001},
  };
  for (const auto& c : cases) EXPECT_EQ(owners.OwnerOf(c.id), c.owner) << "id " << c.id;
  EXPECT_EQ(owners.OwnerCount(), 5u);  // alice, bob, 1003, 4242, ghost's range
}

TEST(IdOwnersTest, OwnersInEachOthersRangesEndTheirChain) {
  IdOwners owners = IdOwners::Parse("100005:200000:10\n200005:100000:10\n", FakeUsers);
  // Each range's owner lies in the other: a cycle, followed once round.
  EXPECT_EQ(owners.OwnerOf(200003), owners.OwnerOf(200004));
  EXPECT_EQ(owners.OwnerOf(100003), owners.OwnerOf(100004));
}

TEST(IdOwnersTest, CountsTheAccountsOfAPasswdText) {
  EXPECT_EQ(AccountCount("root:x:0:0:root:/root:/bin/bash\n"
                         "# comment\n"
                         "daemon:x:1:1::/:/usr/sbin/nologin\n"
                         "toor:x:0:0::/root:/bin/sh\n"  // the same id again
                         "broken\n"
                         "bad:x:uid:1::/:/bin/sh\n"
                         "alice:x:1000:1000::/home/alice:/bin/bash"),
            3u);
  EXPECT_EQ(AccountCount(""), 0u);
}

TEST(IdOwnersFileTest, FollowsTheFileAsItChanges) {
  vela::test::TempDir dir;
  const std::string path = dir / "subuid";
  IdOwnersFile file(path, FakeUsers, 1000ms);
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // No file: no ranges, and nothing changed.
  EXPECT_FALSE(file.Refresh(now));
  EXPECT_EQ(file.owners().OwnerOf(100001), 100001u);

  vela::test::WriteFileText(path, "alice:100000:65536\n");
  EXPECT_FALSE(file.Refresh(now + 500ms)) << "looked at again before its time";
  EXPECT_TRUE(file.Refresh(now += 1s));
  EXPECT_EQ(file.owners().OwnerOf(100001), 1000u);
  EXPECT_FALSE(file.Refresh(now += 1s)) << "nothing changed";

  // Written in place with text of the same length.
  vela::test::WriteFileText(path, "bob00:100000:65536\n");
  vela::test::WriteFileText(path, "bob:100000:65536\n\n\n");
  EXPECT_TRUE(file.Refresh(now += 1s));
  EXPECT_EQ(file.owners().OwnerOf(100001), 1001u);

  // Replaced by another file (as the system's tools write it).
  vela::test::WriteFileText(dir / "subuid.new", "alice:100000:65536\n");
  ASSERT_EQ(std::rename((dir / "subuid.new").c_str(), path.c_str()), 0);
  EXPECT_TRUE(file.Refresh(now += 1s));
  EXPECT_EQ(file.owners().OwnerOf(100001), 1000u);

  // Removed: no ranges.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(file.Refresh(now += 1s));
  EXPECT_EQ(file.owners().OwnerOf(100001), 100001u);

  // Unreadable (when not root): what was read stays until it can be read.
  if (geteuid() != 0) {
    vela::test::WriteFileText(path, "alice:100000:65536\n");
    ASSERT_TRUE(file.Refresh(now += 1s));
    vela::test::WriteFileText(path, "bob:100000:65536\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(file.Refresh(now += 1s));
    EXPECT_EQ(file.owners().OwnerOf(100001), 1000u);
  }
}

}  // namespace
}  // namespace vela::router
