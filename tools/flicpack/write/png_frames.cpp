/*
 * Gives each frame, new or repeated, the next numbered path in the folder and leaves compressing
 * and writing to PngFiles.
 */
#include "write/png_frames.h"

#include <cstdio>

namespace flicpack {

PngFrames::PngFrames(std::string folder, unsigned threads, std::optional<uint32_t> transparent)
    : folder_(std::move(folder)), files_(threads, transparent) {}

std::string PngFrames::Next() {
  char text[32];
  std::snprintf(text, sizeof text, "/%05u.png", unsigned(next_++));
  return folder_ + text;
}

void PngFrames::Add(const flicrun::Picture& picture, uint64_t) { files_.Add(Next(), picture); }
void PngFrames::Again() { files_.Again(Next()); }
void PngFrames::Finish() { files_.Finish(); }

bool PngFrames::Numbered(const std::string& name) {
  // Five digits and ".png" make nine characters; longer numbers, from 100000 on, match too.
  if (name.size() < 9 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  return name.find_first_not_of("0123456789") == name.size() - 4;
}

}  // namespace flicpack
