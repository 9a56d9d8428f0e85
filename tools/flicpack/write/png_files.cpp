#include "write/png_files.h"

#include <system_error>

#include "services/files.h"
#include "write/png_writer.h"

namespace flicpack {

PngFiles::PngFiles(unsigned threads, std::optional<uint32_t> transparent) : transparent_(transparent) {
  if (threads <= 1) return;
  // Twice as many as the threads: each has the next one at hand while the files before
  // it are written.
  most_pending_ = size_t(threads) * 2;
  // The threads never take the signals that end the program: those stay with this
  // thread, which holds them while it makes and registers each temporary file.
  CleanupSignalsHeld held;
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No more threads to be had (a limit on them): those started do the work, or, with
    // none, Add() itself.
  }
}

PngFiles::~PngFiles() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PngFiles::Work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::vector<uint8_t> png;
    std::exception_ptr error;
    try {
      png = EncodePng(job->picture, transparent_);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->png = std::move(png);
      job->error = error;
      job->picture = {};
      job->done = true;
    }
    finished_.notify_all();
  }
}

void PngFiles::WriteReady(bool wait_for_oldest) {
  for (;; wait_for_oldest = false) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
      if (wait_for_oldest) finished_.wait(lock, [this] { return pending_.front()->done; });
      if (!pending_.front()->done) return;
      job = std::move(pending_.front());
      pending_.pop_front();
    }
    if (job->error) std::rethrow_exception(job->error);
    if (!job->again) last_png_ = std::move(job->png);
    Write(job->path, last_png_);
  }
}

void PngFiles::Write(const std::string& path, const std::vector<uint8_t>& png) {
  AtomicFile file(path);
  file.SkipSync();
  file.Write(png);
  file.Commit();
}

void PngFiles::Again(std::string path) {
  if (threads_.empty()) return Write(path, last_png_);
  auto job = std::make_shared<Job>();
  job->path = std::move(path);
  job->again = job->done = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(job));
  }
  WriteReady(false);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.size() < most_pending_) return;
    }
    WriteReady(true);
  }
}

void PngFiles::Add(std::string path, flicrun::Picture picture) {
  if (threads_.empty()) {
    last_png_ = EncodePng(picture, transparent_);
    return Write(path, last_png_);
  }
  auto job = std::make_shared<Job>();
  job->path = std::move(path);
  job->picture = std::move(picture);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(job);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
  WriteReady(false);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.size() < most_pending_) return;
    }
    WriteReady(true);
  }
}

void PngFiles::Finish() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
    }
    WriteReady(true);
  }
}

}  // namespace flicpack
