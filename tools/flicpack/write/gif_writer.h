// An animated GIF of what the player showed (giflib).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"
#include "write/picture_writer.h"

namespace flicpack {

struct GifOptions {
  uint32_t loop = 0;  // times the GIF plays: 0 for ever, 1 once (no loop extension)
  bool dither = false;  // pictures of more than 256 colours dithered to their palette
  // The pixels of this colour (0xRRGGBB) fully transparent; every other pixel opaque.
  std::optional<uint32_t> transparent;
};

// An animated GIF, written as small as its frames allow: one global colour table where the
// pictures share their colours (local tables only for the frames that need other ones;
// pictures of more than 256 colours reduced by libimagequant), each frame only the
// rectangle that changed, with the unchanged pixels in it transparent when that compresses
// better. Delays are in hundredths of a second with the remainder carried from frame to
// frame, so that the total stays right; none is under 2 hundredths (browsers show shorter
// ones as 10), so a frame of no time is shown all the same. `path` is any output
// OutputFile takes.
class GifWriter : public PictureWriter {
 public:
  explicit GifWriter(const std::string& path, GifOptions options = {});
  ~GifWriter() override;

  Takes Frames() const override { return Takes::kTimed; }
  FrameTiming Timing() const override;
  const char* Name() const override { return "GIF"; }
  // The first pass: every picture that Add() will get, in order, so that the global
  // colour table can hold the colours of as many frames as possible. Without it the
  // first picture's colours make the table.
  bool WantsSurvey() const override { return true; }
  void Survey(const flicrun::Picture& picture, uint64_t ms = 0) override;
  void Add(const flicrun::Picture& picture, uint64_t delay_ms) override;
  void Finish() override;
  // Where the 2-hundredths floor made the GIF play slower than the player.
  std::vector<std::string> Notes() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flicpack
