// Where the router sends a connection, by the first bytes it received.
#include <gtest/gtest.h>

#include <string>

#include "router/RequestLine.h"

namespace vela::router {
namespace {

TEST(RequestLineTest, FindsTheRunSegmentOfTheTarget) {
  struct Case {
    std::string bytes;
    bool final;
    HeadKind kind;
    std::string segment;
  } cases[] = {
      {"GET /PAGEHOST/2025113014305207742/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", false, HeadKind::kTarget,
       "2025113014305207742"},
      {"GET /PAGEHOST/12/ HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      {"POST /PAGEHOST/12/a?x=/PAGEHOST/99/ HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      // Escapes are decoded as the program decodes them.
      {"GET /PAGEHOST/1%32/x HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      {"GET /%50AGEHOST/12/x HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      // Absolute form.
      {"GET http://localhost/PAGEHOST/12/x HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      // Empty lines before the request line are skipped.
      {"\r\n\r\nGET /PAGEHOST/12/x HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      // Targets that name no run segment: answered by the router (404).
      {"GET / HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST/12 HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST//x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST/12a/x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST/-12/x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST/" + std::string(33, '1') + "/x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /pagehost/12/x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      {"GET /PAGEHOST/12%2Fx HTTP/1.1\r\n", false, HeadKind::kTarget, "12"},
      {"GET mailto:x HTTP/1.1\r\n", false, HeadKind::kTarget, ""},
      // Incomplete: wait for more, unless no more will be looked at.
      {"", false, HeadKind::kNeedMore, ""},
      {"GE", false, HeadKind::kNeedMore, ""},
      {"GET /PAGEHOST/12/ind", false, HeadKind::kNeedMore, ""},
      // A target that does not end within the bytes looked at is too long; a line cut
      // anywhere else is not a request line.
      {"GET /PAGEHOST/12/ind", true, HeadKind::kTooLong, ""},
      {"GET /" + std::string(kMaxRequestLineBytes - 5, 'a'), true, HeadKind::kTooLong, ""},
      {"GET ", true, HeadKind::kBad, ""},
      {"GET /PAGEHOST/12/ HTTP/1.", true, HeadKind::kTarget, "12"},
      {std::string(kMaxRequestLineBytes, 'G'), true, HeadKind::kBad, ""},
      {"\r\n", false, HeadKind::kNeedMore, ""},
      // Not a request line.
      {" GET /PAGEHOST/12/ HTTP/1.1\r\n", false, HeadKind::kBad, ""},
      {"GET\r\n", false, HeadKind::kBad, ""},
      {"GET /PAGEHOST/12/\r\n", false, HeadKind::kBad, ""},
      {"GET  /PAGEHOST/12/ HTTP/1.1\r\n", false, HeadKind::kBad, ""},
      {"G(T /PAGEHOST/12/ HTTP/1.1\r\n", false, HeadKind::kBad, ""},
      {std::string("\x16\x03\x01\x02\x00", 5), false, HeadKind::kBad, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.final ? " (final)" : ""));
    RequestHead head = ParseRequestHead(c.bytes, c.final);
    EXPECT_EQ(head.kind, c.kind);
    EXPECT_EQ(head.segment, c.segment);
  }
}

}  // namespace
}  // namespace vela::router
