// The console: text output at the cursor, the keyboard, and the break key. Front ends
// (sdl/, term/, headless/ and the test platform) provide it; they also show the emulated
// screen, at the keyboard poll after each frame and while the player waits.
#pragma once

#include <cstdint>
#include <string_view>

namespace flicrun {

class Console {
 public:
  virtual ~Console() = default;
  // Writes text at the cursor, in text and in graphics modes alike.
  virtual void Write(std::string_view text) = 0;
  // True when a key is waiting; never blocks. This is the poll between frames: front ends
  // present the screen here.
  virtual bool KeyPressed() = 0;
  // One character of a waiting key; an extended key arrives as 0 and then its code.
  virtual uint8_t ReadKey() = 0;
  // True once the break key (Ctrl-C) has been pressed. Stays true.
  virtual bool BreakPending() = 0;
  // Gives the processor back for at most `milliseconds` (or until the next event) while the
  // player waits out a frame delay; keeps a window alive. Never longer than 1 ms on a
  // real front end when called with 1.
  virtual void Idle(uint32_t milliseconds) = 0;
};

}  // namespace flicrun
