#include "platform/term/term_keys.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace flicrun {
namespace {

constexpr uint8_t kEsc = 27;
constexpr size_t kLongestSequence = 32;
// Replies are short; a longer string is kept only to this length and read to its end.
constexpr size_t kLongestString = 512;

// PC scan codes of the extended keys.
enum : uint8_t {
  kF1 = 59, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
  kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77,
  kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83,
  kF11 = 133, kF12 = 134, kShiftTab = 15,
};

uint8_t TildeKey(int number) {
  switch (number) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return uint8_t(kF1 + (number - 11));
    case 17: case 18: case 19: case 20: case 21: return uint8_t(kF6 + (number - 17));
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

uint8_t FinalKey(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    case 'Z': return kShiftTab;
    default: return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, uint64_t now) {
  now_ = now;
  for (char c : bytes) Take(uint8_t(c));
}

void KeyDecoder::Settle(uint64_t now) {
  if (!pending_.empty() && now >= pending_since_ + kEscapeWaitMicros) EndIncomplete();
}

bool KeyDecoder::KeyWaiting() const {
  if (keys_.empty()) return false;
  // A key that came just before an Esc not yet told from the start of a sequence waits
  // for it: should it be the Esc key, the two were typed together and are read so. Once
  // "[" or "O" has followed, it is no Esc whatever comes, and holds nothing up.
  return pending_.size() != 1 || keys_.front().at + kEscapeWaitMicros <= pending_since_;
}

uint8_t KeyDecoder::ReadKey() {
  if (keys_.empty()) return 0;
  uint8_t key = keys_.front().code;
  keys_.pop_front();
  return key;
}

void KeyDecoder::Extended(uint8_t code) {
  Push(0);
  Push(code);
}

void KeyDecoder::Take(uint8_t byte) {
  if (pending_.empty()) {
    if (byte == kEsc) {
      pending_.push_back(char(byte));
      pending_since_ = now_;
    } else if (byte == 0x7F) {
      Push(8);  // the Backspace key gives 8 on the PC
    } else if (byte == 0) {
      // Ctrl-@: on the PC an extended key of its own (Ctrl-2), never a 0 waiting for a
      // code that would take the next key with it.
      Extended(3);
    } else {
      Push(byte);
    }
    return;
  }
  if (pending_.size() >= 2 && pending_[1] == '_') {
    TakeInString(byte);
    return;
  }
  if (pending_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      doubled_ = false;  // an Esc before this one was the Alt of the same key
      string_escape_ = false;
      pending_.push_back(char(byte));
    } else if (byte == '_' && replies_on_) {
      if (doubled_) Push(kEsc);
      doubled_ = false;
      string_escape_ = false;
      pending_.push_back(char(byte));
    } else if (byte == kEsc) {
      // Esc twice: the first press, or the Alt of a sequence; what follows tells.
      if (doubled_) Push(kEsc);
      doubled_ = true;
      pending_since_ = now_;
    } else {
      // Esc and a character: what a terminal sends for Alt and that key.
      if (doubled_) Push(kEsc);
      doubled_ = false;
      pending_.clear();
      Extended(byte);
    }
    return;
  }
  if (pending_[1] == 'O') {
    // SS3: one final character. The keypad in application mode sends p..y for 0..9.
    pending_.clear();
    if (byte >= 'p' && byte <= 'y') {
      Push(uint8_t('0' + (byte - 'p')));
    } else if (byte == 'M') {
      Push(13);
    } else if (byte >= 0x40 && byte <= 0x7E) {
      uint8_t key = FinalKey(char(byte));
      Extended(key ? key : byte);
    } else {
      Extended('O');
      Take(byte);
    }
    return;
  }
  // CSI: parameters and intermediates, then one final character. Parameters past any
  // key's (or reply's) length are dropped, but the sequence is read on to its end: no
  // byte of it may be taken for a key of its own.
  if (byte >= 0x20 && byte <= 0x3F) {
    if (pending_.size() < (replies_on_ ? kLongestString : kLongestSequence)) pending_.push_back(char(byte));
  } else if (byte >= 0x40 && byte <= 0x7E) {
    pending_.push_back(char(byte));
    FinishSequence();
  } else {
    // Not part of a sequence: what came so far ends as one unknown key, and this byte is
    // read on its own.
    EndIncomplete();
    Take(byte);
  }
}

void KeyDecoder::TakeInString(uint8_t byte) {
  if (string_escape_) {
    string_escape_ = false;
    if (byte == '\\') {
      FinishString();
      return;
    }
    // An Esc that does not end the string starts something else: the string is cut off.
    pending_.clear();
    Take(kEsc);
    Take(byte);
    return;
  }
  if (byte == kEsc) {
    string_escape_ = true;
  } else if (byte == 0x07) {
    FinishString();  // BEL ends a string in the older form
  } else if (pending_.size() < kLongestString) {
    pending_.push_back(char(byte));
  }
}

void KeyDecoder::FinishString() {
  // A kitty graphics reply: "G" then the keys of the query, ";" and "OK" or an error.
  std::string_view text(pending_);
  text.remove_prefix(2);
  pending_.clear();
  if (text.empty() || text[0] != 'G') return;
  size_t semicolon = text.find(';');
  std::string_view keys = text.substr(1, semicolon == std::string_view::npos ? text.npos : semicolon - 1);
  std::string_view message = semicolon == std::string_view::npos ? "" : text.substr(semicolon + 1);
  int id = -1;
  size_t at = 0;
  while (at < keys.size()) {
    size_t comma = keys.find(',', at);
    std::string_view key = keys.substr(at, comma == keys.npos ? keys.npos : comma - at);
    if (key.size() > 2 && key.substr(0, 2) == "i=") id = std::atoi(std::string(key.substr(2)).c_str());
    if (comma == keys.npos) break;
    at = comma + 1;
  }
  if (id == kProbeDirectId) replies_.graphics = true;
  if (id == kProbeSharedId && message == "OK") replies_.shared_memory = true;
}

bool KeyDecoder::FinishReply() {
  if (!replies_on_) return false;
  const char final = pending_.back();
  // The parameters between "Esc [" and the final character.
  std::string_view body(pending_);
  body = body.substr(2, body.size() - 3);
  std::vector<int> numbers;
  bool query = !body.empty() && body[0] == '?';
  if (query) body.remove_prefix(1);
  for (size_t at = 0; at <= body.size();) {
    size_t semicolon = body.find(';', at);
    if (semicolon == body.npos) semicolon = body.size();
    numbers.push_back(std::atoi(std::string(body.substr(at, semicolon - at)).c_str()));
    at = semicolon + 1;
  }
  if (query && final == 'c') {
    // Primary device attributes: the terminal's class, then what it can do.
    replies_.attributes = true;
    ++replies_.attribute_replies;
    for (size_t i = 1; i < numbers.size(); ++i)
      if (numbers[i] == 4) replies_.sixel = true;
    return true;
  }
  if (query && final == 'S') {
    // A graphics attribute: item 1 is the number of colour registers, item 2 the largest
    // sixel picture; status 0 is success.
    if (numbers.size() == 3 && numbers[0] == 1 && numbers[1] == 0 && numbers[2] > 0)
      replies_.colour_registers = numbers[2];
    if (numbers.size() == 4 && numbers[0] == 2 && numbers[1] == 0 && numbers[2] > 0 && numbers[3] > 0) {
      replies_.sixel_width = numbers[2];
      replies_.sixel_height = numbers[3];
    }
    return true;
  }
  if (!query && final == 't') {
    // A window report; 6 is the cell size: height, then width.
    if (numbers.size() == 3 && numbers[0] == 6 && numbers[1] > 0 && numbers[2] > 0) {
      replies_.cell_height = numbers[1];
      replies_.cell_width = numbers[2];
    }
    return true;
  }
  return false;
}

void KeyDecoder::FinishSequence() {
  if (FinishReply()) {
    pending_.clear();
    return;
  }
  char final = pending_.back();
  uint8_t key = 0;
  if (final == '~') {
    key = TildeKey(std::atoi(pending_.c_str() + 2));
  } else {
    key = FinalKey(final);
  }
  pending_.clear();
  Extended(key ? key : uint8_t(final));
}

void KeyDecoder::EndIncomplete() {
  if (pending_.size() >= 2 && pending_[1] == '_') {
    pending_.clear();  // a reply cut off: nothing of it is a key
    string_escape_ = false;
    return;
  }
  if (pending_.size() == 1) {
    if (doubled_) Push(kEsc);
    doubled_ = false;
    Push(kEsc);  // Esc alone: the Esc key
  } else if (!pending_.empty()) {
    Extended(uint8_t(pending_.back()));
  }
  pending_.clear();
}

}  // namespace flicrun
