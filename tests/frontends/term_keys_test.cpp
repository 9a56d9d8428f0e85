/*
 * Feeds terminal bytes with made-up microsecond times to a KeyDecoder and checks the PC key bytes
 * that come out, so the escape wait is tested without sleeping. Ordinary keys are one byte,
 * extended keys a 0 followed by a second byte. Each test feeds first, then moves the clock with
 * Settle, then empties the decoder through Drain; what a second Drain gives is therefore what was
 * released since the first. The tables cover whole reads, reads spread over time, and terminal
 * answers mixed with keys.
 */
#include "platform/term/term_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace flicrun {
namespace {

// Consumes the keys it returns and does not move the clock, so an Esc still waiting for its
// sequence stays in the decoder and is missing from the result.
std::vector<uint8_t> Drain(KeyDecoder& keys) {
  std::vector<uint8_t> out;
  while (keys.KeyWaiting()) out.push_back(keys.ReadKey());
  return out;
}

struct KeyCase {
  // Becomes part of the test's name, so it must be unique in its table and hold just letters,
  // digits and underscores.
  const char* name;
  std::string bytes;
  std::vector<uint8_t> keys;  // after the escape wait has passed
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of KeyCase.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTable, GivesThePcKeys) {
  const KeyCase& c = GetParam();
  KeyDecoder keys;
  keys.Feed(c.bytes, 1000);
  // The earliest time at which a lone Esc counts as a key: the wait is over at exactly this
  // microsecond.
  keys.Settle(1000 + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), c.keys);
}

