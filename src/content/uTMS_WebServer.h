// The local web server: serves the content archive under
// http://localhost:<port>/PAGEHOST/<run segment>/ from inside the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/Result.h"

namespace vela {

inline constexpr char kUrlSpaceSegment[] = "/PAGEHOST/";

// What the request handler answers.
struct WebResponse {
  int StatusCode = 200;
  std::string ContentType;
  std::string Content;  // body bytes
};

class TDataModule_WebServer {
 public:
  // `appDataFolder`: the per-program data folder whose temp/UI.zip is served.
  explicit TDataModule_WebServer(std::string appDataFolder);
  ~TDataModule_WebServer();
  TDataModule_WebServer(const TDataModule_WebServer&) = delete;
  TDataModule_WebServer& operator=(const TDataModule_WebServer&) = delete;

  // Starts (or restarts) serving on the loopback addresses at Port with a new run
  // segment. On false, errmsg holds the reason.
  bool StartWebServer(std::string& errmsg, uint16_t Port);
  void StopWebServer();

  // The run segment of the current start ("" before the first start).
  const std::string& RunSegment() const;
  // "http://localhost:<port>/PAGEHOST/<run segment>/index.html".
  std::string StartAddress() const;

  static std::string GetContentType(std::string_view FileName);

  // The request handler, for one request path (percent-decoded, without query).
  WebResponse SparkleGenericServer1ProcessRequest(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Effective user id 0.
bool IsElevated();

// Makes port 80 (or `port`) bindable by every user: net.ipv4.ip_unprivileged_port_start
// at most `port`, set now and kept in /etc/sysctl.d/. Already at most `port` counts as done.
Status ReserveUrl(uint16_t port);

}  // namespace vela
