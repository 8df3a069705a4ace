// The update transport on libcurl, which is loaded when the first transfer starts: most
// starts of a program never check for an update, and libcurl with its own libraries (TLS,
// LDAP, SASL, RTMP, SSH) would otherwise be loaded and relocated before the first page.
#define CURL_DISABLE_TYPECHECK  // the calls go through the pointers below
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "update/UpdateTransport.h"

namespace vela::update {
namespace {

// libcurl's soname of its current ABI (since 7.16).
constexpr char kCurlLibrary[] = "libcurl.so.4";

// The functions of libcurl the transport calls, looked up once for the whole process.
struct CurlApi {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <class F>
bool Find(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// The loaded library, or the reason it could not be used; libcurl stays loaded until the
// process ends (its global state is initialised once).
const Result<CurlApi>& Curl() {
  static const Result<CurlApi> api = []() -> Result<CurlApi> {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      // Said once: a failed check is otherwise quiet, and this one fails at every show.
      std::string text =
          std::string("cannot load ") + kCurlLibrary + " for the update check: " + (why ? why : "not found");
      std::fprintf(stderr, "%s\n", text.c_str());
      return Error{std::move(text)};
    }
    CurlApi f{};
    if (!Find(library, "curl_global_init", f.globalInit) || !Find(library, "curl_easy_init", f.easyInit) ||
        !Find(library, "curl_easy_cleanup", f.easyCleanup) || !Find(library, "curl_easy_setopt", f.easySetopt) ||
        !Find(library, "curl_easy_perform", f.easyPerform) || !Find(library, "curl_easy_getinfo", f.easyGetinfo) ||
        !Find(library, "curl_easy_strerror", f.easyStrerror) || !Find(library, "curl_slist_append", f.slistAppend) ||
        !Find(library, "curl_slist_free_all", f.slistFreeAll)) {
      return Error{std::string(kCurlLibrary) + " lacks a function the update check needs"};
    }
    if (f.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error{std::string("cannot initialise ") + kCurlLibrary};
    return f;
  }();
  return api;
}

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
    const Result<CurlApi>& loaded = Curl();
    if (!loaded) return Error{url + ": " + loaded.error()};
    const CurlApi& f = *loaded;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(f.easyInit(), f.easyCleanup);
    if (!curl) return Error{"cannot start an HTTP transfer"};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(f.slistAppend(nullptr, "Cache-Control: no-cache"),
                                                               f.slistFreeAll);
    Transfer transfer{&sink, &stop, maxBytes, stallTime_};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    f.easySetopt(c, CURLOPT_URL, url.c_str());
    f.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    f.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    f.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    f.easySetopt(c, CURLOPT_MAXREDIRS, 5L);
    f.easySetopt(c, CURLOPT_FAILONERROR, 1L);
    f.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
    f.easySetopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    f.easySetopt(c, CURLOPT_USERAGENT, kUserAgent);
    f.easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
    f.easySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    f.easySetopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    f.easySetopt(c, CURLOPT_WRITEDATA, &transfer);
    f.easySetopt(c, CURLOPT_ERRORBUFFER, errorText);
    f.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
    f.easySetopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    f.easySetopt(c, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = f.easyPerform(c);
    if (code == CURLE_OK) {
      const char* effective = nullptr;
      if (finalUrl)
        *finalUrl = f.easyGetinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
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
    return Error{url + ": " + (errorText[0] ? std::string(errorText) : std::string(f.easyStrerror(code)))};
  }

 private:
  std::chrono::milliseconds stallTime_;
};

}  // namespace

std::unique_ptr<IUpdateTransport> MakeCurlTransport(std::chrono::milliseconds stallTime) {
  return std::make_unique<CurlTransport>(stallTime);
}

}  // namespace vela::update
