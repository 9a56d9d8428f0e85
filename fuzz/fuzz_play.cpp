// The fuzz input is the animation attached to the player, played for one pass without
// waiting on the usual card and on a card with 4 KiB banks and padded lines, from the
// replay cache as usual and once more straight from the file. Every ending the player
// controls gives exit code 0 and the text screen; anything else, a crash or a sanitizer
// report is a finding.
//
// Each play stops (by Esc) after 100 frames: what a frame can do, the first
// frames show, while an input of 65535 frames played three times under the sanitizers
// would take tens of seconds and make the fuzzer slow, and its replay time out. The
// robustness tests play such files to their end.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "support/memory_platform.h"

using flicrun::robust::PlayAttached;

namespace {

// Every ending leaves the text screen, and says nothing or one of the player's messages
// (a run-time error report would mean a fault inside play).
void Check(const flicrun::robust::PlayResult& result, const char* where) {
  const char* fault = nullptr;
  if (result.exit_code != 0) fault = "exit code not 0";
  else if (!result.text_mode) fault = "ended outside text mode";
  else if (!result.output.empty() && !flicrun::robust::IsPlayerMessage(result.output)) fault = "unexpected output";
  if (fault) {
    std::fprintf(stderr, "%s: %s (exit code %d)\n%s\n", where, fault, result.exit_code, result.output.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const flicrun::VideoCard standard = flicrun::VideoCard::Standard();
  static const flicrun::VideoCard padded = flicrun::robust::FineGrainedPaddedCard();
  constexpr uint32_t kMaxFrames = 100;
  const std::vector<std::string> one_pass = {"/S0", "/L1"};
  Check(PlayAttached(data, size, standard, one_pass, kMaxFrames), "standard card");
  Check(PlayAttached(data, size, padded, one_pass, kMaxFrames), "padded card");
  Check(PlayAttached(data, size, padded, {"/S0", "/L1", "/NOXMS"}, kMaxFrames), "padded card, /NOXMS");
  return 0;
}
