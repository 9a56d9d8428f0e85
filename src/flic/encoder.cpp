/*
 * Builds a flic from pictures handed over one at a time. AddRgb converts to the screen's pixel
 * format and passes the result to Add, which encodes the difference from the picture kept from the
 * call before and appends the frame to body_. Finish, which needs at least one picture, encodes
 * the way back to the first picture as the ring frame and puts the header in front. Only encoded
 * frames and a few whole pictures are kept, not every picture.
 */
#include "flic/encoder.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "flic/error.h"
#include "flic/timing_plan.h"

namespace flicrun::encode {

namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw flic::Error(what);
}

bool Direct(uint16_t depth) { return depth == 16 || depth == 24; }

// A frame the player shows without waiting after it.
void SetNoWait(std::vector<uint8_t>& frame) {
  // Bytes 4 and 5 of a frame header hold its magic, so a finished frame can be changed in place
  // without touching its size or chunks.
  frame[4] = static_cast<uint8_t>(kNoDelayFrameMagic);
  frame[5] = static_cast<uint8_t>(kNoDelayFrameMagic >> 8);
}

}  // namespace

FlicEncoder::FlicEncoder(const EncodeSettings& settings)
    : settings_(settings),
      coder_(settings.width, settings.height,
             settings.depth == 24 ? 3 : Direct(settings.depth) ? 2 : 1,
             TargetScreenOf(settings.width, settings.height, settings.depth), !settings.fli) {
  Require(settings.depth == 8 || settings.depth == 16 || settings.depth == 24,
          "the depth must be 8, 16 or 24");
  Require(settings.width > 0 && settings.height > 0, "the picture is empty");
  Require(!settings.fli || (settings.depth == 8 && settings.width <= 320 && settings.height <= 200),
          "FLI holds 8-bit pictures of at most 320 x 200");
  // 320 x 200 at depth 16 is 640 bytes a row and 128000 in all. Add holds every picture to this
  // size.
  picture_bytes_ = RowBytes(settings.width, settings.depth) * uint32_t{settings.height};
}

