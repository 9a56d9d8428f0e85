// Terminal input as the PC keyboard would give it: ordinary characters as themselves, Esc
// as 27, and every escape sequence (arrows, function keys, Home, End...) read whole and
// given as an extended key, 0 followed by its PC scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace flicrun {

class KeyDecoder {
 public:
  // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr uint64_t kEscapeWaitMicros = 50000;

  // Takes bytes read from the terminal at time `now` (microseconds, any monotonic base).
  void Feed(std::string_view bytes, uint64_t now);
  // Ends a sequence left incomplete for longer than kEscapeWaitMicros.
  void Settle(uint64_t now);
  // When an incomplete sequence will be settled, or 0 when none waits.
  uint64_t SettleDue() const { return pending_.empty() ? 0 : pending_since_ + kEscapeWaitMicros; }

  bool KeyWaiting() const { return !keys_.empty(); }
  uint8_t ReadKey();  // 0 when none waits

 private:
  void Take(uint8_t byte);
  void Extended(uint8_t code);
  void FinishSequence();  // pending_ holds a whole sequence
  void EndIncomplete();   // pending_ will get no more bytes

  std::deque<uint8_t> keys_;
  std::string pending_;  // an escape sequence still being read, starting with Esc
  uint64_t pending_since_ = 0;
  uint64_t now_ = 0;
};

}  // namespace flicrun
