// A writer fed from the thread that renders: the player renders the next pictures while
// the writer encodes the last ones, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/pc/pc_display.h"

namespace flicpack {

class WriterThread {
 public:
  using Write = std::function<void(const flicrun::Picture& picture, uint32_t ms)>;
  // The picture written last, again, for `ms` more (a frame that changed nothing).
  using Repeat = std::function<void(uint32_t ms)>;
  // With `threaded` false, Add() writes at once, on the caller's thread.
  WriterThread(Write write, bool threaded, Repeat repeat = {});
  // Stops the thread; what it has not written yet is not.
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  // Hands a picture on, in order; waits while a few are already waiting. Raises the
  // writer's failure once it has had one.
  void Add(flicrun::Picture picture, uint32_t ms);
  // Hands on the picture before again, in order with the pictures: at once while the
  // writer has nothing to do, else with any others waiting, as one.
  void Again(uint32_t ms);
  // Waits until every picture is written; raises the writer's failure, if any. Afterwards
  // the writer is the caller's again.
  void Finish();

 private:
  void Run();
  void Queue(flicrun::Picture picture, uint32_t ms, bool again);

  struct Entry {
    flicrun::Picture picture;
    uint32_t ms = 0;
    bool again = false;  // the picture before, again: no picture of its own
    uint64_t before = 0;  // ... after as many milliseconds of it again, in frames before
  };

  Write write_;
  Repeat repeat_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  bool busy_ = false, stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace flicpack
