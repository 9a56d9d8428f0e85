// Terminal input as the PC keyboard would give it: ordinary characters as themselves, Esc
// as 27, and every escape sequence (arrows, function keys, Home, End...) read whole and
// given as an extended key, 0 followed by its PC scan code.
//
// The Esc key and the start of a sequence are the same byte: an Esc is the key only once
// nothing has followed it for a moment (kEscapeWaitMicros), as terminal programs tell them
// apart. Until then the keys that came with it (in that moment before it) wait with it, so
// that keys typed together are read together, at one poll of the player, as the PC's
// keyboard buffer would have given them; keys typed earlier than that are not held up.
//
// Once asked to, it also takes
// out of the input what the terminal says in answer to the questions put to it at start
// (graphics, device attributes, cell size), at any time and in any number of pieces, so
// no answer ever reaches the player as keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace flicrun {

// The ids of the two kitty graphics queries: a picture sent in the escape itself, and one
// in shared memory.
inline constexpr int kProbeDirectId = 31;
inline constexpr int kProbeSharedId = 32;

// What the terminal has answered so far.
struct TermReplies {
  bool graphics = false;       // a kitty graphics reply to the direct query
  bool shared_memory = false;  // the shared-memory query answered OK
  bool attributes = false;     // the primary device attributes have come
  int attribute_replies = 0;   // how many times
  bool sixel = false;          // ... and list 4, sixel graphics
  int cell_width = 0;          // pixels, from a cell size report; 0 when none came
  int cell_height = 0;
  int colour_registers = 0;    // sixel colour registers, when the terminal said
  int sixel_width = 0;         // the largest sixel picture, when the terminal said
  int sixel_height = 0;
};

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

  // True when a key may be read: one is there, and no Esc still to be told from a
  // sequence holds it.
  bool KeyWaiting() const;
  uint8_t ReadKey();  // 0 when none waits

  // From now on, terminal replies are taken out of the input and recorded. Without this
  // Esc _ is Alt and _, as terminals send it.
  void ExpectReplies() { replies_on_ = true; }
  const TermReplies& Replies() const { return replies_; }

 private:
  struct Key {
    uint8_t code;
    uint64_t at;  // when it came
  };

  void Take(uint8_t byte);
  void Push(uint8_t code) { keys_.push_back({code, now_}); }
  void Extended(uint8_t code);
  void FinishSequence();  // pending_ holds a whole sequence
  void EndIncomplete();   // pending_ will get no more bytes
  void TakeInString(uint8_t byte);  // pending_ is an application program command
  void FinishString();
  bool FinishReply();  // pending_ is a whole CSI sequence; true when it was a reply

  std::deque<Key> keys_;
  std::string pending_;  // an escape sequence still being read, starting with Esc
  uint64_t pending_since_ = 0;
  // Esc twice: two presses of the key, or (when "[" or "O" follows) the Alt form of a
  // sequence some terminals send (rxvt's Alt and arrow). pending_ holds the second.
  bool doubled_ = false;
  uint64_t now_ = 0;
  bool replies_on_ = false;
  bool string_escape_ = false;  // an Esc inside a string: its terminator may follow
  TermReplies replies_;
};

}  // namespace flicrun
