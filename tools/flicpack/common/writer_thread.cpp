#include "common/writer_thread.h"

#include <algorithm>
#include <system_error>

#include "services/files.h"

namespace flicpack {
namespace {
// Enough to smooth out frames that cost more than others, few enough to hold little.
constexpr size_t kMostWaiting = 4;
}  // namespace

WriterThread::WriterThread(Write write, bool threaded, Repeat repeat)
    : write_(std::move(write)), repeat_(std::move(repeat)) {
  if (!threaded) return;
  // The thread never takes the signals that end the program: those stay with the thread
  // that makes and registers the temporary files.
  CleanupSignalsHeld held;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on them): Add() writes itself.
  }
}

WriterThread::~WriterThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void WriterThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room for the next
    std::exception_ptr error;
    try {
      if (entry.again) {
        // Frames again run together: the same time in all, the last one's own last.
        for (uint64_t left = entry.before; left > 0;) {
          const uint32_t part = uint32_t(std::min<uint64_t>(left, UINT32_MAX));
          repeat_(part);
          left -= part;
        }
        repeat_(entry.ms);
      } else
        write_(entry.picture, entry.ms);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (error) {
      // Nothing after a failure is written: the rest waits for the renderer to stop.
      error_ = error;
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    if (error) return;
  }
}

void WriterThread::Add(flicrun::Picture picture, uint32_t ms) {
  if (!thread_.joinable()) return write_(picture, ms);
  Queue(std::move(picture), ms, false);
}

void WriterThread::Again(uint32_t ms) {
  if (!thread_.joinable()) return repeat_(ms);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    // The writer waits for work: it is this thread's until something is queued, and a
    // frame again costs no more than it does without a thread.
    if (!busy_ && queue_.empty()) return repeat_(ms);
    if (!queue_.empty() && queue_.back().again) {
      queue_.back().before += queue_.back().ms;
      queue_.back().ms = ms;
      return;
    }
  }
  Queue({}, ms, true);
}

void WriterThread::Queue(flicrun::Picture picture, uint32_t ms, bool again) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return error_ || queue_.size() < kMostWaiting; });
  if (error_) std::rethrow_exception(error_);
  queue_.push_back(Entry{std::move(picture), ms, again});
  lock.unlock();
  changed_.notify_all();
}

void WriterThread::Finish() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return error_ || (queue_.empty() && !busy_); });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (error_) std::rethrow_exception(error_);
}

}  // namespace flicpack
