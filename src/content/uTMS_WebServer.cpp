#include "content/uTMS_WebServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "build_settings.h"
#include "content/Payload.h"
#include "content/RequestRouting.h"
#include "content/ZipArchive.h"
#include "content/ZipEntryCache.h"
#include "content/ZipEntryStream.h"
#include "content/ZipIndex.h"
#include "support/CodePage.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"

namespace vela {
namespace {

struct ContentTypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr ContentTypeRow kContentTypes[] = {
    {".html", "text/html"},        {".htm", "text/html"},
    {".css", "text/css"},          {".js", "application/javascript"},
    {".json", "application/json"}, {".xml", "application/xml"},
    {".txt", "text/plain"},        {".csv", "text/csv"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
    {".png", "image/png"},         {".gif", "image/gif"},
    {".bmp", "image/bmp"},         {".svg", "image/svg+xml"},
    {".pdf", "application/pdf"},   {".zip", "application/zip"},
    {".tar", "application/x-tar"}, {".gz", "application/gzip"},
    {".woff", "font/woff"},        {".woff2", "font/woff2"},
    {".otf", "font/otf"},          {".ttf", "font/ttf"},
    {".mp4", "video/mp4"},         {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},   {".mkv", "video/x-matroska"},
    {".wmv", "video/x-ms-wmv"},    {".flv", "video/x-flv"},
    {".webm", "video/webm"},       {".3gp", "video/3gpp"},
    {".m4v", "video/x-m4v"},
};
constexpr std::string_view kDefaultContentType = "application/octet-stream";

// Entries larger than this are sent while they are read instead of being read whole first.
constexpr uint64_t kStreamAbove = 1 << 20;

// Every non-overlapping occurrence of `from`, left to right; an empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size())
    out.append(text.substr(pos, hit - pos));
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string MakeRunSegment(const LocalTime& t, int random) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d%d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond, random);
  return text;
}

struct TDataModule_WebServer::Impl {
  ContentArchiveLocation location;
  WebServerEnvironment env;
  std::string segment;
  uint16_t port = 80;
  std::unique_ptr<HttpService> service;
  // The index of the archive's directory, shared by the worker threads; checked against
  // the file each request opens.
  mutable ArchiveIndexCache index;
  // The decoded bytes of small entries of that same archive, read and checked before.
  mutable DecodedEntryCache cache;
  HttpService::Failure failure = HttpService::Failure::kNone;
  // Archive-read errors are caused by requests: a flood of them cannot fill the disk.
  mutable LogRateLimit logLimit{20, std::chrono::seconds(3)};

  // A log line that cannot be written is lost; it never changes the answer.
  void Log(const std::string& message) const {
    uint64_t heldBack = 0;
    if (!logLimit.Allow(LogRateLimit::Clock::now(), &heldBack)) return;
    const std::string line =
        heldBack == 0 ? message : message + " (" + std::to_string(heldBack) + " similar lines left out)";
    try {
      if (env.log)
        env.log(line);
      else
        WriteLog(line, true);
    } catch (...) {
    }
  }
};

namespace {

// A large entry sent while it is read. A read error (damage found on the way, or a wrong
// CRC-32 at the end) is logged like the error of a whole read; the connection is then
// closed before the body is complete.
class ArchiveEntryBody : public ResponseBody {
 public:
  ArchiveEntryBody(std::unique_ptr<ArchiveEntryStream> stream, std::function<void(const std::string&)> log)
      : stream_(std::move(stream)), log_(std::move(log)) {}
  uint64_t size() const override { return length_; }
  void Seek(uint64_t offset, uint64_t length) override {
    stream_->Seek(offset, length);
    length_ = length;
  }
  size_t Read(uint8_t* buffer, size_t max) override {
    try {
      return stream_->Read(buffer, max);
    } catch (const ArchiveError& e) {
      if (!logged_) log_(kArchiveErrorLogPrefix + std::string(e.what()));
      logged_ = true;
      throw;
    }
  }

