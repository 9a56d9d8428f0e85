#include "player_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <filesystem>

#include "flic/raw_chunks.h"

namespace flicrun::fixture {

std::vector<uint8_t> BarsAnimation(uint16_t speed_ms, int pictures, uint16_t kWidth, uint16_t kHeight) {
  encode::PictureSequence sequence;
  sequence.width = kWidth;
  sequence.height = kHeight;
  sequence.speed = speed_ms;
  encode::Palette palette{};
  palette[3 * 1 + 2] = 96;  // colour 1: the dark blue background
  palette[3 * 2 + 0] = 255;  // colour 2: the marker, pure red
  for (int c = 0; c < 12; ++c) {  // colours 3 to 14: the bars
    // With c at most 11 the channels stay within a byte (red 40 to 216, green 64 to 240), and
    // green never reaches zero, so no bar matches the marker.
    palette[size_t(3 * (3 + c) + 0)] = uint8_t(40 + 16 * c);
    palette[size_t(3 * (3 + c) + 1)] = uint8_t(240 - 16 * c);
    palette[size_t(3 * (3 + c) + 2)] = uint8_t(c * 20);
  }
  sequence.palettes.push_back(palette);
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight, 1);
    for (int y = kHeight / 5; y < kHeight * 9 / 10; ++y)
      for (int x = 0; x < kWidth; ++x)
        picture[size_t(y) * kWidth + size_t(x)] = uint8_t(3 + ((x / 20 + y / 35 + p) % 12));
    // Needs width and height of at least 16; drawn last, it covers bars in low pictures.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) picture[size_t(y) * kWidth + size_t(x)] = 2;
    sequence.pictures.push_back(std::move(picture));
  }
  return encode::Write(encode::AnimationFromPictures(sequence));
}

bool WriteSelfPlaying(const std::string& player_path, const std::vector<uint8_t>& animation,
                      const std::string& out_path) {
  std::ifstream in(player_path, std::ios::binary);
  if (!in) return false;
  // Read whole: the player is megabytes under the sanitizers, where this code is built
  // without optimisation and a character at a time takes a tenth of a second.
  std::vector<uint8_t> player(size_t(std::filesystem::file_size(player_path)));
  in.read(reinterpret_cast<char*>(player.data()), std::streamsize(player.size()));
  if (size_t(in.gcount()) != player.size()) return false;
  std::vector<uint8_t> file = encode::SelfPlaying(player, animation);
  {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out) return false;
  }
  return ::chmod(out_path.c_str(), 0755) == 0;
}

std::string PlayerPath() { return FLICRUN_BINARY; }

}  // namespace flicrun::fixture
