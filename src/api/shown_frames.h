// The frames the player shows of an animation, pulled one at a time.
//
// The player runs the whole of its program and calls back at each keyboard poll; a caller
// of the library asks for one frame and then the next. The two meet by running the player
// on a thread of its own that captures each frame into one of a few slots and stops at a
// poll while every slot is still in use, so that memory stays a few screens however many
// frames there are, the player decodes the next frames while the caller works on this one,
// and closing the reader early presses Esc as a user would. The player's own clock is virtual: a frame's
// duration is the time the player waited before the next poll, and nothing waits for real.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated/screen_probe.h"
#include "platform/pc/pc_display.h"

namespace flicrun::api {

// Pixels in memory from malloc, so that a frame's own buffer can be handed over to the
// library's caller (flicrun_reader_take_rgb), who frees it with flicrun_free: no copy.
class HeldPixels {
 public:
  HeldPixels() = default;
  ~HeldPixels() { std::free(data_); }
  HeldPixels(const HeldPixels&) = delete;
  HeldPixels& operator=(const HeldPixels&) = delete;

  uint8_t* Resize(size_t size) {
    if (!data_ || capacity_ < size) {
      std::free(data_);
      data_ = static_cast<uint8_t*>(std::malloc(size ? size : 1));
      if (!data_) {
        capacity_ = size_ = 0;
        throw std::bad_alloc();
      }
      capacity_ = size;
    }
    size_ = size;
    return data_;
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // The buffer is the caller's from now on; the next Resize() takes another.
  uint8_t* Release() {
    uint8_t* p = size_ ? data_ : nullptr;
    if (p) data_ = nullptr, capacity_ = size_ = 0;
    return p;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0, size_ = 0;
};

struct ShownFrame {
  uint32_t index = 0;
  uint32_t duration_ms = 0;
  bool palette_changed = false;
  uint16_t width = 0, height = 0;
  HeldPixels rgb;                 // empty unless asked for
  HeldPixels indices;             // empty on a direct-colour screen
  std::vector<uint8_t> palette;   // 768 bytes, 8-bit components, with indices
  uint16_t x = 0, y = 0, picture_width = 0, picture_height = 0;  // the picture on the screen
  uint16_t screen_width = 0, screen_height = 0;
};

class ShownFrames {
 public:
  // `file`: a plain animation (attached to `player` while it plays) or a self-playing file.
  // Throws flicpack::Failure when the player finds no screen for it.
  ShownFrames(std::shared_ptr<const std::vector<uint8_t>> file, std::vector<uint8_t> player,
              const std::string& name, bool whole_screen, bool want_rgb);
  ~ShownFrames();
  ShownFrames(const ShownFrames&) = delete;
  ShownFrames& operator=(const ShownFrames&) = delete;

  // The next frame (valid until the next call), or nullptr once play has ended. Throws
  // flicpack::Failure when the player could not be run.
  ShownFrame* Next();
  // Once Next() has returned nullptr: the first line the player wrote when it stopped
  // before the pass's last frame, else "".
  const std::string& Warning() const { return warning_; }

 private:
  void Play();
  // Publishes frame `frame` (its slot filled): the caller may take it.
  void Publish(uint32_t frame);
  // Waits until the slot of frame `frame` is free; false once the reader is closed.
  bool SlotFree(uint32_t frame);
  void Capture(const void* pc, ShownFrame& f);
  // Waits until `ready` holds: a few microseconds' spin first, since the other side is
  // usually that close to it, then asleep on the condition.
  template <typename Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);

  std::shared_ptr<const std::vector<uint8_t>> file_;
  std::vector<uint8_t> player_;
  std::string name_;
  bool whole_screen_, want_rgb_;
  flicpack::ScreenInfo screen_;
  uint32_t wanted_ = 0;
  uint32_t header_delay_ms_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::atomic<bool> done_{false}, closing_{false};
  // Changed under the mutex, read without it while a side spins before it sleeps.
  std::atomic<uint32_t> published_{0};  // frames the player has filled in, in order
  std::atomic<uint32_t> taken_{0};      // frames Next() has handed out; all but the last are released
  std::string failure_;
  std::thread player_thread_;

  static constexpr uint32_t kSlots = 3;
  ShownFrame slots_[kSlots];
  Picture snapshot_;  // the screen, on the player's thread
  std::vector<uint8_t> last_dac_;
  std::string warning_;
};

}  // namespace flicrun::api
