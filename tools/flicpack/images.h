// Writing what the player showed: PNG files (libpng) and an animated GIF (giflib).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

struct Rect {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

// The part `r` of a picture (the whole of it when r is empty).
flicrun::Picture Crop(const flicrun::Picture& picture, const Rect& r);

// Indexes a picture when it has at most 256 colours: `palette` gets 3 bytes a colour.
bool IndexColours(const flicrun::Picture& picture, std::vector<uint8_t>& indices,
                  std::vector<uint8_t>& palette);

// The PNG of a picture: indexed when it has at most 256 colours, else RGB.
std::vector<uint8_t> EncodePng(const flicrun::Picture& picture);
void WritePng(const std::string& path, const flicrun::Picture& picture);

// An animated GIF written frame by frame to a temporary file, renamed into place by
// Finish(): endless loop, each frame with its own colour table (the exact colours when a
// frame has at most 256, else libimagequant's, dithered when asked), delays in
// centiseconds, rounded.
class GifWriter {
 public:
  explicit GifWriter(const std::string& path, bool dither = false);
  ~GifWriter();
  void Add(const flicrun::Picture& picture, uint32_t delay_ms);
  void Finish();
  uint32_t Frames() const { return frames_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint32_t frames_ = 0;
};

}  // namespace flicpack
