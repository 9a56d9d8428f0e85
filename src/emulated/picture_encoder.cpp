#include "emulated/picture_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "flic/error.h"
#include "flic/encoder.h"
#include "flic/chunks.h"

namespace flicpack {
namespace {

namespace enc = flicrun::encode;

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A colour as the player's 6-bit DAC shows it: colours the screen shows alike share a key.
uint32_t Key6(const uint8_t* rgb) {
  return uint32_t(rgb[0] >> 2) << 12 | uint32_t(rgb[1] >> 2) << 6 | (rgb[2] >> 2);
}

// The colours of all pictures, merged where the 6-bit screen shows them alike, while
// there are at most 256; counted (by what the screen shows) past that too.
class ExactColours {
 public:
  ExactColours() : index_(1 << 18, -1) {}

  // Index 0 is what the screen shows around a picture that does not fill it.
  void ReserveBackground(uint32_t rgb) {
    const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    Take(c);
    reserved_ = true;
  }

  // False once the colours are more than 256.
  bool Add(std::span<const uint8_t> rgb) {
    uint32_t last = ~0u;  // the colour of the pixel before, which needs no new look
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const uint8_t* px = &rgb[i];
      const uint32_t c = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
      if (c == last) continue;
      last = c;
      int16_t& slot = index_[Key6(px)];
      if (slot != -1) {
        if (slot >= 0) NoteMerge(slot, px);
        continue;
      }
      if (fits_ && colours_.size() >= 256 * 3) fits_ = false;
      if (fits_) {
        Take(px);
      } else {
        slot = -2;  // counted, not in the palette
        ++distinct_;
      }
    }
    return fits_;
  }
  bool Fits() const { return fits_; }
  const std::vector<uint8_t>& Palette() const { return colours_; }
  size_t Distinct() const { return distinct_ - (reserved_ && !background_used_ ? 1 : 0); }
  size_t Merged() const { return merged_; }
  const std::string& MergeExample() const { return merge_example_; }

