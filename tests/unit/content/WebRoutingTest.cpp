// Content types, entry names, run segments and the routing of new connections.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "content/HttpService.h"
#include "content/RequestRouting.h"
#include "content/WebResponse.h"
#include "content/uTMS_WebServer.h"

namespace vela {
namespace {

// Checks, with no server running, the functions that turn request text into decisions: content
// type, entry name, run segment, decoded path, route, request line limit, error answer and
// cross-site refusal. Each test walks a table of inputs and expected results with EXPECT, so a bad
// row does not hide the ones after it. Time, random number and port are passed in as arguments,
// which keeps the results fixed. State passes between calls only in the request line test, which
// hands one RequestLineScan back in with each longer prefix.
TEST(WebContentType, TableOfExtensions) {
  struct Row {
    const char* path;
    const char* type;
  };
  // Only the text from the last dot on counts, with ASCII case ignored: "/b.tar.gz" is looked up
  // by ".gz" and gives application/gzip, while "/x.html." ends in a bare dot and finds nothing. A
  // name that is all extension, such as "/.css", still has a type.
  const Row rows[] = {
      {"/PAGEHOST/1/index.html", "text/html"},
      {"/a/b.htm", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/s.css", "text/css"},
      {"/app.js", "application/javascript"},
      {"/d.json", "application/json"},
      {"/d.xml", "application/xml"},
      {"/t.txt", "text/plain"},
      {"/t.csv", "text/csv"},
      {"/p.jpg", "image/jpeg"},
      {"/p.JPEG", "image/jpeg"},
      {"/IMG/Logo.PNG", "image/png"},
      {"/p.gif", "image/gif"},
      {"/p.bmp", "image/bmp"},
      {"/p.svg", "image/svg+xml"},
      {"/d.pdf", "application/pdf"},
      {"/a.zip", "application/zip"},
      {"/a.tar", "application/x-tar"},
      {"/b.tar.gz", "application/gzip"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.otf", "font/otf"},
      {"/f.ttf", "font/ttf"},
      {"/v.mp4", "video/mp4"},
      {"/v.avi", "video/x-msvideo"},
      {"/v.mov", "video/quicktime"},
      {"/v.mkv", "video/x-matroska"},
      {"/v.wmv", "video/x-ms-wmv"},
      {"/v.flv", "video/x-flv"},
      {"/v.webm", "video/webm"},
      {"/v.3gp", "video/3gpp"},
      {"/v.m4v", "video/x-m4v"},
      // Outside the table or without an extension.
      {"/favicon.ico", "application/octet-stream"},
      {"/p.webp", "application/octet-stream"},
      {"/m.wasm", "application/octet-stream"},
      {"/s.mp3", "application/octet-stream"},
      {"/docs.old/readme", "application/octet-stream"},  // "/" does not end the search
      {"/PAGEHOST/1/", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/x.css\\y", "application/octet-stream"},  // "\" ends it
      {"/a:b", "application/octet-stream"},             // ":" ends it
      {"/x.txt:stream", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/x.html.", "application/octet-stream"},
      {"/.css", "text/css"},
      {"/x.Css", "text/css"},
      {"/x.cssx", "application/octet-stream"},
      {"/x.\xC3\x89", "application/octet-stream"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TDataModule_WebServer::GetContentType(row.path), row.type) << "path: " << row.path;
}

TEST(WebEntryName, PrefixAndSegmentRemovedFirstCharacterDropped) {
  const std::string seg = "2025113014305207742";
  struct Row {
    std::string path;
    std::string entry;
  };
  // Traced for the row with "/a/PAGEHOST/b.js": taking out each "/PAGEHOST/" leaves the segment
  // and "/ab.js", taking out the segment leaves "/ab.js", and dropping the first character gives
  // "ab.js". The match is case-sensitive, so "/pagehost/" stays in the name.
  const Row rows[] = {
      {"/PAGEHOST/" + seg + "/css/site.css", "css/site.css"},
      {"/PAGEHOST/" + seg + "/index.html", "index.html"},
      {"/PAGEHOST/" + seg + "/", ""},
      {"/PAGEHOST/" + seg + "/css/", "css/"},
      {"/PAGEHOST/" + seg + "/IMG/Logo.PNG", "IMG/Logo.PNG"},
      // Every occurrence goes, wherever it stands.
      {"/PAGEHOST/" + seg + "/a/PAGEHOST/b.js", "ab.js"},
      {"/PAGEHOST/" + seg + "/x" + seg + ".js", "x.js"},
      {"/PAGEHOST/" + seg + "/pagehost/b.js", "pagehost/b.js"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TDataModule_WebServer::EntryNameOf(row.path, seg), row.entry) << "path: " << row.path;
  // An empty path has no first character to drop, and an empty segment has nothing to take out;
  // neither may fail.
  EXPECT_EQ(TDataModule_WebServer::EntryNameOf("", seg), "");
  EXPECT_EQ(TDataModule_WebServer::EntryNameOf("/index.html", ""), "index.html");
}

TEST(WebRunSegment, DateTimeDigitsThenNumberWithoutLeadingZeros) {
  struct Row {
    LocalTime t;
    int random;
    const char* segment;
  };
  // The time fills 17 digits, year to milliseconds, each part padded with zeros: 3:04:05.006 on 2
  // January 2024 becomes "20240102030405006". The number follows unpadded, so 10 makes 19 digits
  // in all, and 0 or 7 makes 18.
  const Row rows[] = {
      {{2025, 11, 30, 14, 30, 52, 77}, 42, "2025113014305207742"},
      {{2025, 11, 30, 14, 30, 52, 77}, 0, "202511301430520770"},
      {{2025, 11, 30, 14, 30, 52, 77}, 7, "202511301430520777"},
      {{2025, 11, 30, 14, 30, 52, 77}, 99, "2025113014305207799"},
      {{2024, 1, 2, 3, 4, 5, 6}, 10, "2024010203040500610"},
      {{2024, 12, 31, 23, 59, 59, 999}, 5, "202412312359599995"},
  };
  for (const Row& row : rows) EXPECT_EQ(MakeRunSegment(row.t, row.random), row.segment) << row.segment;
}

TEST(WebRequestTarget, PathDecodedWithoutQuery) {
  struct Row {
    const char* target;
    std::string path;
  };
  // A malformed escape is kept as text: "%zz" and the cut-off "%4" come out unchanged. "+" stays a
  // plus, since it means a space only in form data. An absolute target loses scheme and host, and
  // one without a path becomes "/".
  const Row rows[] = {
      {"/PAGEHOST/1/index.html", "/PAGEHOST/1/index.html"},
      {"/PAGEHOST/1/a%20b.html?x=%20#frag", "/PAGEHOST/1/a b.html"},
      {"/%E5%9B%BE.png", "/\xE5\x9B\xBE.png"},
      {"/%e5%9b%be.png", "/\xE5\x9B\xBE.png"},
      {"/%50AGEHOST/1/", "/PAGEHOST/1/"},
      {"/bad%zzescape%4", "/bad%zzescape%4"},
      {"/a+b", "/a+b"},
      {"http://localhost:80/PAGEHOST/1/x.js?q", "/PAGEHOST/1/x.js"},
      {"http://localhost", "/"},
      {"*", "*"},
  };
  for (const Row& row : rows) EXPECT_EQ(RequestTargetPath(row.target), row.path) << "target: " << row.target;
}

TEST(WebRouting, FirstRequestLineDecidesTheProcess) {
  const std::string own = "2025113014305207742";
  struct Row {
    std::string head;
    // True when no more bytes will be looked at: an unfinished line must then get a verdict
    // instead of kNeedMore.
    bool final;
    RouteKind kind;
    std::string segment;
  };
  // kOther takes a segment of digits closed by a "/": "/PAGEHOST/12/x" gives "12", but
  // "/PAGEHOST/12", letters, dots, a decoded NUL or 40 digits stay kLocal. The segment
  // 20251130143052077 is `own` without its last two digits, so comparing only a prefix would take
  // it for ours. The TLS bytes hold no line end and are still settled at once, without waiting for
  // one.
  const Row rows[] = {
      {"GET /PAGEHOST/" + own + "/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", false, RouteKind::kOwn, ""},
      {"POST /PAGEHOST/" + own + "/ HTTP/1.1\r\n", false, RouteKind::kOwn, ""},
      {"\r\nGET /PAGEHOST/" + own + "/a HTTP/1.1\r\n", false, RouteKind::kOwn, ""},
      {"GET /%50AGEHOST/" + own + "/a HTTP/1.1\r\n", false, RouteKind::kOwn, ""},
      {"GET /PAGEHOST/20251130143052077/x.css HTTP/1.1\r\n", false, RouteKind::kOther, "20251130143052077"},
      {"GET /PAGEHOST/12/x HTTP/1.0\n", false, RouteKind::kOther, "12"},
      {"GET http://localhost/PAGEHOST/12/x HTTP/1.1\r\n", false, RouteKind::kOther, "12"},
      // Not routed anywhere else: answered here.
      {"GET / HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/ HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/12 HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST//x HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/../../x/ HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/abc/x HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/%00/x HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"GET /PAGEHOST/" + std::string(40, '1') + "/x HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", false, RouteKind::kLocal, ""},  // TLS hello
      {" GET / HTTP/1.1\r\n", false, RouteKind::kLocal, ""},
      // Incomplete: wait for more, unless nothing more will be looked at.
      {"", false, RouteKind::kNeedMore, ""},
      {"GE", false, RouteKind::kNeedMore, ""},
      {"GET /PAGEHOST/" + own.substr(0, 5), false, RouteKind::kNeedMore, ""},
      {"GET /PAGEHOST/" + own + "/index.html", false, RouteKind::kNeedMore, ""},
      {"GET /PAGEHOST/" + own + "/index.html", true, RouteKind::kLocal, ""},
      {"\r\n\r\n", false, RouteKind::kNeedMore, ""},
  };
  for (const Row& row : rows) {
    Route route = RouteRequestHead(row.head, own, row.final);
    EXPECT_EQ(static_cast<int>(route.kind), static_cast<int>(row.kind)) << "head: " << row.head;
    EXPECT_EQ(route.segment, row.segment) << "head: " << row.head;
  }
}

TEST(WebRequestLine, LimitAndEndFoundInOneScan) {
  // "GET /" takes 5 bytes and " HTTP/1.1" takes 9, so filling up with the limit less 14 gives a
  // line of exactly the limit. The line end does not count towards it.
  const std::string atLimit = "GET /" + std::string(kMaxRequestLineBytes - 14, 'a') + " HTTP/1.1";
  ASSERT_EQ(atLimit.size(), kMaxRequestLineBytes);
  struct Row {
    const char* name;
    std::string head;
    RequestLineState state;
  };
  // The rows hold the bound from both sides: filling with the limit less 13 is one byte over. A
  // line already over it is kTooLong before its end arrives. Skipped empty lines count as well, or
  // a stream of line feeds would never reach a verdict.
  const Row rows[] = {
      {"complete", "GET / HTTP/1.1\r\nHost: x\r\n", RequestLineState::kComplete},
      {"bare line feed", "GET / HTTP/1.1\n", RequestLineState::kComplete},
      {"empty lines first", "\r\n\r\nGET / HTTP/1.1\r\n", RequestLineState::kComplete},
      {"no end yet", "GET /index.ht", RequestLineState::kNeedMore},
      {"at the limit", atLimit + "\r\n", RequestLineState::kComplete},
      {"at the limit, end not yet here", atLimit + "\r", RequestLineState::kNeedMore},
      {"one byte over", "GET /" + std::string(kMaxRequestLineBytes - 13, 'a') + " HTTP/1.1\r\n",
       RequestLineState::kTooLong},
      {"over without an end", "GET /" + std::string(kMaxRequestLineBytes, 'a'), RequestLineState::kTooLong},
      {"only empty lines", std::string(kMaxRequestLineBytes + 2, '\n'), RequestLineState::kTooLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestLineScan scan;
    EXPECT_EQ(ScanRequestLine(row.head, scan), row.state);
    // The same bytes arriving one at a time give the same verdict, each byte looked at once.
    RequestLineScan trickled;
    RequestLineState state = RequestLineState::kNeedMore;
    size_t looked = 0;
    for (size_t n = 1; n <= row.head.size() && state == RequestLineState::kNeedMore; ++n) {
      const size_t before = trickled.scanned;
      // Each call gets the whole prefix from its first byte, not just the new byte; `trickled`
      // remembers how far the earlier calls came.
      state = ScanRequestLine(std::string_view(row.head).substr(0, n), trickled);
      looked += trickled.scanned - before;
    }
    EXPECT_EQ(state, row.state);
    // Less than the whole head is right when text follows the line: the "complete" row is settled
    // at its 16th byte, and "Host: x" is not looked at.
    EXPECT_LE(looked, row.head.size());
  }
}

TEST(WebErrorAnswer, ClassNameAndMessage) {
  struct Row {
    WebResponse response;
    std::string body;
  };
  // The class line ends in a space before its line break, and the message bytes pass unchanged,
  // UTF-8 included. For std::bad_alloc the class name and what() are the same text, hence the
  // repetition.
  const Row rows[] = {
      {ExceptionResponse(EFOpenError("Cannot open file \"/x/UI.zip\". Permission denied")),
       "Exception Class: EFOpenError \r\nMessage: Cannot open file \"/x/UI.zip\". Permission denied"},
      {ExceptionResponse(std::bad_alloc()), "Exception Class: std::bad_alloc \r\nMessage: std::bad_alloc"},
      {ExceptionResponse(std::runtime_error("\xE4\xB8\xAD")),
       "Exception Class: std::runtime_error \r\nMessage: \xE4\xB8\xAD"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.response.StatusCode, 500);
    EXPECT_EQ(row.response.ContentType, "text/plain");
    EXPECT_EQ(std::string(row.response.Content.begin(), row.response.Content.end()), row.body);
  }
}

// Requests of another site's pages are refused; a page of ours that the engine opened in a
// new tab arrives marked "cross-site" but still names our origin, and is ours.
TEST(WebCrossSite, RefusedUnlessOriginOrRefererNamesThisServer) {
  struct Case {
    std::string_view site, origin, referer;
    bool foreign;
  };
  const Case cases[] = {
      {"same-origin", "", "", false},
      {"none", "", "", false},
      {"cross-site", "", "", true},
      {"Cross-Site", "", "http://evil.example/page", true},
      {"cross-site", "", "http://localhost/PAGEHOST/1/index.html", false},
      {"cross-site", "", "http://127.0.0.1:8080/", false},
      {"cross-site", "", "http://127.0.0.1:9090/", true},
      {"cross-site", "", "http://localhost.evil.example/", true},
      {"cross-site", "", "https://localhost/", true},
      {"cross-site", "http://evil.example", "http://localhost/", true},
      {"cross-site", "http://[::1]:8080", "", false},
      {"cross-site", "null", "", true},
      {"same-site", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " origin=" + std::string(c.origin) + " referer=" + std::string(c.referer));
    EXPECT_EQ(IsForeignCrossSiteRequest(c.site, c.origin, c.referer, 8080), c.foreign);
  }
}

}  // namespace
}  // namespace vela
