// The frames the player shows of an animation, pulled one at a time.
//
// The player runs the whole of its program and calls back at each keyboard poll; a caller
// of the library asks for one frame and then the next. The two meet by running the player
// on a thread of its own that stops at each poll until the frame captured there has been
// taken, so that memory stays one screen however many frames there are, and closing the
// reader early presses Esc as a user would. The player's own clock is virtual: a frame's
// duration is the time the player waited before the next poll, and nothing waits for real.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated/screen_probe.h"
#include "platform/pc/pc_display.h"

namespace flicrun::api {

struct ShownFrame {
  uint32_t index = 0;
  uint32_t duration_ms = 0;
  bool palette_changed = false;
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rgb;       // empty unless asked for
  std::vector<uint8_t> indices;   // empty on a direct-colour screen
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
  const ShownFrame* Next();
  // Once Next() has returned nullptr: the first line the player wrote when it stopped
  // before the pass's last frame, else "".
  const std::string& Warning() const { return warning_; }

 private:
  void Play();
  bool HandOff();  // false once the reader is closed
  void Capture(const void* pc, uint32_t poll);

  std::shared_ptr<const std::vector<uint8_t>> file_;
  std::vector<uint8_t> player_;
  std::string name_;
  bool whole_screen_, want_rgb_;
  flicpack::ScreenInfo screen_;
  uint32_t wanted_ = 0;
  uint32_t header_delay_ms_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, ready_ = false, done_ = false, closing_ = false;
  std::string failure_;
  std::thread player_thread_;

  ShownFrame frame_;
  Picture snapshot_;  // the screen, on the player's thread
  std::vector<uint8_t> last_dac_;
  std::string warning_;
};

}  // namespace flicrun::api
