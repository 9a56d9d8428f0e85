// The fuzz input is the animation attached to the player, played for one pass without
// waiting on the usual card and on a card with 4 KiB banks and padded lines, from the
// replay cache as usual and once more straight from the file. Every ending the player
// controls gives exit code 0; anything else, a crash or a sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "memory_platform.h"

using flicrun::robust::PlayAttached;

namespace {

void Check(const flicrun::robust::PlayResult& result, const char* where) {
  if (result.exit_code != 0) {
    std::fprintf(stderr, "%s: exit code %d\n%s\n", where, result.exit_code, result.output.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const flicrun::VideoCard standard = flicrun::VideoCard::Standard();
  static const flicrun::VideoCard padded = flicrun::robust::FineGrainedPaddedCard();
  Check(PlayAttached(data, size, standard), "standard card");
  Check(PlayAttached(data, size, padded), "padded card");
  Check(PlayAttached(data, size, padded, {"/S0", "/L1", "/NOXMS"}), "padded card, /NOXMS");
  return 0;
}
