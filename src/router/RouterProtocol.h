// The registration protocol between vela-http-router and the programs it passes connections
// to. Shared by the router and by its clients; no GUI library, no server code.
//
// Over the router's Unix stream socket (one fixed path):
//   router -> client  "VELA-ROUTER <version>\n"       greeting, at once on connect
//   client -> router  "REGISTER <run segment>\n"      decimal digits, 1 to 32 of them
//   router -> client  "OK\n" or "REFUSED <reason>\n"  reason: IN-USE, INVALID, LIMIT
//   router -> client  "C" with one descriptor (SCM_RIGHTS), once per passed connection
// A registration lasts as long as its connection: closing the connection ends it. A client
// that reads another version in the greeting treats the router as not installed.
//
// A passed connection is a connected TCP socket whose request has not been read: the router
// only peeked at its request line, so the program reads the whole request itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/RequestRouting.h"

namespace vela::router {

// Where the router listens for registrations.
inline constexpr std::string_view kSocketPath = "/run/vela-run/http.sock";
inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kGreetingWord = "VELA-ROUTER";
inline constexpr std::string_view kRegisterWord = "REGISTER";
inline constexpr std::string_view kOkLine = "OK";
inline constexpr std::string_view kRefusedWord = "REFUSED";
// The data byte that carries each passed connection.
inline constexpr char kHandoverByte = 'C';
// Longest protocol line, newline included; a longer one is a protocol error.
inline constexpr size_t kMaxLine = 128;
// Run segments: decimal digits only (the program's have 18 or 19).
inline constexpr size_t kMaxSegmentLength = 32;
// The base of every run segment's URL space: "/PAGEHOST/<segment>/".
inline constexpr std::string_view kUrlPrefix = kUrlSpaceSegment;

// Why the router refused a registration.
enum class Refusal {
  kInUse,    // a live connection holds the segment
  kInvalid,  // not a run segment, or not a REGISTER line
  kLimit,    // the user holds too many connections to the router
};

bool IsValidSegment(std::string_view segment);

// Protocol lines, each with its trailing newline.
std::string GreetingLine(int version = kProtocolVersion);
std::string RegisterLine(std::string_view segment);
std::string OkLine();
std::string RefusedLine(Refusal why);

// Parsers take one line without its newline.
// The version of a greeting; nothing when the line is not a greeting.
std::optional<int> ParseGreeting(std::string_view line);
// The segment of a valid REGISTER line; nothing otherwise.
std::optional<std::string> ParseRegister(std::string_view line);
// The refusal of a REFUSED line (an unknown reason counts as kInvalid); nothing otherwise.
std::optional<Refusal> ParseRefused(std::string_view line);

std::string_view RefusalText(Refusal why);

}  // namespace vela::router
