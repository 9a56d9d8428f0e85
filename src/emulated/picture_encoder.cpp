/*
 * Gathers pictures of one size in memory and turns them into a flic at the end. The constructor
 * settles the options, Add checks and stores each picture, and Finish does the work in an order
 * that matters: where the pictures sit, whether that size is allowed, which screen it gets, the
 * palette, the timing, and then the encoding. Palette and timing depend on the pictures as a
 * whole, so nothing reaches the flic encoder before both are known. Finish also fills the summary
 * and the warnings, which are empty until then.
 */
#include "emulated/picture_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "emulated/exact_colours.h"
#include "flic/error.h"
#include "flic/encoder.h"
#include "flic/chunks.h"

namespace flicpack {
namespace {

namespace enc = flicrun::encode;

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// False also where there is no screen for the picture (kNone), so callers treat that case like a
// picture that leaves part of the screen uncovered.
bool FillsScreen(const ScreenInfo& s) {
  return s.kind != ScreenKind::kNone && s.crop_width == s.width && s.crop_height == s.height;
}

// A picture of `w` x `h` at x0, y0 of a `sw` x `sh` one over the background (RGB, or
// index 0 for indices).
std::vector<uint8_t> Centre(std::span<const uint8_t> p, size_t pixel, uint16_t w, uint16_t h, uint16_t sw,
                            uint16_t sh, uint16_t x0, uint16_t y0, uint32_t background) {
  std::vector<uint8_t> out(size_t(sw) * sh * pixel, 0);
  if (pixel == 3) {
    const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
    for (size_t i = 0; i < out.size(); i += 3) std::memcpy(&out[i], bg, 3);
  }
  // Row y of the picture lands in row y0 + y: a 100-wide RGB picture at x0 = 110 on 320 starts its
  // first row at byte 330. Nothing is clipped, so x0 + w must not pass sw, nor y0 + h pass sh, or
  // the copy runs outside its row or the buffer.
  for (uint16_t y = 0; y < h; ++y)
    std::memcpy(&out[((size_t(y0) + y) * sw + x0) * pixel], &p[size_t(y) * w * pixel], size_t(w) * pixel);
  return out;
}

}  // namespace

// Writes an animation without frames to memory and hands at most its first 128 bytes to the probe,
// so the choice of screen is made from a written header and needs no table of its own here.
ScreenInfo ScreenFor(uint16_t width, uint16_t height, uint16_t depth) {
  enc::Animation header;
  header.width = width;
  header.height = height;
  header.depth = depth;
  std::vector<uint8_t> bytes = enc::Write(header);
  return ProbeScreen(std::span<const uint8_t>(bytes).first(std::min<size_t>(bytes.size(), 128)));
}

// Any depth other than 24 or 16 gets the 8-bit limits, so the depth must have been checked before.
void ScreenLimit(uint16_t depth, uint16_t& width, uint16_t& height) {
  if (depth == 24) width = 640, height = 480;
  else if (depth == 16) width = 800, height = 600;
  else width = 1024, height = 768;
}

PictureEncoder::PictureEncoder(const PictureEncodeOptions& options) : options_(options) {
  // Has to come before the checks below, which would refuse 0.
  if (options_.depth == 0) options_.depth = 8;
  if (options_.depth != 8 && options_.depth != 16 && options_.depth != 24)
    throw Failure("depth " + std::to_string(options_.depth) + ": a flic is written at depth 8, 16 or 24");
  if (options_.fli && options_.depth != 8)
    throw Failure("FLI holds only 256-colour pictures: write an FLC for depth " + std::to_string(options_.depth));
  if (options_.width == 0 || options_.height == 0)
    throw Failure("the pictures' size " + Size(options_.width, options_.height) + " is empty");
  // Only the one delay for all is held to 16 bits here. The pictures' own delays go to the timing
  // plan, which can spread a long one over several frames.
  if (options_.delay_ms > 65535) throw Failure("a delay of " + std::to_string(options_.delay_ms) +
                                               " ms is more than the 65535 a flic's frame holds");
}

// Everything is checked before anything is stored, so a refused picture leaves the encoder as it
// was.
void PictureEncoder::Add(std::span<const uint8_t> pixels, std::span<const uint8_t> palette, uint32_t delay_ms) {
  const size_t size = size_t(options_.width) * options_.height * (options_.indexed ? 1 : 3);
  const std::string which = "picture " + std::to_string(delays_.size() + 1);
  if (pixels.size() != size)
    throw Failure(which + ": " + std::to_string(pixels.size()) + " bytes, where " +
                  Size(options_.width, options_.height) + (options_.indexed ? " indices" : " RGB pixels") +
                  " are " + std::to_string(size));
  if (options_.indexed && palette.size() != 768)
    throw Failure(which + ": its palette is " + std::to_string(palette.size()) + " bytes, not 768 (256 colours of 3)");
  // The 65535th picture still goes in, as 65534 are stored when it comes. The timing plan may
  // refuse fewer pictures later, when holding them takes too many frames.
  if (delays_.size() >= 65535) throw Failure(which + ": more than 65535 pictures, more than a flic holds");
  // Picture i is found later by its number times a fixed size, so the lists must grow together and
  // in the same order.
  pictures_.insert(pictures_.end(), pixels.begin(), pixels.end());
  if (options_.indexed) palettes_.insert(palettes_.end(), palette.begin(), palette.end());
  delays_.push_back(delay_ms);
}

std::vector<uint8_t> PictureEncoder::Finish() {
  if (delays_.empty()) throw Failure("no picture was added");
  const uint16_t depth = options_.depth;
  const uint16_t pw = options_.width, ph = options_.height;
  const size_t pixel_in = options_.indexed ? 1 : 3;
  const size_t picture_in = size_t(pw) * ph * pixel_in;
  // These are views into the stored bytes, not copies, and hold until the lists are cleared at the
  // end.
  auto picture_at = [&](size_t i) { return std::span<const uint8_t>(pictures_).subspan(i * picture_in, picture_in); };
  auto palette_at = [&](size_t i) { return std::span<const uint8_t>(palettes_).subspan(i * 768, 768); };

  // Where the pictures go on what is written: centred 320 wide at depth 8 (the 320x200
  // screen draws from its left edge), or padded to their screen for a background at 16/24.
  uint16_t width = pw, height = ph, x0 = 0, y0 = 0;
  // A 100x80 picture becomes 320x80 with x0 = (320 - 100) / 2 = 110; only the width is padded.
  if (depth == 8 && !options_.keep_size && pw < 320 && ph <= 200) {
    width = 320;
    x0 = uint16_t((320 - pw) / 2);
  } else if (depth != 8 && !options_.keep_size && options_.background != 0) {
    // Probed with the pictures' own size. They are padded only if that screen is larger in at
    // least one direction and smaller in neither.
    const ScreenInfo screen = ScreenFor(pw, ph, depth);
    if (screen.kind != ScreenKind::kNone && screen.width >= pw && screen.height >= ph &&
        (screen.width > pw || screen.height > ph)) {
      width = screen.width, height = screen.height;
      // Each half is rounded down before the subtraction: a picture 501 wide on 640 starts at 320
      // - 250 = 70 and leaves 69 on the right.
      x0 = uint16_t(width / 2 - pw / 2), y0 = uint16_t(height / 2 - ph / 2);
    }
  }
  const bool moved = width != pw || height != ph;
  auto placed = [&](std::span<const uint8_t> p, size_t pixel) {
    return Centre(p, pixel, pw, ph, width, height, x0, y0, options_.background);
  };

  // Checked after centring, since the limit concerns the size that is written.
  if (options_.fli && (width > 320 || height > 200))
    throw Failure(Size(width, height) + " is larger than FLI holds: FLI pictures are at most 320x200, since their "
                  "line deltas play only on the player's 320x200 screen; write an FLC");
  uint16_t limit_w = 0, limit_h = 0;
  ScreenLimit(depth, limit_w, limit_h);
  if ((width > limit_w || height > limit_h) && !options_.force)
    throw Failure(Size(width, height) + " is larger than the player shows at depth " + std::to_string(depth) +
                  " (at most " + Size(limit_w, limit_h) + "); scale the pictures, or write them anyway with force");
  // Probed afresh because centring or padding may have changed the size, and whether a background
  // is reserved below depends on the screen of the written size.
  const ScreenInfo screen = ScreenFor(width, height, depth);

  // The colours: the pictures' own indices and palettes, one exact palette for RGB
  // pictures, or direct colour.
  ExactColours exact;
  const bool collect = depth == 8 && !options_.indexed;
  const bool reserve = collect && !FillsScreen(screen);
  if (collect) {
    if (reserve) exact.ReserveBackground(options_.background);
    const ColourArea all{0, 0, pw, ph};
    for (size_t i = 0; i < delays_.size(); ++i)
      if (!exact.Add(picture_at(i), pw, all)) break;
    if (!exact.Fits()) {
      // The loop above may have stopped at the first picture that did not fit, so all of them are
      // added again to let the message count the colours of the whole set.
      for (size_t i = 0; i < delays_.size(); ++i) exact.Add(picture_at(i), pw, all);
      throw UnsupportedPictures(
          "the pictures hold " + std::to_string(exact.Distinct()) +
          " colours as the player's screen tells them apart, more than the 256 of one palette: libflicrun "
          "reduces no colours (flicpack encode does, with libimagequant); write depth 16 or 24, or give "
          "indexed pictures with their palettes");
    }
    if (exact.Merged() > 0)
      warnings_.push_back(std::to_string(exact.Merged()) + " of the colours show alike with others on the player's " +
                          "screen (6 bits a component) and were merged into them, such as " + exact.MergeExample());
  }

  const PictureTiming planned = PlanPictureTiming(delays_, options_.delay_ms, options_.fli);
  if (!planned.refusal.empty()) throw Failure(planned.refusal + "; give every picture one delay");
  if (!planned.change.empty()) warnings_.push_back(planned.change);
  const enc::TimingPlan& timing = planned.plan;

  enc::EncodeSettings settings;
  settings.fli = options_.fli;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = timing.frame_ms;
  // An optional lets the encoder be built inside the try, which turns its complaints about the
  // settings into Failure, and still be used after it.
  std::optional<enc::FlicEncoder> encoder;
  try {
    encoder.emplace(settings);
  } catch (const std::invalid_argument& e) {
    throw Failure(e.what());
  }
  enc::Palette palette{};
  // RGB pictures share this palette, so it is filled once before the loop, and entries past the
  // collected colours stay 0. Indexed pictures overwrite all 768 bytes on each turn instead.
  if (collect) std::copy_n(exact.Palette().begin(), std::min<size_t>(exact.Palette().size(), 768), palette.begin());
  std::vector<uint8_t> picture, rgb;
  for (size_t i = 0; i < delays_.size(); ++i) {
    std::span<const uint8_t> in = picture_at(i);
    if (depth == 8) {
      if (options_.indexed) {
        // The border of a centred indexed picture is index 0, in whatever colour that picture's
        // own palette gives it.
        picture = moved ? placed(in, 1) : std::vector<uint8_t>(in.begin(), in.end());
        std::copy_n(palette_at(i).begin(), 768, palette.begin());
      } else {
        // Placing comes before mapping, so the border's pixels are looked up as colours too, and
        // the area is that of the written picture.
        exact.Map(moved ? std::span<const uint8_t>(rgb = placed(in, 3)) : in, width, height,
                  ColourArea{0, 0, width, height}, picture);
      }
    } else {
      // Direct colour from RGB (indexed pictures through their palettes), which the encoder
      // turns into the screen's layout.
      if (options_.indexed) {
        const auto pal = palette_at(i);
        rgb.resize(in.size() * 3);
        // Index 5 takes palette bytes 15 to 17. The palette is applied before the padding, so the
        // border gets the background's RGB and not the picture's colour 0.
        for (size_t p = 0; p < in.size(); ++p) std::memcpy(&rgb[p * 3], &pal[size_t(in[p]) * 3], 3);
        if (moved) rgb = placed(rgb, 3);
      } else if (moved) {
        rgb = placed(in, 3);
      } else {
        rgb.assign(in.begin(), in.end());
      }
    }
    try {
      const enc::PictureArea all{0, 0, width, height};
      const bool wait = !timing.no_wait[i];
      if (depth == 8) encoder->Add(picture, palette, all, wait);
      else encoder->AddRgb(rgb, all, wait);
      // A picture held for longer repeats itself: nothing changes.
      for (uint32_t r = 1; r < timing.holds[i]; ++r) {
        // A hold of 3 gives one frame from the call above and two from here, each with an empty
        // area.
        if (depth == 8) encoder->Add(picture, palette, enc::PictureArea{});
        else encoder->AddRgb(rgb, enc::PictureArea{});
      }
    } catch (const std::invalid_argument& e) {
      throw Failure("picture " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  std::vector<uint8_t> out = encoder->Finish();

  if (depth == 16) {
    summary_ = "15-bit colour";
  } else if (depth == 24) {
    summary_ = "true colour";
  } else if (options_.indexed) {
    summary_ = "the pictures' own palettes";
  } else {
    const size_t n = exact.Distinct();
    summary_ = std::to_string(n) + (n == 1 ? " colour, exact" : " colours, exact");
    if (exact.Merged() > 0) summary_ += " (" + std::to_string(exact.Merged()) + " merged at 6 bits)";
  }
  summary_ += ", " + planned.text;
  // Reached only on success; after a failure the pictures are still held. delays_ stays, so
  // Pictures() keeps its count, but the pixels it counts are gone, and Finish must not be called
  // again.
  pictures_.clear();
  pictures_.shrink_to_fit();
  palettes_.clear();
  palettes_.shrink_to_fit();
  return out;
}

}  // namespace flicpack