  void Map(std::span<const uint8_t> rgb, std::vector<uint8_t>& out) const {
    out.resize(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(index_[Key6(&rgb[i * 3])]);
  }

 private:
  void Take(const uint8_t* px) {
    index_[Key6(px)] = int16_t(colours_.size() / 3);
    for (int i = 0; i < 3; ++i) colours_.push_back(px[i]);
    ++distinct_;
  }
  void NoteMerge(int16_t slot, const uint8_t* px) {
    if (slot == 0 && reserved_) background_used_ = true;
    const uint8_t* have = &colours_[size_t(slot) * 3];
    if (std::memcmp(have, px, 3) == 0) return;
    if (slot == 0 && reserved_) return;  // shows as the background: nothing is lost
    uint32_t pair = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    if (!merged_seen_.insert(pair).second) return;
    ++merged_;
    if (merge_example_.empty()) merge_example_ = Hex(px) + " into " + Hex(have);
  }
  static std::string Hex(const uint8_t* c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
  }

  std::vector<int16_t> index_;  // by 6-bit key: palette index, -2 counted only, -1 unseen
  std::vector<uint8_t> colours_;
  bool fits_ = true;
  bool reserved_ = false, background_used_ = false;
  size_t distinct_ = 0, merged_ = 0;
  std::set<uint32_t> merged_seen_;
  std::string merge_example_;
};

bool FillsScreen(const ScreenInfo& s) {
  return s.kind != ScreenKind::kNone && s.crop_width == s.width && s.crop_height == s.height;
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", double(ms) / 1000);
  return text;
}

std::string Percent(double fraction) {
  const long p = std::lround(fraction * 100);
  return p == 0 && fraction > 0 ? "under 1%" : std::to_string(p) + "%";
}

std::string Lasts(uint32_t hold, const enc::TimingPlan& t, bool fli) {
  std::string text = hold > 1 ? std::to_string(hold) + " frames of " + std::to_string(t.frame_ms) + " ms"
                              : std::to_string(uint64_t(hold) * t.frame_ms) + " ms";
  return fli ? text + " (speed " + std::to_string(t.speed) + ")" : text;
}

bool OneDelay(std::span<const uint32_t> delays) {
  return std::adjacent_find(delays.begin(), delays.end(), std::not_equal_to<>()) == delays.end();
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
  for (uint16_t y = 0; y < h; ++y)
    std::memcpy(&out[((size_t(y0) + y) * sw + x0) * pixel], &p[size_t(y) * w * pixel], size_t(w) * pixel);
  return out;
}

}  // namespace

ScreenInfo ScreenFor(uint16_t width, uint16_t height, uint16_t depth) {
  enc::Animation header;
  header.width = width;
  header.height = height;
  header.depth = depth;
  std::vector<uint8_t> bytes = enc::Write(header);
  return ProbeScreen(std::span<const uint8_t>(bytes).first(std::min<size_t>(bytes.size(), 128)));
}

void ScreenLimit(uint16_t depth, uint16_t& width, uint16_t& height) {
  if (depth == 24) width = 640, height = 480;
  else if (depth == 16) width = 800, height = 600;
  else width = 1024, height = 768;
}

std::string TimingText(const enc::TimingPlan& t, bool fli, std::span<const uint32_t> delays) {
  if (t.frame_ms == 0) return "no wait between frames";
  std::string text = std::to_string(t.frame_ms) + " ms a frame";
  if (fli) text += " (FLI speed " + std::to_string(t.speed) + ")";
  if (t.longest_hold > 1)
    text += t.shortest_hold == t.longest_hold
                ? ", each picture held " + std::to_string(t.longest_hold) + " frames"
                : ", pictures held " + std::to_string(t.shortest_hold) + " to " + std::to_string(t.longest_hold) + " frames";
  if (t.exact) return text;
  if (OneDelay(delays)) return text + ", " + std::to_string(delays.front()) + " ms asked";
  return text + ", a loop of " + Seconds(t.played_ms) + " where " + Seconds(t.asked_ms) + " was asked";
}

std::string TimingChange(const enc::TimingPlan& t, bool fli, std::span<const uint32_t> delays) {
  const double loop = t.asked_ms ? std::fabs(double(t.played_ms) - double(t.asked_ms)) / double(t.asked_ms)
                                 : t.played_ms ? 1.0 : 0.0;
  if (std::max(loop, t.worst) <= enc::kTimingTolerance) return "";
  const std::string how = (t.played_ms > t.asked_ms ? " longer" : " shorter");
  if (!fli)
    return "a flic shows each picture for at least one frame: the pictures that ask for no wait are held for one of " +
           std::to_string(t.frame_ms) + " ms, and a loop of " + Seconds(t.asked_ms) + " becomes " +
           Seconds(t.played_ms) + " (" + Percent(loop) + how + ")";
  std::string text = "FLI counts time in 1/70 s: ";
  if (OneDelay(delays) && delays.front() > 0) {
    text += "each picture's " + std::to_string(delays.front()) + " ms becomes " + Lasts(t.holds.front(), t, fli) +
            ", " + Percent(t.worst) + how;
  } else {
    text += "with frames of " + std::to_string(t.frame_ms) + " ms (speed " + std::to_string(t.speed) + "), a loop of " +
            Seconds(t.asked_ms) + " becomes " + Seconds(t.played_ms) + " (" + Percent(loop) + how +
            ") and a picture's delay changes by up to " + Percent(t.worst);
  }
  const enc::TimingPlan flc = enc::PlanTiming(delays, false);
  if (flc.fits && flc.exact) text += "; an FLC (.flc) keeps the delays exact";
  return text;
}

std::string TimingRefusal(const enc::TimingPlan& t, bool fli) {
  std::string text = "its delays need " + std::to_string(t.frames) + " frames of " + std::to_string(t.frame_ms) + " ms";
  if (fli) text += " (FLI speed " + std::to_string(t.speed) + ")";
  else if (t.gcd_ms <= 65535) text += " (the greatest common divisor of its delays)";
  else text += " (the longest frame of at most 65535 ms that divides every delay)";
  return text + ", more than the 65535 a flic holds; give every picture one delay";
}

PictureEncoder::PictureEncoder(const PictureEncodeOptions& options) : options_(options) {
  if (options_.depth == 0) options_.depth = 8;
  if (options_.depth != 8 && options_.depth != 16 && options_.depth != 24)
    throw Failure("depth " + std::to_string(options_.depth) + ": a flic is written at depth 8, 16 or 24");
  if (options_.fli && options_.depth != 8)
    throw Failure("FLI holds only 256-colour pictures: write an FLC for depth " + std::to_string(options_.depth));
  if (options_.width == 0 || options_.height == 0)
    throw Failure("the pictures' size " + Size(options_.width, options_.height) + " is empty");
  if (options_.delay_ms > 65535) throw Failure("a delay of " + std::to_string(options_.delay_ms) +
                                               " ms is more than the 65535 a flic's frame holds");
}

void PictureEncoder::Add(std::span<const uint8_t> pixels, std::span<const uint8_t> palette, uint32_t delay_ms) {
  const size_t size = size_t(options_.width) * options_.height * (options_.indexed ? 1 : 3);
  const std::string which = "picture " + std::to_string(delays_.size() + 1);
  if (pixels.size() != size)
    throw Failure(which + ": " + std::to_string(pixels.size()) + " bytes, where " +
                  Size(options_.width, options_.height) + (options_.indexed ? " indices" : " RGB pixels") +
                  " are " + std::to_string(size));
  if (options_.indexed && palette.size() != 768)
    throw Failure(which + ": its palette is " + std::to_string(palette.size()) + " bytes, not 768 (256 colours of 3)");
  if (delays_.size() >= 65535) throw Failure(which + ": more than 65535 pictures, more than a flic holds");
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
  auto picture_at = [&](size_t i) { return std::span<const uint8_t>(pictures_).subspan(i * picture_in, picture_in); };
  auto palette_at = [&](size_t i) { return std::span<const uint8_t>(palettes_).subspan(i * 768, 768); };

  // Where the pictures go on what is written: centred 320 wide at depth 8 (the 320x200
  // screen draws from its left edge), or padded to their screen for a background at 16/24.
  uint16_t width = pw, height = ph, x0 = 0, y0 = 0;
  if (depth == 8 && !options_.keep_size && pw < 320 && ph <= 200) {
    width = 320;
    x0 = uint16_t((320 - pw) / 2);
  } else if (depth != 8 && !options_.keep_size && options_.background != 0) {
    const ScreenInfo screen = ScreenFor(pw, ph, depth);
    if (screen.kind != ScreenKind::kNone && screen.width >= pw && screen.height >= ph &&
        (screen.width > pw || screen.height > ph)) {
      width = screen.width, height = screen.height;
      x0 = uint16_t(width / 2 - pw / 2), y0 = uint16_t(height / 2 - ph / 2);
    }
  }
  const bool moved = width != pw || height != ph;
  auto placed = [&](std::span<const uint8_t> p, size_t pixel) {
    return Centre(p, pixel, pw, ph, width, height, x0, y0, options_.background);
  };

  if (options_.fli && (width > 320 || height > 200))
    throw Failure(Size(width, height) + " is larger than FLI holds: FLI pictures are at most 320x200, since their "
                  "line deltas play only on the player's 320x200 screen; write an FLC");
  uint16_t limit_w = 0, limit_h = 0;
  ScreenLimit(depth, limit_w, limit_h);
  if ((width > limit_w || height > limit_h) && !options_.force)
    throw Failure(Size(width, height) + " is larger than the player shows at depth " + std::to_string(depth) +
                  " (at most " + Size(limit_w, limit_h) + "); scale the pictures, or write them anyway with force");
  const ScreenInfo screen = ScreenFor(width, height, depth);

  // The colours: the pictures' own indices and palettes, one exact palette for RGB
  // pictures, or direct colour.
  ExactColours exact;
  const bool collect = depth == 8 && !options_.indexed;
  const bool reserve = collect && !FillsScreen(screen);
  if (collect) {
    if (reserve) exact.ReserveBackground(options_.background);
    for (size_t i = 0; i < delays_.size(); ++i)
      if (!exact.Add(picture_at(i))) break;
    if (!exact.Fits()) {
      for (size_t i = 0; i < delays_.size(); ++i) exact.Add(picture_at(i));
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

  std::vector<uint32_t> delays = delays_;
  if (options_.delay_ms) std::fill(delays.begin(), delays.end(), options_.delay_ms);
  const enc::TimingPlan timing = enc::PlanTiming(delays, options_.fli);
  if (!timing.fits) throw Failure(TimingRefusal(timing, options_.fli));
  if (const std::string change = TimingChange(timing, options_.fli, delays); !change.empty())
    warnings_.push_back(change);

  enc::EncodeSettings settings;
  settings.fli = options_.fli;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = timing.frame_ms;
  std::optional<enc::FlicEncoder> encoder;
  try {
    encoder.emplace(settings);
  } catch (const std::invalid_argument& e) {
    throw Failure(e.what());
  }
  enc::Palette palette{};
  if (collect) std::copy_n(exact.Palette().begin(), std::min<size_t>(exact.Palette().size(), 768), palette.begin());
  std::vector<uint8_t> picture, rgb;
  for (size_t i = 0; i < delays_.size(); ++i) {
    std::span<const uint8_t> in = picture_at(i);
    if (depth == 8) {
      if (options_.indexed) {
        picture = moved ? placed(in, 1) : std::vector<uint8_t>(in.begin(), in.end());
        std::copy_n(palette_at(i).begin(), 768, palette.begin());
      } else {
        exact.Map(moved ? std::span<const uint8_t>(rgb = placed(in, 3)) : in, picture);
      }
    } else {
      // Direct colour from RGB (indexed pictures through their palettes), which the encoder
      // turns into the screen's layout.
      if (options_.indexed) {
        const auto pal = palette_at(i);
        rgb.resize(in.size() * 3);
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
      if (depth == 8) encoder->Add(picture, palette);
      else encoder->AddRgb(rgb, all);
      // A picture held for longer repeats itself: nothing changes.
      for (uint32_t r = 1; r < timing.holds[i]; ++r) {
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
  summary_ += ", " + TimingText(timing, options_.fli, delays);
  pictures_.clear();
  pictures_.shrink_to_fit();
  palettes_.clear();
  palettes_.shrink_to_fit();
  return out;
}

}  // namespace flicpack