 private:
  std::unique_ptr<ArchiveEntryStream> stream_;
  uint64_t length_ = stream_->size();
  std::function<void(const std::string&)> log_;
  bool logged_ = false;
};

}  // namespace

TDataModule_WebServer::TDataModule_WebServer(std::string appDataFolder)
    : TDataModule_WebServer(std::move(appDataFolder), WebServerEnvironment{}) {}

TDataModule_WebServer::TDataModule_WebServer(std::string appDataFolder, WebServerEnvironment environment)
    : TDataModule_WebServer(ContentArchiveLocation::InFile(ContentArchivePath(appDataFolder)), std::move(environment)) {
}

TDataModule_WebServer::TDataModule_WebServer(ContentArchiveLocation location, WebServerEnvironment environment)
    : impl_(std::make_unique<Impl>()) {
  impl_->location = std::move(location);
  impl_->env = std::move(environment);
}

TDataModule_WebServer::~TDataModule_WebServer() { StopWebServer(); }

bool TDataModule_WebServer::StartWebServer(std::string& errmsg, uint16_t Port) {
  StopWebServer();
  impl_->failure = HttpService::Failure::kNone;

  LocalTime now = impl_->env.clock ? impl_->env.clock() : NowLocal();
  std::function<int()> draw = impl_->env.random;
  if (!draw) {
    // Seeded from the clock; the process id keeps two copies started in the same instant apart.
    auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    draw = [random = std::mt19937(static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32) ^
                                  (static_cast<uint32_t>(getpid()) << 16)),
            number = std::uniform_int_distribution<int>(0, 99)]() mutable { return number(random); };
  }

  HttpServiceConfig config = impl_->env.service;
  config.port = Port;
  // Two starts in the same millisecond may draw the same number; the live one keeps its
  // segment and this start draws again.
  std::string reason;
  for (int attempt = 0; attempt < 20; ++attempt) {
    impl_->segment = MakeRunSegment(now, draw());
    impl_->port = Port;
    config.segment = impl_->segment;
    HttpService::Failure failure;
    auto service = HttpService::Start(
        config, [this](std::string_view path) { return SparkleGenericServer1ProcessRequest(path); }, &failure);
    if (service.ok()) {
      impl_->failure = HttpService::Failure::kNone;
      impl_->service = std::move(service).value();
      impl_->port = impl_->service->port();
      return true;
    }
    reason = service.error();
    impl_->failure = failure;
    if (failure != HttpService::Failure::kSegmentInUse) break;
  }
  errmsg = "Could not add the following Url to the server: " + BaseUrl() + " (" + reason + ")";
  return false;
}

void TDataModule_WebServer::StopWebServer() { impl_->service.reset(); }

HttpService::Failure TDataModule_WebServer::LastStartFailure() const { return impl_->failure; }

void TDataModule_WebServer::SetSegmentLostHandler(std::function<void(const std::string&)> handler) {
  impl_->env.service.onSegmentLost = std::move(handler);
}

const std::string& TDataModule_WebServer::RunSegment() const { return impl_->segment; }

uint16_t TDataModule_WebServer::Port() const { return impl_->port; }

bool TDataModule_WebServer::Active() const { return impl_->service != nullptr; }

std::string TDataModule_WebServer::BaseUrl() const {
  if (impl_->segment.empty()) return "http://+:80/";
  return "http://+:" + std::to_string(impl_->port) + kUrlSpaceSegment + impl_->segment + "/";
}

std::string TDataModule_WebServer::StartAddress() const {
  return "http://localhost:" + std::to_string(impl_->port) + kUrlSpaceSegment + impl_->segment + "/index.html";
}

std::string TDataModule_WebServer::GetContentType(std::string_view FileName) {
  // The extension runs from the last ".", "\" or ":"; "/" does not end the search, so a
  // dot in a folder name gives no extension to the file below it.
  size_t pos = FileName.find_last_of(".\\:");
  if (pos == std::string_view::npos || FileName[pos] != '.') return std::string(kDefaultContentType);
  std::string extension(FileName.substr(pos));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& row : kContentTypes)
    if (row.extension == extension) return std::string(row.type);
  return std::string(kDefaultContentType);
}

