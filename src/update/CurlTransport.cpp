// The update transport on libcurl.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "update/UpdateTransport.h"

namespace vela::update {
namespace {

// Give up on a server that does not answer the connection.
constexpr long kConnectTimeoutSeconds = 20;
// The user-agent text of the update component's requests.
constexpr char kUserAgent[] = "s";

struct Transfer {
  const IUpdateTransport::Sink* sink;
  const IUpdateTransport::StopRequest* stop;
  uint64_t maxBytes;
  std::chrono::milliseconds stallTime;
  uint64_t received = 0;
  bool tooLarge = false;
  bool stopped = false;
  bool stalled = false;
  // When the last byte arrived (or the transfer began), on the monotonic clock.
  uint64_t receivedAtLastByte = 0;
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->maxBytes - t->received) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  if (!(*t->sink)(reinterpret_cast<const uint8_t*>(data), n)) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Called about once a second and on every piece, also while connecting and while no data
// arrives; a non-zero answer ends the transfer. Ends it when the caller asks, or when no
// byte has arrived for the stall time (any byte counts as progress, however slow).
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->stop && (*t->stop)()) {
    t->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (t->received != t->receivedAtLastByte) {
    t->receivedAtLastByte = t->received;
    t->lastByte = now;
  } else if (now - t->lastByte >= t->stallTime) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

class CurlTransport final : public IUpdateTransport {
 public:
  explicit CurlTransport(std::chrono::milliseconds stallTime) : stallTime_(stallTime) {}

  Status Get(const std::string& url, uint64_t maxBytes, const Sink& sink, const StopRequest& stop,
             std::string* finalUrl) override {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error{"cannot start an HTTP transfer"};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"), curl_slist_free_all);
    Transfer transfer{&sink, &stop, maxBytes, stallTime_};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
      const char* effective = nullptr;
      if (finalUrl)
        *finalUrl = curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
                        ? std::string(effective)
                        : url;
      return Status::Ok();
    }
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      return Error{url + ": the file is larger than the " + std::to_string(maxBytes) + " bytes announced"};
    if (transfer.stopped) return Error{url + ": stopped"};
    if (transfer.stalled)
      return Error{url + ": no data arrived for " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallTime_).count()) + " s"};
    return Error{url + ": " + (errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code)))};
  }

 private:
  std::chrono::milliseconds stallTime_;
};

}  // namespace

std::unique_ptr<IUpdateTransport> MakeCurlTransport(std::chrono::milliseconds stallTime) {
  return std::make_unique<CurlTransport>(stallTime);
}

}  // namespace vela::update
