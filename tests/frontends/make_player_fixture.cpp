// Writes a self-playing file of the bars animation, for the front-end scripts:
//   make_player_fixture OUT SPEED_MS PICTURES
#include <cstdio>
#include <cstdlib>

#include "player_fixture.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT SPEED_MS PICTURES\n", argv[0]);
    return 2;
  }
  auto animation = flicrun::fixture::BarsAnimation(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]));
  if (!flicrun::fixture::WriteSelfPlaying(flicrun::fixture::PlayerPath(), animation, argv[1])) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
