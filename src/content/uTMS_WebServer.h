// The local web server: serves the content archive under
// http://localhost:<port>/PAGEHOST/<run segment>/ from inside the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "content/HttpService.h"
#include "support/Log.h"
#include "support/Result.h"

namespace vela {

// The page answered while the content archive is missing (UTF-8; sent in the ANSI code page).
inline constexpr char kMissingArchivePage[] = "文件已经损坏，请重新安装进行修复(UI文件找不到)！";
// Prefix of the log line for an entry that could not be read from the archive.
inline constexpr char kArchiveErrorLogPrefix[] = ">>>>>>>>>>>>>>>Error：";

// The archive file exists but cannot be opened for reading. Answered with 500 and the
// class name "EFOpenError".
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the server module takes from its surroundings. Empty functions mean the real ones.
struct WebServerEnvironment {
  std::function<LocalTime()> clock;             // local time of the start (NowLocal)
  std::function<int()> random;                  // the segment's number, 0..99 (a seeded generator)
  std::function<void(const std::string&)> log;  // the archive error log (WriteLog(…, true))
  HttpServiceConfig service;                    // port and segment are set by StartWebServer
};

// The run segment of a start at local time `t` with the random number `random` (0..99):
// "YYYYMMDDhhmmsszzz" followed by the number without leading zeros.
std::string MakeRunSegment(const LocalTime& t, int random);

// Where the server reads the content archive, opened anew (by its path) for every request
// that the caches cannot answer, so that a replaced file is read anew.
struct ContentArchiveLocation {
  // The archive is the payload appended to this packaged program, read where it lies in
  // the program file (its footer says where); a program without a valid footer has no
  // archive (the missing-archive page).
  static ContentArchiveLocation InProgram(std::string programPath) { return {std::move(programPath), true}; }
  // The archive is this file of its own (an extracted UI.zip).
  static ContentArchiveLocation InFile(std::string archivePath) { return {std::move(archivePath), false}; }

  std::string path;
  bool appended = false;  // path names a packaged program, not an archive file
};

class TDataModule_WebServer {
 public:
  // `appDataFolder`: the per-program data folder whose temp/UI.zip is served.
  explicit TDataModule_WebServer(std::string appDataFolder);
  TDataModule_WebServer(std::string appDataFolder, WebServerEnvironment environment);
  TDataModule_WebServer(ContentArchiveLocation location, WebServerEnvironment environment);
  ~TDataModule_WebServer();
  TDataModule_WebServer(const TDataModule_WebServer&) = delete;
  TDataModule_WebServer& operator=(const TDataModule_WebServer&) = delete;

  // Starts (or restarts) serving on the loopback addresses at Port with a new run
  // segment: on port 80 through the router when one is installed, else on its own sockets.
  // On false, errmsg holds the reason and LastStartFailure() its kind. Port 0 lets the
  // system pick a free port (see Port()).
  bool StartWebServer(std::string& errmsg, uint16_t Port);
  // Why the last StartWebServer failed (kNone after a success).
  HttpService::Failure LastStartFailure() const;
  // Called (on the server's own thread) when a running server loses its run segment to
  // another program while the router restarts, and so can no longer serve; from the next
  // StartWebServer on. The text says why.
  void SetSegmentLostHandler(std::function<void(const std::string&)> handler);
  // Stops serving; the run segment's addresses no longer answer.
  void StopWebServer();

  // The run segment of the current start ("" before the first start). It lives here only:
  // the request handler and the start address are this object's, and the windows take the
  // address from StartAddress().
  const std::string& RunSegment() const;
  // The port of the current start (80 before the first start).
  uint16_t Port() const;
  // "http://+:<port>/PAGEHOST/<run segment>/", or "http://+:80/" before the first start.
  std::string BaseUrl() const;
  // "http://localhost:<port>/PAGEHOST/<run segment>/index.html".
  std::string StartAddress() const;
  bool Active() const;

  static std::string GetContentType(std::string_view FileName);

  // The archive entry a request path names: every "/PAGEHOST/" removed, then every run
  // segment, then the first character dropped.
  static std::string EntryNameOf(std::string_view path, std::string_view runSegment);

  // The request handler, for one request path (percent-decoded, without query), whatever
  // the method. Errors other than the archive reader's leave it as exceptions (EFOpenError
  // when the archive cannot be opened); the server answers them with ExceptionResponse.
  WebResponse SparkleGenericServer1ProcessRequest(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Effective user id 0.
bool IsElevated();

}  // namespace vela