// Literals are split, as in "\x1b" "1", because a hex escape would swallow a following hex digit.
// The NUL case passes a length, since the string would otherwise end at its first byte. A sequence
// that is unknown, overlong or cut off still gives one extended key made from its last byte: Esc [
// 9 9 z gives 0, 'z', and Esc [ 1 gives 0, '1' once settled.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderTable,
    ::testing::Values(
        KeyCase{"digits", "159", {'1', '5', '9'}},
        KeyCase{"lone_esc", "\x1b", {27}},
        KeyCase{"two_esc", "\x1b\x1b", {27, 27}},
        KeyCase{"esc_then_digit_as_alt", "\x1b" "1", {0, '1'}},
        KeyCase{"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"ss3_arrows_and_f1", "\x1bOA\x1bOP", {0, 72, 0, 59}},
        KeyCase{"modified_arrow", "\x1b[1;5A", {0, 72}},
        KeyCase{"tilde_keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
        KeyCase{"function_keys", "\x1b[15~\x1b[21~\x1b[24~", {0, 63, 0, 68, 0, 134}},
        KeyCase{"home_end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
        KeyCase{"keys_around_a_sequence", "5\x1b[A3", {'5', 0, 72, '3'}},
        KeyCase{"keypad_application_digits", "\x1bOr\x1bOy", {'2', '9'}},
        KeyCase{"unknown_sequence_is_extended", "\x1b[99z", {0, 'z'}},
        KeyCase{"backspace", "\x7f", {8}},
        KeyCase{"broken_csi_then_digit", "\x1b[\x01" "7", {0, '[', 1, '7'}},
        KeyCase{"incomplete_csi_settles", "\x1b[1", {0, '1'}},
        // rxvt's Alt and an arrow: the Esc before a sequence is its Alt, not an Esc key.
        KeyCase{"alt_arrow_as_two_escapes", "3\x1b\x1b[A\x1b\x1bOB", {'3', 0, 72, 0, 80}},
        KeyCase{"three_esc", "\x1b\x1b\x1b", {27, 27, 27}},
        KeyCase{"esc_then_alt_x", "\x1b\x1bx", {27, 0, 'x'}},
        // Parameters past any key's length: still one key, none of its digits a key.
        KeyCase{"long_csi_gives_no_digits", "\x1b[" + std::string(100, '5') + "~9", {0, '~', '9'}},
        KeyCase{"ctrl_at_is_extended", std::string("\0" "5", 2), {0, 3, '5'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, EscWaitsForTheRestOfASequence) {
  KeyDecoder keys;
  keys.Feed("\x1b", 0);
  EXPECT_FALSE(keys.KeyWaiting());
  // The Esc was fed at time 0, so it falls due at the length of the wait itself.
  EXPECT_EQ(keys.SettleDue(), KeyDecoder::kEscapeWaitMicros);
  keys.Settle(KeyDecoder::kEscapeWaitMicros / 2);
  EXPECT_FALSE(keys.KeyWaiting());
  // The rest arrives in a later read: one arrow key, no Esc.
  keys.Feed("[B", KeyDecoder::kEscapeWaitMicros / 2 + 1);
  // The held Esc joins the later "[B" into Down, which is 0, 80.
  EXPECT_EQ(Drain(keys), (std::vector<uint8_t>{0, 80}));
  // Zero means that nothing is left waiting.
  EXPECT_EQ(keys.SettleDue(), 0u);
}

TEST(KeyDecoder, LoneEscIsEscOnceTheWaitHasPassed) {
  KeyDecoder keys;
  keys.Feed("\x1b", 500);
  EXPECT_FALSE(keys.KeyWaiting());
  // One microsecond short of the wait, counted from the Feed at 500 and not from zero.
  keys.Settle(500 + KeyDecoder::kEscapeWaitMicros - 1);
  EXPECT_FALSE(keys.KeyWaiting());
  keys.Settle(500 + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), std::vector<uint8_t>{27});
}

// Keys typed together are read together, whatever the Esc among them turns out to be: a
// digit is not read at one poll and the Esc with it at a later one.
struct TogetherCase {
  const char* name;
  // Needs at least one read, because the test takes the time of the last one; times run in
  // ascending order.
  std::vector<std::pair<uint64_t, std::string>> reads;  // at what time, what
  std::vector<uint8_t> at_once;  // what a poll just after the last read gives
  std::vector<uint8_t> settled;  // and what one after the escape wait gives
};

void PrintTo(const TogetherCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTogether : public ::testing::TestWithParam<TogetherCase> {};

TEST_P(KeyDecoderTogether, KeysTypedTogetherAreReadTogether) {
  const TogetherCase& c = GetParam();
  KeyDecoder keys;
  for (const auto& [at, bytes] : c.reads) keys.Feed(bytes, at);
  const uint64_t last = c.reads.back().first;
  // No time has passed since the last read, so an Esc that ended it is still undecided and holds
  // back the keys typed with it.
  keys.Settle(last);
  EXPECT_EQ(Drain(keys), c.at_once);
  keys.Settle(last + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), c.settled);
}

constexpr uint64_t kWait = KeyDecoder::kEscapeWaitMicros;

// The gap decides whether a digit waits for the Esc: with '9' at 1000 and Esc at 1000 + kWait - 1,
// both come out after the wait, but one microsecond later '9' is free at once and 27 follows
// alone.
INSTANTIATE_TEST_SUITE_P(
    Reads, KeyDecoderTogether,
    ::testing::Values(
        TogetherCase{"digit_and_esc_in_one_read", {{1000, "3\x1b"}}, {}, {'3', 27}},
        TogetherCase{"digit_then_esc_soon_after", {{1000, "9"}, {1000 + kWait - 1, "\x1b"}}, {}, {'9', 27}},
        TogetherCase{"digit_long_before_esc", {{1000, "9"}, {1000 + kWait, "\x1b"}}, {'9'}, {27}},
        TogetherCase{"digit_then_arrow_in_pieces", {{1000, "3\x1b"}, {1010, "["}, {1020, "A"}}, {'3', 0, 72}, {}},
        TogetherCase{"digit_then_ss3_arrow_in_pieces", {{1000, "3\x1b"}, {1010, "OA"}}, {'3', 0, 72}, {}},
        // A sequence begun is no Esc, whatever follows: it holds no key up.
        TogetherCase{"digits_then_a_sequence_not_yet_whole", {{1000, "12\x1b[1;5"}}, {'1', '2'}, {0, '5'}},
        TogetherCase{"two_esc_presses", {{1000, "5\x1b\x1b"}}, {}, {'5', 27, 27}}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the terminal has been asked about itself, its answers may come at any time, in
// pieces, between keys: none of them is a key, and the keys around them stay.
struct ReplyCase {
  const char* name;
  std::vector<std::string> pieces;  // read one after another
  std::vector<uint8_t> keys;
  TermReplies replies;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(KeyDecoderReplies, TakesAnswersOutOfTheKeys) {
  const ReplyCase& c = GetParam();
  KeyDecoder keys;
  // Comes before the first Feed, so that answers are expected from the first byte on.
  keys.ExpectReplies();
  uint64_t now = 1000;
  // The clock moves before each read, so the pieces arrive at 1010, 1020 and so on, and `now` ends
  // as the time of the last one, from which the final wait is counted.
  for (const std::string& piece : c.pieces) keys.Feed(piece, now += 10);
  keys.Settle(now + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), c.keys);
  const TermReplies& r = keys.Replies();
  // Compared field by field, so a failure names the field; a new field in TermReplies needs its
  // own line here.
  EXPECT_EQ(r.graphics, c.replies.graphics);
  EXPECT_EQ(r.shared_memory, c.replies.shared_memory);
  EXPECT_EQ(r.attributes, c.replies.attributes);
  EXPECT_EQ(r.sixel, c.replies.sixel);
  EXPECT_EQ(r.cell_width, c.replies.cell_width);
  EXPECT_EQ(r.cell_height, c.replies.cell_height);
  EXPECT_EQ(r.colour_registers, c.replies.colour_registers);
  EXPECT_EQ(r.sixel_width, c.replies.sixel_width);
  EXPECT_EQ(r.sixel_height, c.replies.sixel_height);
}

// These helpers set just the fields an answer should change; the others keep their defaults, which
// checks that the answer left them alone. An error answer for id 31 still proves graphics, while
// shared memory needs an OK for id 32.
TermReplies Kitty(bool shared = false) {
  TermReplies r;
  r.graphics = true;
  r.shared_memory = shared;
  return r;
}
// An answer without a 4 in its list, such as ?62;22, sets `attributes` but not `sixel`.
TermReplies Attributes(bool sixel) {
  TermReplies r;
  r.attributes = true;
  r.sixel = sixel;
  return r;
}
TermReplies Registers(int n) {
  TermReplies r;
  r.colour_registers = n;
  return r;
}
// Width comes first here but height first in the terminal's answer: 6;20;10t is Cell(10, 20).
TermReplies Cell(int w, int h) {
  TermReplies r;
  r.cell_width = w;
  r.cell_height = h;
  return r;
}

// An answer may break anywhere, even inside the number 31 or between the Esc and the backslash
// that end it. Unlike a cut-off key sequence, a cut-off graphics answer gives no key when the wait
// ends.
INSTANTIATE_TEST_SUITE_P(
    Answers, KeyDecoderReplies,
    ::testing::Values(
        ReplyCase{"kitty_ok", {"\x1b_Gi=31;OK\x1b\\"}, {}, Kitty()},
        ReplyCase{"kitty_error_still_kitty", {"\x1b_Gi=31;ENOENT:no such file\x1b\\"}, {}, Kitty()},
        ReplyCase{"shared_memory_ok", {"\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;OK\x1b\\"}, {}, Kitty(true)},
        ReplyCase{"shared_memory_refused", {"\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;EBADF:x\x1b\\"}, {}, Kitty()},
        ReplyCase{"other_image_id_is_not_ours", {"\x1b_Gi=7;OK\x1b\\"}, {}, {}},
        ReplyCase{"bel_terminated", {"\x1b_Gi=31;OK\x07"}, {}, Kitty()},
        ReplyCase{"sixel_attributes", {"\x1b[?63;1;2;4;6;9;15;22c"}, {}, Attributes(true)},
        ReplyCase{"attributes_without_sixel", {"\x1b[?62;22c"}, {}, Attributes(false)},
        ReplyCase{"long_attributes", {"\x1b[?65;1;2;3;6;9;15;16;17;18;21;22;28;29;4c"}, {}, Attributes(true)},
        ReplyCase{"cell_size", {"\x1b[6;20;10t"}, {}, Cell(10, 20)},
        ReplyCase{"colour_registers", {"\x1b[?1;0;16S"}, {}, Registers(16)},
        ReplyCase{"colour_registers_refused", {"\x1b[?1;3;0S"}, {}, {}},
        ReplyCase{"largest_sixel", {"\x1b[?2;0;2000;1500S"}, {}, [] { TermReplies r; r.sixel_width = 2000; r.sixel_height = 1500; return r; }()},
        ReplyCase{"split_across_reads", {"\x1b", "_Gi=3", "1;O", "K\x1b", "\\\x1b[", "?62;", "4c"}, {},
                  [] { TermReplies r = Kitty(); r.attributes = r.sixel = true; return r; }()},
        ReplyCase{"keys_around_answers", {"1\x1b_Gi=31;OK\x1b\\2\x1b[?62;4c\x1b[A9"}, {'1', '2', 0, 72, '9'},
                  [] { TermReplies r = Kitty(); r.attributes = r.sixel = true; return r; }()},
        ReplyCase{"esc_key_still_a_key", {"\x1b"}, {27}, {}},
        ReplyCase{"cut_off_answer_gives_no_key", {"\x1b_Gi=31;O"}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flicrun
