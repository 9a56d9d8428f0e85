// Every picture of every input, in order, as the palette and the encoder take them: read
// by the input's reader (or played by the player, for a flic), scaled to fit when asked,
// and centred on the 320-wide screen or padded to their screen where that is how the
// player must be given them. Each pass reads the inputs anew: pictures are not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "emulated/input_picture.h"
#include "encode/inputs.h"
#include "encode/options.h"

namespace flicpack {

// A picture as it goes on to the palette and the encoder: scaled to fit when asked.
// Its indices and palette are kept only while it is not scaled; its frame is 0 for a PNG.
struct Picture : InputPicture {
  const Input* input = nullptr;

  // Its file, and its frame there when it has one: how messages name it.
  std::string Where() const {
    return input->path + (frame ? ": frame " + std::to_string(frame) : std::string());
  }
};

class PictureStream {
 public:
  PictureStream(std::vector<Input>& inputs, const EncodeOptions& options, std::span<const uint8_t> player)
      : inputs_(inputs), options_(options), player_(player) {}

  // Every picture in order. `fraction` reports where the pass stands; the sink returns
  // false to stop. Warnings are given when `warn`.
  void Each(const std::function<bool(const Picture&)>& sink, const std::function<void(double)>& fraction,
            bool warn);

  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  // The pictures' own size, before centring.
  uint16_t PictureWidth() const { return picture_width_; }
  uint16_t PictureHeight() const { return picture_height_; }
  // A GIF or APNG input said to play once (as browsers play it).
  bool PlaysOnce() const { return plays_once_; }

  // The 320x200 screen draws 8-bit pictures from its left edge: narrower ones are written
  // 320 wide, centred on the background (index 0 where the pictures are indices).
  void CentreOnVga(bool centre) { centre_ = centre; }
  // A direct-colour screen has no colour 0 to show around a picture: the player leaves it
  // black there. A picture smaller than its screen at this depth is written as large as
  // the screen instead, over the background, just where the player would centre it.
  void PadToScreen(uint16_t depth) { pad_depth_ = depth; }

 private:
  bool Deliver(const Input& in, const InputPicture& p, const std::function<bool(const Picture&)>& sink);

  // The picture at x0, y0 of a sw x sh one over the background.
  void Centre(Picture& p, uint16_t sw, uint16_t sh, uint16_t x0, uint16_t y0);

  std::vector<Input>& inputs_;
  const EncodeOptions& options_;
  std::span<const uint8_t> player_;
  std::vector<uint8_t> scaled_, scaled_transparent_;
  bool centre_ = false;
  uint16_t pad_depth_ = 0, pad_width_ = 0, pad_height_ = 0;
  bool pad_chosen_ = false;
  std::vector<uint8_t> centred_rgb_, centred_indices_, centred_transparent_;
  uint16_t centred_from_ = 0, centred_height_ = 0;
  bool centred_has_indices_ = false;
  uint16_t width_ = 0, height_ = 0, picture_width_ = 0, picture_height_ = 0;
  bool plays_once_ = false;
};


}  // namespace flicpack