std::string TDataModule_WebServer::EntryNameOf(std::string_view path, std::string_view runSegment) {
  std::string name = ReplaceAll(ReplaceAll(path, kUrlSpaceSegment), runSegment);
  return name.empty() ? name : name.substr(1);
}

WebResponse TDataModule_WebServer::SparkleGenericServer1ProcessRequest(std::string_view path) const {
  WebResponse response;
  std::string contentType = GetContentType(path);
  std::string entryName = EntryNameOf(path, impl_->segment);
  const std::string& archivePath = impl_->location.path;

  // A small entry read before is answered from the cache when a stat of the path shows
  // the same archive file it was read from; anything else (no such file, another file, an
  // entry not held) takes the full way below, which raises the errors.
  {
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto index = impl_->index.Peek(st);
          index && index->ReadFromCache(entryName, settings::kArchivePassword, impl_->cache, response.Content)) {
        response.ContentType = std::move(contentType);
        response.AcceptsRanges = true;
        return response;
      }
    }
  }

  // Opened for this request only. O_NONBLOCK keeps a FIFO in its place from blocking the
  // worker. No file there (nothing, or a folder) gets the error page; a file that cannot be
  // opened, or is not a regular file, is an error of the request.
  UniqueFd file(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.get();
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
    throw EFOpenError("Cannot open file \"" + archivePath + "\". " + ErrnoText());
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) st.st_mode = 0;
  auto missingArchive = [&response] {
    response.ContentType = "text/html";
    std::string page = Utf8ToAnsi(kMissingArchivePage);
    response.Content.assign(page.begin(), page.end());
    response.AcceptsRanges = true;
    return std::move(response);
  };
  if (fd < 0 || S_ISDIR(st.st_mode)) return missingArchive();
  if (!S_ISREG(st.st_mode)) throw EFOpenError("Cannot open file \"" + archivePath + "\". Not a regular file");
  // In a packaged program the archive is the payload its footer names; the index of the
  // program file, while it is the same file, knows where that lies. A program whose footer
  // fails its checks carries no archive.
  ArchiveFile where(fd);
  std::shared_ptr<const ArchiveIndex> known;
  if (impl_->location.appended) {
    if ((known = impl_->index.Peek(st))) {
      where = ArchiveFile(fd, known->base(), known->size());
    } else {
      PayloadFooter footer;
      if (ReadPayloadFooter(fd, st.st_size, footer) != FooterCheck::kOk) return missingArchive();
      where = ArchiveFile(fd, static_cast<uint64_t>(footer.PayloadOffset), static_cast<uint64_t>(footer.PayloadSize));
    }
  }

  // A file that is not a zip archive is answered 400 with nothing else set; the entry's
  // read errors are logged. The read needs the archive's end record as well, so the
  // archive check is only made when the read fails: a successful read proves it.
  try {
    const std::shared_ptr<const ArchiveIndex> index = known ? known : impl_->index.For(where, st);
    std::unique_ptr<ArchiveEntryStream> stream =
        index->ReadOrOpen(file, entryName, settings::kArchivePassword, kStreamAbove, response.Content, &impl_->cache);
    if (stream)
      response.Body = std::make_unique<ArchiveEntryBody>(std::move(stream),
                                                         [impl = impl_.get()](const std::string& m) { impl->Log(m); });
    response.AcceptsRanges = true;
  } catch (const std::exception& e) {
    // Once the stream took the file, its descriptor is closed (or its number reused) by
    // the time this runs; the archive was proven by opening that stream.
    if (file.valid() && !IsValidArchive(where)) {
      WebResponse bad;
      bad.StatusCode = 400;
      return bad;
    }
    impl_->Log(kArchiveErrorLogPrefix + std::string(e.what()));
    response.Content.clear();
    response.Body.reset();
    response.AcceptsRanges = false;
  }
  response.ContentType = std::move(contentType);
  return response;
}

bool IsElevated() { return geteuid() == 0; }

}  // namespace vela
