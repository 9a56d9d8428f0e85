#include "platform/term/term_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace flicrun {
namespace {

std::vector<uint8_t> Drain(KeyDecoder& keys) {
  std::vector<uint8_t> out;
  while (keys.KeyWaiting()) out.push_back(keys.ReadKey());
  return out;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<uint8_t> keys;  // after the escape wait has passed
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTable, GivesThePcKeys) {
  const KeyCase& c = GetParam();
  KeyDecoder keys;
  keys.Feed(c.bytes, 1000);
  keys.Settle(1000 + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), c.keys);
}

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
        KeyCase{"incomplete_csi_settles", "\x1b[1", {0, '1'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, EscWaitsForTheRestOfASequence) {
  KeyDecoder keys;
  keys.Feed("\x1b", 0);
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_EQ(keys.SettleDue(), KeyDecoder::kEscapeWaitMicros);
  keys.Settle(KeyDecoder::kEscapeWaitMicros / 2);
  EXPECT_FALSE(keys.KeyWaiting());
  // The rest arrives in a later read: one arrow key, no Esc.
  keys.Feed("[B", KeyDecoder::kEscapeWaitMicros / 2 + 1);
  EXPECT_EQ(Drain(keys), (std::vector<uint8_t>{0, 80}));
  EXPECT_EQ(keys.SettleDue(), 0u);
}

TEST(KeyDecoder, LoneEscIsEscOnceTheWaitHasPassed) {
  KeyDecoder keys;
  keys.Feed("9\x1b", 500);
  EXPECT_EQ(Drain(keys), std::vector<uint8_t>{'9'});
  keys.Settle(500 + KeyDecoder::kEscapeWaitMicros);
  EXPECT_EQ(Drain(keys), std::vector<uint8_t>{27});
}

}  // namespace
}  // namespace flicrun