std::vector<uint8_t> FlicEncoder::EncodeFrame(std::span<const uint8_t> previous,
                                              const Palette* previous_palette,
                                              std::span<const uint8_t> current,
                                              const Palette& palette, bool first,
                                              const PictureArea& changed) {
  const EncodeSettings& s = settings_;
  const uint16_t palette_type = s.fli ? kPalette64 : kPalette256;
  // Room for the frame header, filled in below once the size and chunk count are known; bytes 8 to
  // 15 stay 0.
  std::vector<uint8_t> frame(16, 0);
  uint16_t chunks = 0;
  if (!Direct(s.depth)) {
    // The first frame loads the whole table, black colours too: this player's table starts
    // black, but other players start from the card's own colours, and a black colour that
    // a picture uses must show black in those as well.
    std::optional<Chunk> change = first ? EncodePalette(palette_type, palette)
                                        : EncodePaletteDelta(palette_type, *previous_palette, palette);
    // With no colour changed there is no palette chunk, and the count must not include one.
    if (change) {
      std::vector<uint8_t> bytes = WriteChunk(*change);
      frame.insert(frame.end(), bytes.begin(), bytes.end());
      ++chunks;
    }
  }
  // A null previous picture tells the coder there is nothing to compare with. It writes straight
  // into the frame, so the size below must be taken after this call.
  if (coder_.Encode(first ? nullptr : previous.data(), current.data(), frame, changed) != 0) ++chunks;
  const uint32_t size = static_cast<uint32_t>(frame.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(size >> (8 * i));
  frame[4] = static_cast<uint8_t>(kFrameMagic);
  frame[5] = static_cast<uint8_t>(kFrameMagic >> 8);
  frame[6] = static_cast<uint8_t>(chunks);
  frame[7] = static_cast<uint8_t>(chunks >> 8);
  return frame;
}

void FlicEncoder::AddRgb(std::span<const uint8_t> rgb, const PictureArea& changed, bool wait) {
  const flic::PixelLayout layout = flic::LayoutOfDepth(settings_.depth);
  Require(layout == flic::PixelLayout::kRgb555 || layout == flic::PixelLayout::kBgr24,
          "RGB pictures are written at depth 16 or 24");
  const size_t w = settings_.width, h = settings_.height;
  Require(rgb.size() == w * h * 3, "the RGB picture's size does not match the animation's");
  const size_t size = size_t(flic::BytesPerPixel(layout));
  // The buffer lives on between calls, and resizing to the same size keeps its pixels. That is why
  // converting only the changed area still yields a whole picture. Pictures given directly to Add
  // do not reach this buffer.
  screen_picture_.resize(picture_bytes_);
  // The first picture is converted in full whatever area is given, as the buffer holds nothing
  // yet.
  const bool whole = frames_ == 0;
  // Areas are clipped to the picture: at width 320, x 300 with width 50 covers 300 to 319, and x
  // 400 covers nothing.
  const size_t x0 = whole ? 0 : std::min<size_t>(changed.x, w), y0 = whole ? 0 : std::min<size_t>(changed.y, h);
  const size_t x1 = whole ? w : std::min<size_t>(x0 + changed.width, w);
  const size_t y1 = whole ? h : std::min<size_t>(y0 + changed.height, h);
  for (size_t y = y0; y < y1; ++y)
    for (size_t i = y * w + x0, end = y * w + x1; i < end; ++i) {
      const uint8_t* c = &rgb[i * 3];
      uint8_t* o = &screen_picture_[i * size];
      if (layout == flic::PixelLayout::kRgb555) {
        // Adding 127, half the divisor, rounds to the nearest step: 4 becomes 0, 5 becomes 1, 128
        // becomes 16 and 255 becomes 31.
        auto five = [](uint32_t v) { return (v * 31 + 127) / 255; };
        const uint32_t word = five(c[0]) << 10 | five(c[1]) << 5 | five(c[2]);
        o[0] = uint8_t(word);
        o[1] = uint8_t(word >> 8);
      } else {
        // The 24-bit layout stores blue first, so red and blue change places.
        o[0] = c[2], o[1] = c[1], o[2] = c[0];
      }
    }
  // The empty palette is only a filler: EncodeFrame writes no palette chunk at these depths.
  Add(screen_picture_, Palette{}, changed, wait);
}

void FlicEncoder::Add(std::span<const uint8_t> picture, const Palette& palette) {
  Add(picture, palette, PictureArea{0, 0, settings_.width, settings_.height});
}

// Everything outside changed must equal the picture before, because only that area is copied into
// previous_picture_. A difference left out would make later deltas start from the wrong pixels.
void FlicEncoder::Add(std::span<const uint8_t> picture, const Palette& palette,
                      const PictureArea& changed, bool wait) {
  Require(picture.size() == picture_bytes_, "the picture's size does not match the animation's");
  // The header's frame count is a 16-bit word, and Finish casts frames_ to it.
  Require(frames_ < 65535, "more than 65535 frames");
  bool first = frames_ == 0;
  std::vector<uint8_t> frame =
      EncodeFrame(previous_picture_, &previous_palette_, picture, palette, first, changed);
  if (!wait) SetNoWait(frame);
  body_.insert(body_.end(), frame.begin(), frame.end());
  if (first) {
    // The ring frame shows the first picture again, so Finish gives it the same waiting behaviour.
    first_waits_ = wait;
    first_picture_.assign(picture.begin(), picture.end());
    first_palette_ = palette;
    // body_ holds just the first frame here, so adding the 128-byte header gives the file offset
    // of the frame after it. With a single picture, that is the ring frame.
    second_frame_offset_ = 128 + static_cast<uint32_t>(body_.size());
    previous_picture_.assign(picture.begin(), picture.end());
  } else {
    // The rest of the picture before is this one already.
    const size_t row = RowBytes(settings_.width, settings_.depth);
    // Bytes per pixel: 960 / 320 is 3 at depth 24.
    const size_t pixel = row / settings_.width;
    const size_t x0 = std::min<size_t>(changed.x, settings_.width);
    const size_t x1 = std::min<size_t>(x0 + changed.width, settings_.width);
    const size_t y0 = std::min<size_t>(changed.y, settings_.height);
    const size_t y1 = std::min<size_t>(y0 + changed.height, settings_.height);
    // Full-width rows lie back to back, so one copy moves them all; a narrower area has to go row
    // by row.
    if (x0 == 0 && x1 == settings_.width) {
      std::copy(picture.begin() + y0 * row, picture.begin() + y1 * row, previous_picture_.begin() + y0 * row);
    } else if (x1 > x0) {
      for (size_t y = y0; y < y1; ++y)
        std::copy(picture.begin() + y * row + x0 * pixel, picture.begin() + y * row + x1 * pixel,
                  previous_picture_.begin() + y * row + x0 * pixel);
    }
  }
  // Replaced only after encoding, which still needed the old palette to find the changed colours.
  previous_palette_ = palette;
  ++frames_;
}

std::vector<uint8_t> FlicEncoder::Finish() {
  Require(frames_ > 0, "an animation needs at least one picture");
  // An ordinary delta from the last picture to the first. It covers the whole picture, since the
  // two may differ anywhere.
  std::vector<uint8_t> ring =
      EncodeFrame(previous_picture_, &previous_palette_, first_picture_, first_palette_, false,
                  PictureArea{0, 0, settings_.width, settings_.height});
  if (!first_waits_) SetNoWait(ring);

  Animation header;
  header.magic = settings_.fli ? kFliMagic : kFlcMagic;
  header.width = settings_.width;
  header.height = settings_.height;
  header.depth = settings_.depth;
  // Has to be set because the header is written without frames, for which Write would default to
  // 0. The ring frame is not included.
  header.frame_count = static_cast<uint16_t>(frames_);
  const uint32_t delay = settings_.delay_ms;
  // FLC delays are capped rather than cut to 16 bits: 70000 ms becomes 65535, not 4464.
  header.speed = settings_.fli ? NearestFliSpeed(delay) : static_cast<uint16_t>(std::min<uint32_t>(delay, 65535));
  std::vector<uint8_t> out = Write(header);
  out.reserve(out.size() + body_.size() + ring.size());
  out.insert(out.end(), body_.begin(), body_.end());
  out.insert(out.end(), ring.begin(), ring.end());
  auto set_long = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // Write saw no frames and stored a total of 128, so the real length goes in once everything is
  // appended.
  set_long(0, static_cast<uint32_t>(out.size()));
  // For FLI both offsets stay 0, as Write left them.
  if (!settings_.fli) {
    set_long(80, 128);
    set_long(84, second_frame_offset_);
  }
  return out;
}

}  // namespace flicrun::encode
