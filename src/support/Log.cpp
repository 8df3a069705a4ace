#include "support/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/CodePage.h"
#include "support/Folders.h"

namespace vela {
namespace {

constexpr auto kWriteWait = std::chrono::milliseconds(3000);
constexpr auto kDestroyWait = std::chrono::milliseconds(5000);

std::string MonthText(const LocalTime& t) { return FormatC("%04d-%02d", t.year, t.month); }
std::string DayText(const LocalTime& t) { return FormatC("%04d-%02d-%02d", t.year, t.month, t.day); }

// Opens one folder below `parent` without following a link in its place; with `create`,
// makes it first when it is missing (readable by the user only).
UniqueFd OpenFolderAt(int parent, const std::string& name, bool create) {
  if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
  // O_PATH: a folder the user may only pass through (no read right) is walked too.
  return UniqueFd(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The log folder of a month ("<program folder>/log/YYYY-MM"), every part of the path opened
// with O_NOFOLLOW, so a link planted anywhere on the way is never followed. The two log
// folders themselves must belong to this user and be writable by nobody else: another user
// who could put or swap files in them could make the program write where they choose. On
// refusal, no descriptor and `why` says why.
UniqueFd OpenLogFolder(const std::string& programFolder, const std::string& month, std::string& why) {
  if (programFolder.empty() || programFolder.front() != '/') {
    why = "not an absolute path";
    return UniqueFd();
  }
  UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> parts;
  for (size_t pos = 1; pos < programFolder.size();) {
    size_t slash = programFolder.find('/', pos);
    if (slash == std::string::npos) slash = programFolder.size();
    if (slash > pos) parts.push_back(programFolder.substr(pos, slash - pos));
    pos = slash + 1;
  }
  for (const std::string& part : parts) {
    if (!dir.valid()) break;
    dir = OpenFolderAt(dir.get(), part, false);
  }
  if (!dir.valid()) {
    why = "the program folder cannot be opened without following a link";
    return UniqueFd();
  }
  for (const std::string& own : {std::string("log"), month}) {
    dir = OpenFolderAt(dir.get(), own, true);
    if (!dir.valid()) {
      why = own + ": " + (errno == ELOOP || errno == ENOTDIR ? "a link or not a folder" : std::strerror(errno));
      return UniqueFd();
    }
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
      why = own + ": belongs to another user or others may write to it";
      return UniqueFd();
    }
  }
  return dir;
}

// Takes an exclusive lock on the whole file that belongs to this open file description:
// another process, and another log object of this process, that opens the same file
// cannot lock it and so moves on to the next number. Readers are not affected.
bool LockForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

LocalTime NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  return {parts.tm_year + 1900,
          parts.tm_mon + 1,
          parts.tm_mday,
          parts.tm_hour,
          parts.tm_min,
          parts.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

TLogFile::TLogFile() : TLogFile(CurrentProgram().fileName) {}

TLogFile::TLogFile(std::string ATag) : TLogFile(std::move(ATag), CurrentProgram().folder, NowLocal) {}

TLogFile::TLogFile(std::string ATag, std::string programFolder, LogClock clock)
    : FTag(std::move(ATag)), programFolder_(std::move(programFolder)), clock_(std::move(clock)) {
  if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
  if (!clock_) clock_ = NowLocal;
}

TLogFile::~TLogFile() {
  // A write still running on another thread gets 5000 ms to finish; after that the file is
  // closed regardless.
  const bool locked = FCS_FileStream.try_lock_for(kDestroyWait);
  CloseFile();
  if (locked) FCS_FileStream.unlock();
}

std::string TLogFile::FileNameFor(const std::string& programFolder, const std::string& tag, const LocalTime& day,
                                  int number) {
  std::string folder = programFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "log/" + MonthText(day) + "/[" + tag + "]" + DayText(day) + "(" + std::to_string(number) + ").log";
}

void TLogFile::CloseFile() {
  Curr_FileStream.reset();
  Curr_Path.clear();
}

void TLogFile::OpenCurrentFile(const LocalTime& now) {
  CloseFile();
  const std::string day = DayText(now);
  const std::string folder = programFolder_ + "log/" + MonthText(now);
  std::string why;
  UniqueFd dir = OpenLogFolder(programFolder_, MonthText(now), why);
  if (!dir.valid()) {
    // No log file; said once per folder, not for every line.
    if (folder != refusedFolder_)
      std::fprintf(stderr, "log folder %s refused (%s): no log is written\n", folder.c_str(), why.c_str());
    refusedFolder_ = folder;
    return;
  }
  refusedFolder_.clear();
  for (int number = day == Curr_sYMD ? Curr_No : 1; number < kNumberLimit; ++number) {
    const std::string path = FileNameFor(programFolder_, FTag, now, number);
    const std::string name = path.substr(path.rfind('/') + 1);
    // Readable by the user only; a link planted in the file's place is never followed.
    UniqueFd fd(
        openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) continue;
    struct stat st {};
    if (LockForWriting(fd.get()) && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < FMaxFileSize) {
      // A file left readable by others (an older version made them 0644) is closed to them.
      if ((st.st_mode & 077) != 0) (void)fchmod(fd.get(), st.st_mode & 0700);
      Curr_FileStream = std::move(fd);
      Curr_Path = path;
      Curr_sYMD = day;
      Curr_No = number;
      return;
    }
  }
}

void TLogFile::Append(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(Curr_FileStream.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write the log file " + Curr_Path);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void TLogFile::PutLog(const std::string& Msg) {
  std::unique_lock lock(FCS_FileStream, kWriteWait);
  if (!lock.owns_lock()) return;

  const LocalTime now = clock_();
  std::string line = FormatC("[%02d:%02d:%02d:%03d]", now.hour, now.minute, now.second, now.millisecond);
  line += Msg;
  line += "\r\n";
  line = Utf8ToAnsi(line);

  if (!Curr_FileStream.valid()) OpenCurrentFile(now);
  if (!Curr_sYMD.empty() && DayText(now) != Curr_sYMD) OpenCurrentFile(now);
  if (!Curr_FileStream.valid()) return;

  struct stat st {};
  if (fstat(Curr_FileStream.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read the log file " + Curr_Path);
  const int64_t room = static_cast<int64_t>(FMaxFileSize) - static_cast<int64_t>(st.st_size);
  if (static_cast<int64_t>(line.size()) < room) {
    Append(line.data(), line.size());
    return;
  }
  // The line does not fit: fill the file up to exactly the maximum with zero bytes and
  // continue in the next file that is below the maximum. A file that is already over the
  // maximum (one line longer than the maximum) gets no fill.
  if (room > 0) {
    static constexpr char kZeros[4096] = {};
    for (int64_t left = room; left > 0;) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, sizeof kZeros));
      Append(kZeros, chunk);
      left -= static_cast<int64_t>(chunk);
    }
  }
  OpenCurrentFile(now);
  if (Curr_FileStream.valid()) Append(line.data(), line.size());
}

void TLogFile::PutLog(const std::string& MsgFmt, std::initializer_list<LogArg> Args) {
  Result<std::string> text = FormatLogMessage(MsgFmt, std::span<const LogArg>(Args.begin(), Args.size()));
  PutLog(text.ok() ? text.value() : MsgFmt + "::Format错误:" + text.error());
}

int32_t TLogFile::MaxFileSize() const {
  std::lock_guard lock(FCS_FileStream);
  return FMaxFileSize;
}

void TLogFile::SetMaxFileSize(int32_t value) {
  if (value < kMinMaxFileSize || value > kMaxMaxFileSize)
    throw std::out_of_range("Set MaxFileSize(" + std::to_string(value) + ") is Error!");
  std::lock_guard lock(FCS_FileStream);
  FMaxFileSize = value;
}

std::string TLogFile::Tag() const {
  std::lock_guard lock(FCS_FileStream);
  return FTag;
}

void TLogFile::SetTag(std::string value) {
  std::lock_guard lock(FCS_FileStream);
  FTag = std::move(value);
}

int TLogFile::FileStream() const {
  std::lock_guard lock(FCS_FileStream);
  return Curr_FileStream.get();
}

std::string TLogFile::CurrentDay() const {
  std::lock_guard lock(FCS_FileStream);
  return Curr_sYMD;
}

int TLogFile::CurrentNumber() const {
  std::lock_guard lock(FCS_FileStream);
  return Curr_No;
}

std::string GlobalLogTag(const std::string& programFileName) {
  size_t dot = programFileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? programFileName : programFileName.substr(0, dot);
}

namespace {

// Owner of the global log object. Writers take a shared reference for the length of one
// call, so the object ends only after the last write that started before the end of the
// process has finished.
struct GlobalLogHolder {
  std::atomic<std::shared_ptr<TLogFile>> log;
  GlobalLogHolder()
      : log(std::make_shared<TLogFile>(GlobalLogTag(CurrentProgram().fileName), CurrentProgram().folder, NowLocal)) {}
  ~GlobalLogHolder() { log.store(nullptr); }
};

GlobalLogHolder& Holder() {
  static GlobalLogHolder holder;
  return holder;
}

}  // namespace

TLogFile* GlobalLog() { return Holder().log.load().get(); }

bool LogRateLimit::Allow(Clock::time_point now, uint64_t* heldBack) {
  std::lock_guard lock(mutex_);
  if (tokens_ < 0) {
    tokens_ = burst_;
    last_ = now;
  }
  if (refill_.count() > 0 && now > last_) {
    const auto earned = (now - last_) / refill_;
    if (earned > 0) {
      tokens_ = static_cast<int>(std::min<int64_t>(burst_, tokens_ + static_cast<int64_t>(earned)));
      last_ += earned * refill_;
    }
  }
  if (tokens_ == burst_) last_ = now;  // a full budget earns nothing while it waits
  if (tokens_ == 0) {
    ++held_;
    return false;
  }
  --tokens_;
  if (heldBack) *heldBack = held_;
  held_ = 0;
  return true;
}

void WriteLog(const std::string& Msg, bool Enabled) {
  if (!Enabled) return;
  std::shared_ptr<TLogFile> log = Holder().log.load();
  if (log) log->PutLog(Msg);
}

}  // namespace vela
