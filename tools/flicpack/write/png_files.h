// PNG files of the pictures the player shows, compressed on several threads while the
// player goes on rendering on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

// Writes each picture given as a PNG file (WritePng, with `transparent` as it takes it),
// the files in the order given and on the calling thread, each as WritePng leaves it (a
// temporary file renamed); the compression, which is most of the work, runs on `threads`
// threads of its own. With one thread everything is done in Add(), as WritePng does it.
// The bytes are the same either way.
class PngFiles {
 public:
  explicit PngFiles(unsigned threads, std::optional<uint32_t> transparent = {});
  // Stops the threads; the pictures not yet written are not.
  ~PngFiles();
  PngFiles(const PngFiles&) = delete;
  PngFiles& operator=(const PngFiles&) = delete;

  // Takes the picture to be written at `path`. Writes those before it that are ready, and
  // waits while as many as the threads can hold are still being compressed. A failure to
  // compress or write one is raised here (or by Finish()), for the first file that failed.
  void Add(std::string path, flicrun::Picture picture);
  // The file of the picture added last, again at `path` (a frame that changed nothing):
  // not compressed anew.
  void Again(std::string path);
  // Writes every file still held.
  void Finish();

 private:
  struct Job {
    std::string path;
    flicrun::Picture picture;
    std::vector<uint8_t> png;
    std::exception_ptr error;
    bool done = false;
    bool again = false;  // the file before, again
  };
  void Work();
  void WriteReady(bool wait_for_oldest);
  void Write(const std::string& path, const std::vector<uint8_t>& png);

  std::mutex mutex_;
  std::optional<uint32_t> transparent_;
  std::condition_variable work_, finished_;
  std::deque<std::shared_ptr<Job>> queue_;    // waiting for a thread
  std::deque<std::shared_ptr<Job>> pending_;  // in the order the files are written
  bool stopping_ = false;
  size_t most_pending_ = 0;
  std::vector<std::thread> threads_;
  std::vector<uint8_t> last_png_;  // the file written last
};

}  // namespace flicpack
