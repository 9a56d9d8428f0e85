/*
 * Turns the command line into run.options, one argument at a time. Each argument is upper-cased
 * for matching, while its number is cut from the original text and handed to ParseNumber. Options
 * are reset to their defaults first, and a later argument overrides an earlier one that sets the
 * same field.
 */
#include "startup/options.h"

#include <string>

#include "source/headers.h"
#include "run/messages.h"

namespace flicrun {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares the first n characters only; text after them is ignored.
bool Starts(const std::string& upper, std::string_view option) {
  // An argument shorter than the option compares unequal, so "/" matches nothing.
  return upper.compare(0, option.size(), option) == 0;
}

}  // namespace

bool ParseNumber(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Empty text, a lone sign and a lone "$" end here; value is untouched on every failure.
  if (i == text.size()) return false;
  // One past the largest magnitude: -2147483648 is in range, +2147483648 is not.
  const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = base == 16 ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // Testing the limit after each digit keeps the 64-bit product from overflowing, however long
    // the text. "$FFFFFFFF" fails as 4294967295; it does not become -1.
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return false;
  }
  value = int32_t(negative ? -magnitude : magnitude);
  return true;
}

void ReadOptions(Run& run) {
  PlayOptions& options = run.options;
  options = PlayOptions{};
  for (const std::string& argument : run.platform.dos.Arguments()) {
    std::string upper = UpperCaseString(run, argument);
    // "/S70" yields "70"; a bare "/S" yields empty text, which ParseNumber refuses.
    std::string_view number = argument.size() > 2 ? std::string_view(argument).substr(2) : "";
    int32_t value = 0;
    if (Starts(upper, "/Q")) {
    } else if (Starts(upper, "/T")) {
      options.TimingReport = true;
    } else if (Starts(upper, "/Z")) {
      if (!ParseNumber(number, value)) FatalError(run, "Bad parameter, \"" + argument + "\".");
    } else if (upper == "/NOXMS") {
      // This option must match whole: "/NOXMS1" is reported as illegal.
      options.NoCache = true;
    } else if (Starts(upper, "/B")) {
      if (!ParseNumber(number, value)) FatalError(run, "Bad parameter, \"" + argument + "\".");
    } else if (Starts(upper, "/S")) {
      // A missing or malformed number is no error here: "/S" and "/Sabc" both store -1, the same
      // as "/S-1".
      options.DelayOverride = ParseNumber(number, value) ? value : -1;
    } else if (Starts(upper, "/AD")) {
    } else if (Starts(upper, "/L")) {
      options.PassLimit = ParseNumber(number, value) ? value : -1;
    } else if (Starts(upper, "/FS")) {
    } else {
      WriteLine(run, "Illegal parameter: " + argument);
      run.platform.Halt(0);
    }
  }
}

}  // namespace flicrun
