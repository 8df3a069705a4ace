/*
 * Appends timestamped lines to daily log files of limited size. WriteLog borrows the global
 * object, and PutLog does the work under one lock: it stamps and converts the line, opens a file
 * if needed, and appends. A new day or a line that does not fit makes OpenCurrentFile look for
 * another file. The accessors take the same lock, but without a time limit. LogRateLimit has its
 * own lock and writes nothing itself; WriteLog does not consult it.
 */
#include "support/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "os/Clock.h"
#include "os/LogFolder.h"
#include "os/ProgramFile.h"
#include "support/CodePage.h"
#include "support/Folders.h"

namespace vela {
namespace {

constexpr auto kWriteWait = std::chrono::milliseconds(3000);
constexpr auto kDestroyWait = std::chrono::milliseconds(5000);

std::string MonthText(const LocalTime& t) { return FormatC("%04d-%02d", t.year, t.month); }
std::string DayText(const LocalTime& t) { return FormatC("%04d-%02d-%02d", t.year, t.month, t.day); }

}  // namespace

LocalTime NowLocal() {
  const os::LocalClockTime t = os::LocalNow();
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

TLogFile::TLogFile() : TLogFile(CurrentProgram().fileName) {}

TLogFile::TLogFile(std::string ATag) : TLogFile(std::move(ATag), CurrentProgram().folder, NowLocal) {}

TLogFile::TLogFile(std::string ATag, std::string programFolder, LogClock clock)
    : FTag(std::move(ATag)), programFolder_(std::move(programFolder)), clock_(std::move(clock)) {
  // OpenCurrentFile appends "log" straight to this folder, so a non-empty one must end in a
  // separator.
  if (!programFolder_.empty() && !os::IsPathSeparator(programFolder_.back())) programFolder_ += os::kPathSeparator;
  if (!clock_) clock_ = NowLocal;
}

TLogFile::~TLogFile() {
  // A write still running on another thread gets 5000 ms to finish; after that the file is
  // closed regardless.
  const bool locked = FCS_FileStream.try_lock_for(kDestroyWait);
  CloseFile();
  if (locked) FCS_FileStream.unlock();
}

// With "/" as separator, folder "/opt/app", tag "srv", 5 March 2000 and number 2 give
// "/opt/app/log/2000-03/[srv]2000-03-05(2).log".
std::string TLogFile::FileNameFor(const std::string& programFolder, const std::string& tag, const LocalTime& day,
                                  int number) {
  std::string folder = programFolder;
  if (!folder.empty() && !os::IsPathSeparator(folder.back())) folder += os::kPathSeparator;
  return folder + "log" + os::kPathSeparator + MonthText(day) + os::kPathSeparator + "[" + tag + "]" + DayText(day) +
         "(" + std::to_string(number) + ").log";
}

void TLogFile::CloseFile() {
  Curr_FileStream.reset();
  Curr_Path.clear();
}

void TLogFile::OpenCurrentFile(const LocalTime& now) {
  // Closing first means that a failure below leaves no file open, and PutLog then drops its line.
  CloseFile();
  const std::string day = DayText(now);
  const std::string folder = programFolder_ + "log" + os::kPathSeparator + MonthText(now);
  Result<os::LogFolder> dir = os::LogFolder::Open(programFolder_, MonthText(now));
  if (!dir) {
    // No log file; said once per folder, not for every line.
    if (folder != refusedFolder_)
      std::fprintf(stderr, "log folder %s refused (%s): no log is written\n", folder.c_str(), dir.error().c_str());
    refusedFolder_ = folder;
    return;
  }
  refusedFolder_.clear();
  // On the same day the search resumes at the current number; a new day starts again at 1. When no
  // number works, no file is open.
  for (int number = day == Curr_sYMD ? Curr_No : 1; number < kNumberLimit; ++number) {
    const std::string path = FileNameFor(programFolder_, FTag, now, number);
    const std::string name = path.substr(path.find_last_of(os::kPathSeparator) + 1);
    UniqueFd fd = dir->OpenForAppend(name, static_cast<uint64_t>(FMaxFileSize));
    if (fd.valid()) {
      Curr_FileStream = std::move(fd);
      Curr_Path = path;
      Curr_sYMD = day;
      Curr_No = number;
      return;
    }
  }
}

void TLogFile::Append(const char* data, size_t size) {
  if (!WriteFully(Curr_FileStream.get(), reinterpret_cast<const uint8_t*>(data), size))
    throw std::system_error(errno, std::generic_category(), "cannot write the log file " + Curr_Path);
}

void TLogFile::PutLog(const std::string& Msg) {
  // After 3000 ms of waiting for the lock the line is dropped without an error.
  std::unique_lock lock(FCS_FileStream, kWriteWait);
  if (!lock.owns_lock()) return;

  const LocalTime now = clock_();
  std::string line = FormatC("[%02d:%02d:%02d:%03d]", now.hour, now.minute, now.second, now.millisecond);
  line += Msg;
  line += "\r\n";
  // Converted before the size check, because the limit counts the bytes that reach the file.
  line = Utf8ToAnsi(line);

  if (!Curr_FileStream.valid()) OpenCurrentFile(now);
  if (!Curr_sYMD.empty() && DayText(now) != Curr_sYMD) OpenCurrentFile(now);
  if (!Curr_FileStream.valid()) return;

  const std::optional<uint64_t> size = os::SizeOfOpenFile(Curr_FileStream.get());
  if (!size) throw std::system_error(errno, std::generic_category(), "cannot read the log file " + Curr_Path);
  const int64_t room = static_cast<int64_t>(FMaxFileSize) - static_cast<int64_t>(*size);
  // Strictly less: with 50 bytes of room a 49-byte line is written here, while a 50-byte line
  // leaves 50 zero bytes behind and moves to the next file.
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
  // There is no second room check, so a line longer than the maximum is written whole and the file
  // ends up over the limit.
  if (Curr_FileStream.valid()) Append(line.data(), line.size());
}

void TLogFile::PutLog(const std::string& MsgFmt, std::initializer_list<LogArg> Args) {
  Result<std::string> text = FormatLogMessage(MsgFmt, std::span<const LogArg>(Args.begin(), Args.size()));
  // A failed format still logs the raw MsgFmt, followed by the error text.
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
  // An open file keeps its old name; the new tag shows from the next file opened.
  FTag = std::move(value);
}

int TLogFile::FileStream() const {
  std::lock_guard lock(FCS_FileStream);
  // The object keeps ownership: callers must not close the descriptor, and a later file change
  // makes it stale.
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
  // "app.exe" gives "app", while ".app" keeps its whole name.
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
  // A negative tokens_ starts a full budget, counted from now.
  if (tokens_ < 0) {
    tokens_ = burst_;
    last_ = now;
  }
  if (refill_.count() > 0 && now > last_) {
    const auto earned = (now - last_) / refill_;
    if (earned > 0) {
      tokens_ = static_cast<int>(std::min<int64_t>(burst_, tokens_ + static_cast<int64_t>(earned)));
      // last_ moves by whole refills only, so the remainder counts later: with a refill of 10 s,
      // 25 s earn 2 tokens and leave 5 s.
      last_ += earned * refill_;
    }
  }
  if (tokens_ == burst_) last_ = now;  // a full budget earns nothing while it waits
  if (tokens_ == 0) {
    ++held_;
    return false;
  }
  --tokens_;
  // Reports the refusals since the last allowed call; a refused call leaves heldBack untouched.
  if (heldBack) *heldBack = held_;
  held_ = 0;
  return true;
}

void WriteLog(const std::string& Msg, bool Enabled) {
  if (!Enabled) return;
  // This reference keeps the log object alive until PutLog returns, even if the holder lets go
  // meanwhile.
  std::shared_ptr<TLogFile> log = Holder().log.load();
  if (log) log->PutLog(Msg);
}

}  // namespace vela
