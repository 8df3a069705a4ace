#include "content/ZipReadAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "content/ZipDirectory.h"
#include "support/Cores.h"

namespace vela::zipreader {

struct ReadAhead::Group {
  std::mutex mutex;
  std::condition_variable changed;
};

struct ReadAhead::Job {
  enum class State { kPending, kRunning, kDone, kFailed, kDropped };

  ArchiveFile file{-1};
  uint64_t offset = 0;  // archive offset of the stretch
  size_t size = 0;
  uint32_t keys[3] = {0, 0, 0};
  bool budgeted = false;  // its bytes count against kReadAheadMemoryLimit
  std::shared_ptr<Group> group;
  State state = State::kPending;  // under group->mutex
  std::unique_ptr<uint8_t[]> bytes;

  // Reads and decrypts the stretch (outside the lock); false on a read error.
  bool Work() {
    bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (!ReadAt(file, bytes.get(), size, offset)) return false;
    TPKWAREZipCryptor cryptor;
    cryptor.SetKeys(keys);
    cryptor.Decrypt(bytes.get(), size);
    return true;
  }

  // Runs the job when nobody took it yet; the reader calls it too.
  static void RunIfPending(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(job->group->mutex);
      if (job->state != State::kPending) return;
      job->state = State::kRunning;
    }
    const bool ok = job->Work();
    std::lock_guard lock(job->group->mutex);
    job->state = ok ? State::kDone : State::kFailed;
    job->group->changed.notify_all();
  }
};

namespace {

std::atomic<unsigned> configuredThreads{0};
std::atomic<bool> threadsConfigured{false};
std::atomic<size_t> budgetUsed{0};

bool Reserve(size_t bytes) {
  size_t used = budgetUsed.load();
  do {
    if (used + bytes > kReadAheadMemoryLimit) return false;
  } while (!budgetUsed.compare_exchange_weak(used, used + bytes));
  return true;
}

void Release(size_t bytes) { budgetUsed.fetch_sub(bytes); }

// The worker threads, shared by every ReadAhead of the process. They live as long as the
// process and sleep while there is nothing to do.
class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool;  // never destroyed: its threads may run until the process ends
    return *pool;
  }

  void Grow(unsigned threads) {
    std::lock_guard lock(mutex_);
    while (started_ < threads) {
      std::thread([this] { Loop(); }).detach();
      ++started_;
    }
  }

  void Submit(std::shared_ptr<ReadAhead::Job> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::shared_ptr<ReadAhead::Job> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      ReadAhead::Job::RunIfPending(job);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<ReadAhead::Job>> queue_;
  unsigned started_ = 0;
};

}  // namespace

void SetReadAheadThreads(unsigned threads) {
  configuredThreads = threads;
  threadsConfigured = true;
}

unsigned ReadAheadThreads() {
  if (threadsConfigured) return configuredThreads;
  // On a single core a worker would only take turns with the reader.
  static const unsigned cores = AvailableCores();
  return cores >= 2 ? cores : 0;
}

size_t ReadAheadMemory() { return budgetUsed.load(); }

ReadAhead::ReadAhead(const ArchiveFile& file, uint64_t dataOffset, std::vector<CipherStretch> stretches,
                     const uint32_t endKeys[3])
    : file_(file), dataOffset_(dataOffset), stretches_(std::move(stretches)), group_(std::make_shared<Group>()) {
  std::memcpy(endKeys_, endKeys, sizeof endKeys_);
  jobs_.resize(stretches_.size());
  const unsigned threads = ReadAheadThreads();
  if (threads > 0) {
    Pool::Get().Grow(threads);
    window_ = std::min<size_t>(threads + 1, kReadAheadStretches);
  } else {
    window_ = 0;
  }
}

ReadAhead::~ReadAhead() {
  for (size_t i = 0; i < jobs_.size(); ++i) Drop(i);
}

void ReadAhead::Drop(size_t index) {
  std::shared_ptr<Job> job = std::move(jobs_[index]);
  if (!job) return;
  {
    std::unique_lock lock(group_->mutex);
    if (job->state == Job::State::kPending) job->state = Job::State::kDropped;
    // A worker reading it uses the descriptor, which the caller closes after this.
    group_->changed.wait(lock, [&] { return job->state != Job::State::kRunning; });
    job->bytes.reset();
  }
  if (job->budgeted) Release(job->size);
}

uint64_t ReadAhead::end() const { return stretches_.empty() ? 0 : stretches_.back().end; }

const uint32_t* ReadAhead::endKeys() const { return endKeys_; }

void ReadAhead::Schedule() {
  // Jobs for the stretches after the current one, up to the window, while the budget lasts.
  scheduled_ = std::max(scheduled_, current_ + 1);
  while (scheduled_ < stretches_.size() && scheduled_ <= current_ + window_) {
    const CipherStretch& s = stretches_[scheduled_];
    const size_t size = static_cast<size_t>(s.end - s.start);
    if (!Reserve(size)) return;
    auto job = std::make_shared<Job>();
    job->file = file_;
    job->offset = dataOffset_ + s.start;
    job->size = size;
    std::memcpy(job->keys, s.keys, sizeof job->keys);
    job->budgeted = true;
    job->group = group_;
    jobs_[scheduled_] = job;
    Pool::Get().Submit(std::move(job));
    ++scheduled_;
  }
}

const uint8_t* ReadAhead::Take(size_t index) {
  std::shared_ptr<Job>& job = jobs_[index];
  if (!job) {
    // Not scheduled (no budget, or the reader is ahead): the reader does it itself.
    const CipherStretch& s = stretches_[index];
    job = std::make_shared<Job>();
    job->file = file_;
    job->offset = dataOffset_ + s.start;
    job->size = static_cast<size_t>(s.end - s.start);
    std::memcpy(job->keys, s.keys, sizeof job->keys);
    job->group = group_;
  }
  Job::RunIfPending(job);
  std::unique_lock lock(group_->mutex);
  group_->changed.wait(lock, [&] { return job->state == Job::State::kDone || job->state == Job::State::kFailed; });
  if (job->state == Job::State::kFailed) Fail(kStreamRead);
  return job->bytes.get();
}

void ReadAhead::Read(uint64_t pos, uint8_t* buffer, size_t size) {
  while (size > 0) {
    while (current_ < stretches_.size() && pos >= stretches_[current_].end) {
      Drop(current_);  // passed: its bytes go
      ++current_;
    }
    if (current_ >= stretches_.size() || pos < stretches_[current_].start) Fail(kStreamRead);
    Schedule();
    const CipherStretch& s = stretches_[current_];
    const uint8_t* bytes = Take(current_);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, s.end - pos));
    std::memcpy(buffer, bytes + (pos - s.start), n);
    buffer += n;
    pos += n;
    size -= n;
  }
}

}  // namespace vela::zipreader
