#include "common/encoding.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include "flic/encoder.h"
#include "flic/timing_plan.h"
#include "emulated/flic_as_written.h"
#include "emulated/flic_input.h"
#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "emulated/inspect.h"
#include "read/png_reader.h"
#include "emulated/picture_encoder.h"
#include "emulated/screen_probe.h"
#include "read/still_reader.h"
#include "services/cli.h"
#include "services/files.h"
#include "services/progress.h"
#include "flic/container.h"
#include "palette/quantize.h"
#include "write/targets.h"
#include "flic/chunks.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace flicpack {

namespace {

namespace enc = flicrun::encode;

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- Inputs ----------------------------------------------------------------------------

// A still is a PNG, JPEG or BMP file of one picture, read anew in each pass.
enum class Kind { kGif, kApng, kStill, kFlic };

struct Input {
  std::string path;
  Kind kind = Kind::kStill;
  std::vector<uint8_t> bytes;  // GIF and flic files, read once; PNGs are read in each pass
  uint16_t screen_depth = 8;   // a flic's: of the screen the player chooses for it
  bool indexed = false;        // a flic shown on a 256-colour screen
  bool as_written = false;     // a flic read by the format rather than through the player
  // A flic's first pass as the player plays it: whole, or at least one frame shown (set
  // when the flic is judged, that is, unless --as-is).
  bool plays_whole = true;
  bool shows_any = true;
  // Why a flic is taken as the player shows it though the player does not play it whole:
  // the format's reader does not take it. "" otherwise.
  std::string as_shown_why;
};

bool IsFlic(std::span<const uint8_t> bytes) {
  return LocateAnimation(bytes).self_playing || Analyse(bytes).LooksLikeFlic();
}

ScreenInfo ScreenOf(std::span<const uint8_t> bytes) {
  Located at = LocateAnimation(bytes);
  std::span<const uint8_t> anim = bytes.subspan(at.offset, at.size);
  return ProbeScreen(anim.first(std::min<size_t>(anim.size(), 128)));
}

std::vector<Input> Classify(const std::vector<std::string>& paths) {
  std::vector<Input> inputs;
  if (paths.empty()) throw Failure("no input given");
  for (const std::string& path : paths) {
    if (IsDirectory(path)) {
      std::vector<std::string> files = PngFilesIn(path);
      if (files.empty()) throw Failure(path + ": no PNG, JPEG or BMP files in this folder");
      for (std::string& f : files) inputs.push_back(Input{std::move(f), Kind::kStill, {}, 8, false});
      continue;
    }
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (LooksLikeGif(bytes)) {
      inputs.push_back(Input{path, Kind::kGif, std::move(bytes), 8, false});
    } else if (ProbeApng(bytes)) {
      inputs.push_back(Input{path, Kind::kApng, std::move(bytes), 8, false});
    } else if (LooksLikePng(bytes) || LooksLikeJpeg(bytes) || LooksLikeBmp(bytes)) {
      inputs.push_back(Input{path, Kind::kStill, {}, 8, false});
    } else if (bytes.empty()) {
      throw Failure(path + ": empty file");
    } else if (IsFlic(bytes)) {
      ScreenInfo screen = ScreenOf(bytes);
      uint16_t depth = screen.bits == 15 || screen.bits == 16 ? 16 : screen.bits >= 24 ? 24 : 8;
      inputs.push_back(Input{path, Kind::kFlic, std::move(bytes), depth, screen.bits == 8});
    } else {
      throw Failure(path + ": not a GIF, PNG, JPEG, BMP or FLI/FLC file");
    }
  }
  return inputs;
}

// ---- Progress --------------------------------------------------------------------------

// The bar appears only once the work has taken about a second.
class ProgressGate {
 public:
  ProgressGate() : bar_("encode", 100), start_(std::chrono::steady_clock::now()) {}
  void At(double fraction) {
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    shown_ = true;
    bar_.Update(uint64_t(std::clamp(fraction, 0.0, 1.0) * 100));
  }
  void Done() { bar_.Done(); }

 private:
  Progress bar_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// ---- Reading every picture of every input ----------------------------------------------

// A picture as it goes on to the palette and the encoder: scaled to fit when asked.
// Its indices and palette are kept only while it is not scaled; its frame is 0 for a PNG.
struct Picture : InputPicture {
  const Input* input = nullptr;

  // Its file, and its frame there when it has one: how messages name it.
  std::string Where() const {
    return input->path + (frame ? ": frame " + std::to_string(frame) : std::string());
  }
};

class Reader {
 public:
  Reader(std::vector<Input>& inputs, const EncodeOptions& options, std::span<const uint8_t> player)
      : inputs_(inputs), options_(options), player_(player) {}

  // Every picture in order. `fraction` reports where the pass stands; the sink returns
  // false to stop. Warnings are given when `warn`.
  void Each(const std::function<bool(const Picture&)>& sink, const std::function<void(double)>& fraction,
            bool warn) {
    ReadLimits limits;
    if (options_.fit_width == 0 && !options_.force) {
      // Nothing larger is shown at any depth: such a picture is refused before it is read.
      limits.max_pixels = uint64_t(1024) * 768;
      limits.too_large = "larger than the player shows (at most 1024x768 pixels); scale it with --fit, "
                         "or write it anyway with --force";
    }
    bool more = true;
    for (size_t i = 0; i < inputs_.size() && more; ++i) {
      const Input& in = inputs_[i];
      auto at = [&](double f) {
        if (fraction) fraction((double(i) + f) / double(inputs_.size()));
      };
      auto pass_on = [&](const InputPicture& p) {
        more = Deliver(in, p, sink);
        return more;
      };
      switch (in.kind) {
        case Kind::kGif: {
          GifSummary g = ReadGif(in.bytes, in.path, options_.background, limits, pass_on, at);
          if (more && g.plays == 1) plays_once_ = true;
          if (warn && more && g.trailing_data)
            Warn(in.path + ": what follows its frame " + std::to_string(g.pictures) +
                 " is not part of the GIF (another GIF's start, say); browsers stop there, and so does flicpack");
          break;
        }
        case Kind::kApng: {
          ApngInfo info;
          ProbeApng(in.bytes, &info);
          ReadApng(in.bytes, in.path, options_.background, limits, pass_on, at);
          if (more && info.plays == 1) plays_once_ = true;
          break;
        }
        case Kind::kStill: {
          std::vector<uint8_t> bytes = ReadWholeFile(in.path);
          std::string damage;
          PngPicture png = LooksLikePng(bytes) ? ReadPng(bytes, in.path, options_.background, limits)
                           : LooksLikeJpeg(bytes) || LooksLikeBmp(bytes)
                               ? ReadStill(bytes, in.path, options_.background, limits, &damage)
                               : throw Failure(in.path + ": not a PNG, JPEG or BMP file");
          if (warn && !damage.empty()) Warn(in.path + ": " + damage);
          InputPicture p;
          p.width = png.width;
          p.height = png.height;
          p.rgb = png.rgb;
          p.transparent = png.transparent;
          p.delay_ms = options_.default_delay_ms;
          pass_on(p);
          at(1);
          break;
        }
        case Kind::kFlic: {
          if (in.as_written) {
            // Its damage, if any, was told with the reason to read it so.
            ReadFlicAsWritten(in.bytes, in.path, pass_on, at);
            break;
          }
          FlicPlayback r = ReadFlic(in.bytes, in.path, player_, pass_on, at);
          // As make warns of the file (a file cut short among them): its pictures come
          // from the same play.
          if (warn)
            for (const std::string& w : r.warnings) Warn(in.path + ": " + w);
          if (warn && r.stopped && in.as_shown_why.empty())
            Warn(in.path + ": the player stops after " + std::to_string(r.pictures) + " frame" +
                 (r.pictures == 1 ? "" : "s") + " (\"" + r.message + "\"); the pictures shown up to there are kept");
          break;
        }
      }
    }
  }

  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  // The pictures' own size, before centring.
  uint16_t PictureWidth() const { return picture_width_; }
  uint16_t PictureHeight() const { return picture_height_; }

  // The 320x200 screen draws 8-bit pictures from its left edge: narrower ones are written
  // 320 wide, centred on the background (index 0 where the pictures are indices).
  void CentreOnVga(bool centre) { centre_ = centre; }
  // A direct-colour screen has no colour 0 to show around a picture: the player leaves it
  // black there. A picture smaller than its screen at this depth is written as large as
  // the screen instead, over the background, just where the player would centre it.
  void PadToScreen(uint16_t depth) { pad_depth_ = depth; }

 private:
  bool Deliver(const Input& in, const InputPicture& p, const std::function<bool(const Picture&)>& sink) {
    Picture out{p, &in};
    if (options_.fit_width && (p.width > options_.fit_width || p.height > options_.fit_height)) {
      double s = std::min(double(options_.fit_width) / p.width, double(options_.fit_height) / p.height);
      uint16_t w = uint16_t(std::clamp<long>(std::lround(p.width * s), 1, options_.fit_width));
      uint16_t h = uint16_t(std::clamp<long>(std::lround(p.height * s), 1, options_.fit_height));
      // The picture before, unchanged (an empty frame): so is its scaled copy.
      const bool same = Unchanged(p) && scaled_.size() == size_t(w) * h * 3;
      if (!same) {
        scaled_.resize(size_t(w) * h * 3);
        if (!stbir_resize_uint8_srgb(p.rgb.data(), p.width, p.height, 0, scaled_.data(), w, h, 0, 3,
                                     STBIR_ALPHA_CHANNEL_NONE, 0))
          throw std::bad_alloc();
      }
      out.width = w;
      out.height = h;
      out.rgb = scaled_;
      if (!p.transparent.empty() && !(same && scaled_transparent_.size() == size_t(w) * h)) {
        // A pixel of the smaller picture is transparent where at least half of what it
        // stands for was.
        std::vector<uint8_t> from(p.transparent.size());
        for (size_t i = 0; i < from.size(); ++i) from[i] = p.transparent[i] ? 255 : 0;
        scaled_transparent_.resize(size_t(w) * h);
        if (!stbir_resize_uint8(from.data(), p.width, p.height, 0, scaled_transparent_.data(), w, h, 0, 1))
          throw std::bad_alloc();
        for (uint8_t& t : scaled_transparent_) t = t >= 128;
      }
      if (!p.transparent.empty()) out.transparent = scaled_transparent_;
      out.indices = {};
      out.palette = {};
      out.partial = same;
      out.changed_x = out.changed_y = out.changed_width = out.changed_height = 0;
    }
    if (picture_width_ == 0) {
      picture_width_ = out.width;
      picture_height_ = out.height;
    } else if (out.width != picture_width_ || out.height != picture_height_) {
      throw Failure(out.Where() + ": " + Size(out.width, out.height) + ", but the pictures before it are " +
                    Size(picture_width_, picture_height_) + " (every picture must have one size)");
    }
    if (centre_ && out.width < 320 && out.height <= 200) {
      Centre(out, 320, out.height, uint16_t((320 - out.width) / 2), 0);
    } else if (pad_depth_) {
      if (!pad_chosen_) {
        pad_chosen_ = true;
        const ScreenInfo screen = ScreenFor(out.width, out.height, pad_depth_);
        if (screen.kind != ScreenKind::kNone && screen.width >= out.width && screen.height >= out.height &&
            (screen.width > out.width || screen.height > out.height))
          pad_width_ = screen.width, pad_height_ = screen.height;
      }
      // As the player centres it: whole halves of the screen less whole halves of the picture.
      if (pad_width_)
        Centre(out, pad_width_, pad_height_, uint16_t(pad_width_ / 2 - out.width / 2),
               uint16_t(pad_height_ / 2 - out.height / 2));
    }
    width_ = out.width;
    height_ = out.height;
    return sink(out);
  }

  // The picture at x0, y0 of a sw x sh one over the background.
  void Centre(Picture& p, uint16_t sw, uint16_t sh, uint16_t x0, uint16_t y0) {
    const uint16_t w = p.width, h = p.height;
    // A partial picture changes only its rectangle of the one centred before it; its
    // indices likewise, when that one had indices too.
    const bool partial = p.partial && centred_from_ == w && centred_height_ == h;
    const bool indices_partial = partial && centred_has_indices_;
    if (!partial) {
      const uint8_t bg[3] = {uint8_t(options_.background >> 16), uint8_t(options_.background >> 8),
                             uint8_t(options_.background)};
      centred_rgb_.resize(size_t(sw) * sh * 3);
      for (size_t i = 0; i < centred_rgb_.size(); i += 3) std::memcpy(&centred_rgb_[i], bg, 3);
      // The screen around the picture is no part of it: it counts as transparent, so that
      // it takes the key's index where transparent pixels have one.
      centred_transparent_.assign(size_t(sw) * sh, 1);
      centred_from_ = w, centred_height_ = h;
    }
    if (!p.indices.empty() && !indices_partial) {
      centred_indices_.assign(size_t(sw) * sh, 0);
      for (uint16_t y = 0; y < h; ++y)
        std::memcpy(&centred_indices_[(size_t(y0) + y) * sw + x0], &p.indices[size_t(y) * w], w);
    }
    const uint16_t cx = partial ? p.changed_x : 0, cy = partial ? p.changed_y : 0;
    const uint16_t cw = partial ? p.changed_width : w, ch = partial ? p.changed_height : h;
    for (uint16_t y = cy; y < cy + ch; ++y) {
      const size_t at = (size_t(y0) + y) * sw + x0 + cx;
      std::memcpy(&centred_rgb_[at * 3], &p.rgb[(size_t(y) * w + cx) * 3], size_t(cw) * 3);
      if (p.transparent.empty()) std::memset(&centred_transparent_[at], 0, cw);
      else std::memcpy(&centred_transparent_[at], &p.transparent[size_t(y) * w + cx], cw);
      if (!p.indices.empty() && indices_partial) std::memcpy(&centred_indices_[at], &p.indices[size_t(y) * w + cx], cw);
    }
    centred_has_indices_ = !p.indices.empty();
    p.width = sw;
    p.height = sh;
    p.rgb = centred_rgb_;
    p.transparent = centred_transparent_;
    if (!p.indices.empty()) p.indices = centred_indices_;
    p.changed_x = uint16_t(p.changed_x + x0);
    p.changed_y = uint16_t(p.changed_y + y0);
  }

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

 public:
  bool plays_once_ = false;
};

// ---- Colours ---------------------------------------------------------------------------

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

  // Index 0 stands for the transparent pixels alone (and the screen around the picture):
  // it shows the background, and no opaque pixel is given it, whatever its colour. Called
  // before any colour is added, or once the first transparent pixel comes: then an index 0
  // the background's colour shared goes to the transparent pixels, that colour gets an
  // index of its own if it was used, and without one the indices move up by one.
  void ReserveKey(uint32_t rgb) {
    const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    key_ = true;
    if (reserved_) {
      int16_t& slot = index_[Key6(c)];
      if (slot != 0) return;
      slot = -1;
      if (!background_used_) return;
      background_used_ = false;
      if (colours_.size() >= 256 * 3) {
        fits_ = false;
        slot = -2;
        ++distinct_;
      } else {
        Take(c);
      }
      return;
    }
    for (int16_t& slot : index_)
      if (slot >= 0) ++slot;
    colours_.insert(colours_.begin(), c, c + 3);
    if (colours_.size() > 256 * 3) fits_ = false;
    ++distinct_;
    reserved_ = true;
  }

  // The colours of the picture where it changed; false once they are more than 256.
  bool Add(const Picture& p) {
    const Area a = AreaOf(p);
    const bool skip = key_ && !p.transparent.empty();
    for (uint16_t y = a.y; y < a.y + a.h; ++y) {
      const uint8_t* px = &p.rgb[(size_t(y) * p.width + a.x) * 3];
      const uint8_t* clear = skip ? &p.transparent[size_t(y) * p.width + a.x] : nullptr;
      uint32_t last = ~0u;  // the colour of the pixel before, which needs no new look
      for (uint16_t x = 0; x < a.w; ++x, px += 3) {
        if (skip && clear[x]) {
          background_used_ = true;  // the key is
          last = ~0u;
          continue;
        }
        const uint32_t rgb = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        if (rgb == last) continue;
        last = rgb;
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
    }
    return fits_;
  }
  bool Fits() const { return fits_; }
  const Colours& Palette() const { return colours_; }
  // Colours as the screen tells them apart, the background given to index 0 aside (the
  // transparent pixels' key counted as one when there are any).
  size_t Distinct() const { return distinct_ - (reserved_ && !background_used_ ? 1 : 0); }
  size_t Merged() const { return merged_; }
  const std::string& MergeExample() const { return merge_example_; }

  // The picture's indices where it changed into `out`, which holds those of the picture
  // before (and is sized anew for a whole picture).
  void Map(const Picture& p, std::vector<uint8_t>& out) const {
    const Area a = AreaOf(p);
    out.resize(size_t(p.width) * p.height);
    for (uint16_t y = a.y; y < a.y + a.h; ++y) {
      const size_t at = size_t(y) * p.width + a.x;
      for (uint16_t x = 0; x < a.w; ++x) out[at + x] = uint8_t(index_[Key6(&p.rgb[(at + x) * 3])]);
    }
  }

 private:
  struct Area {
    uint16_t x, y, w, h;
  };
  static Area AreaOf(const Picture& p) {
    if (p.partial) return {p.changed_x, p.changed_y, p.changed_width, p.changed_height};
    return {0, 0, p.width, p.height};
  }
  void Take(const uint8_t* px) {
    index_[Key6(px)] = int16_t(colours_.size() / 3);
    colours_.insert(colours_.end(), px, px + 3);
    ++distinct_;
  }
  // A colour whose key is already taken: the same colour, or another that shows alike.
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
  Colours colours_;
  bool fits_ = true;
  bool reserved_ = false, background_used_ = false;
  bool key_ = false;  // index 0 is the transparent pixels' alone
  size_t distinct_ = 0, merged_ = 0;
  std::set<uint32_t> merged_seen_;
  std::string merge_example_;
};

// A palette in text, as paint programs save it: JASC-PAL ("JASC-PAL", "0100", a count,
// then "R G B" lines) or GIMP's .gpl ("GIMP Palette", "Name:" and "Columns:" lines, "#"
// comments, then "R G B name" lines). Empty when the text is neither.
Colours ReadTextPalette(std::span<const uint8_t> bytes, const std::string& path) {
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  const bool jasc = !lines.empty() && lines[0].rfind("JASC-PAL", 0) == 0;
  const bool gimp = !lines.empty() && lines[0].rfind("GIMP Palette", 0) == 0;
  if (!jasc && !gimp) return {};
  Colours colours;
  size_t expected = 0;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (jasc && n == 1) continue;  // the version
    if (jasc && n == 2) {
      expected = std::strtoul(line.c_str(), nullptr, 10);
      continue;
    }
    if (gimp && (line[0] == '#' || line.rfind("Name:", 0) == 0 || line.rfind("Columns:", 0) == 0)) continue;
    int r = -1, g = -1, b = -1;
    if (std::sscanf(line.c_str(), "%d %d %d", &r, &g, &b) != 3 || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 ||
        b > 255)
      throw Failure(path + ": line " + std::to_string(n + 1) + " is not a colour (three numbers 0 to 255): " + line);
    if (colours.size() >= 256 * 3) throw Failure(path + ": more than 256 colours");
    colours.insert(colours.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  }
  if (jasc && expected != colours.size() / 3)
    throw Failure(path + ": says it holds " + std::to_string(expected) + " colours, but holds " +
                  std::to_string(colours.size() / 3));
  return colours;
}

Colours ReadPaletteFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  Colours colours;
  if (LooksLikePng(bytes)) {
    colours = ReadPngPalette(bytes, path);
  } else if (LooksLikeGif(bytes)) {
    colours = GifColourTable(bytes, path);
  } else if (Colours text = ReadTextPalette(bytes, path); !text.empty()) {
    colours = std::move(text);
  } else if (bytes.size() == 768 || bytes.size() == 772) {
    // .pal and .act: 256 colours of 3 bytes (an .act may add a count and a transparent index).
    colours.assign(bytes.begin(), bytes.begin() + 768);
    if (bytes.size() == 772) {
      unsigned count = unsigned(bytes[768]) << 8 | bytes[769];
      if (count >= 1 && count <= 256) colours.resize(count * 3);
    }
  } else {
    throw Failure(path + ": not a palette (a PNG or GIF, a JASC-PAL or GIMP palette, or a 768-byte .pal or .act file)");
  }
  if (colours.size() < 3) throw Failure(path + ": the palette holds no colour");
  return colours;
}

// Index 0 is what the screen shows around a picture that does not fill it: a given palette
// gets the background there, by moving it from where it is or by adding it in front when
// there is room; a full palette without it is kept, with a warning. When index 0 is the
// transparent pixels' alone (`key`), adding comes first, so that opaque pixels keep the
// colour where the palette has it.
void PutBackgroundFirst(Colours& c, uint32_t background, const std::string& path, bool key = false) {
  const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  const uint32_t key6 = Key6(bg);
  if (Key6(&c[0]) == key6) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%06x", unsigned(background));
  for (size_t i = 3; i + 2 < c.size() && !(key && c.size() < 256 * 3); i += 3)
    if (Key6(&c[i]) == key6) {
      std::swap_ranges(c.begin(), c.begin() + 3, c.begin() + ptrdiff_t(i));
      Warn(path + ": its colour " + std::to_string(i / 3) + ", the background " + hex +
           ", changes places with its colour 0, so that the screen around the picture shows it");
      return;
    }
  if (c.size() < 256 * 3) {
    c.insert(c.begin(), bg, bg + 3);
    Warn(path + ": the background " + hex +
         " is added as colour 0 (its colours move up by one), so that the screen around the picture shows it");
    return;
  }
  char first[8];
  std::snprintf(first, sizeof first, "#%02x%02x%02x", c[0], c[1], c[2]);
  Warn(path + ": the screen around the picture shows its colour 0, " + first + ", not the background " + hex +
       ": the palette is full; give one with the background first, or of at most 255 colours");
}

enc::Palette ToPalette(const Colours& c) {
  enc::Palette p{};
  std::copy_n(c.begin(), std::min(c.size(), p.size()), p.begin());
  return p;
}

// ---- Limits ----------------------------------------------------------------------------

struct Limit {
  uint16_t width, height;
};
Limit ScreenLimit(uint16_t depth) {
  if (depth == 24) return {640, 480};
  if (depth == 16) return {800, 600};
  return {1024, 768};
}

// ---- Encoding --------------------------------------------------------------------------

bool FillsScreen(const ScreenInfo& s) {
  return s.kind != ScreenKind::kNone && s.crop_width == s.width && s.crop_height == s.height;
}

// A picture that fills at most half of its screen, where another choice plays it on a
// smaller one: says which.
void WarnSmallOnScreen(const std::string& name, uint16_t w, uint16_t h, uint16_t depth, const ScreenInfo& screen) {
  if (screen.kind == ScreenKind::kNone || uint64_t(w) * h * 2 > uint64_t(screen.width) * screen.height) return;
  std::string how;
  struct Size2 {
    uint16_t w, h;
  };
  for (Size2 s : {Size2{320, 200}, Size2{640, 480}, Size2{800, 600}}) {
    if (uint32_t(s.w) * s.h >= uint32_t(screen.width) * screen.height) break;
    ScreenInfo there = ScreenFor(s.w, s.h, depth);
    if (there.width == s.w && there.height == s.h) {
      how = "--fit " + Size(s.w, s.h) + " plays it on the " + Size(s.w, s.h) + " screen";
      break;
    }
  }
  if (how.empty() && depth == 16)
    how = std::string(w <= 320 && h <= 200 ? "" : "--fit 320x200 with ") +
          "--depth 24 (or 8) plays it on the 320x200 screen; depth 16 always plays on 640x480 or larger";
  if (how.empty()) return;
  const uint64_t percent = uint64_t(w) * h * 100 / (uint64_t(screen.width) * screen.height);
  Warn(name + ": the " + Size(w, h) + " picture fills " + (percent == 0 ? "under 1" : std::to_string(percent)) +
       "% of the " + Size(screen.width, screen.height) + " screen it plays on; " + how);
}

// ---- Timing ----------------------------------------------------------------------------

// The summary's words for it and the warning when it changed (TimingText, TimingChange) are
// the library's encoder's: emulated/picture_encoder.h.

// Why no flic holds the delays, with what to do.
std::string TimingRefusal(const enc::TimingPlan& t, bool fli) {
  std::string text = "its delays need " + std::to_string(t.frames) + " frames of " + std::to_string(t.frame_ms) + " ms";
  if (fli) text += " (FLI speed " + std::to_string(t.speed) + ")";
  else if (t.gcd_ms <= 65535) text += " (the greatest common divisor of its delays)";
  else text += " (the longest frame of at most 65535 ms that divides every delay)";
  return text + ", more than the 65535 a flic holds; give one delay with --delay";
}

// Whether a pixel of the picture itself (the screen around a centred one aside) is
// transparent where it may have changed.
bool ShowsTransparency(const Picture& p, uint16_t picture_width, bool whole) {
  if (p.transparent.empty()) return false;
  const bool part = p.partial && !whole;
  const uint16_t ax = part ? p.changed_x : 0, ay = part ? p.changed_y : 0;
  const uint16_t aw = part ? p.changed_width : p.width, ah = part ? p.changed_height : p.height;
  const uint16_t l = uint16_t((p.width - picture_width) / 2), r = uint16_t(l + picture_width);
  const uint16_t x0 = std::max(ax, l), x1 = std::min<uint16_t>(uint16_t(ax + aw), r);
  for (uint16_t y = ay; y < ay + ah; ++y)
    for (uint16_t x = x0; x < x1; ++x)
      if (p.transparent[size_t(y) * p.width + x]) return true;
  return false;
}

// A fixed palette for the quantizer, which must give no opaque pixel the key's entry.
Colours WithoutKey(const Colours& fixed, int key, const std::string& path) {
  Colours c = fixed;
  if (size_t(key) * 3 < c.size()) c.erase(c.begin() + key * 3, c.begin() + key * 3 + 3);
  if (c.empty())
    throw Failure(path + ": the palette holds no colour but the one of index " + std::to_string(key) +
                  ", which stands for the transparent pixels");
  return c;
}

std::vector<uint8_t> Encode(std::vector<Input>& inputs, const EncodeOptions& options, EncodeSummary& summary) {
  // Transparent pixels (and the screen around a centred picture) get the key index at
  // depth 8, and no opaque pixel does: the index --key-colour names, else 0, the index the
  // screen shows around a picture. It shows the background's colour (a --palette given
  // keeps its own colour there). Inputs with no transparent pixel are encoded as before.
  const bool keyed = options.key_index >= 0;
  const int key = keyed ? options.key_index : 0;
  std::vector<uint8_t> player = options.player;
  bool has_flic = std::any_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kFlic; });
  if (player.empty() && has_flic) player = DefaultPlayerProgram();

  // Too many pictures are refused before any is decoded.
  uint64_t counted = 0;
  for (const Input& in : inputs) {
    ApngInfo apng;
    if (in.kind == Kind::kApng) ProbeApng(in.bytes, &apng);
    counted += in.kind == Kind::kGif    ? CountGifImages(in.bytes)
               : in.kind == Kind::kApng ? apng.frames
               : in.kind == Kind::kStill ? 1
                                         : 0;
    if (counted > 65535)
      throw Failure(in.path + ": " + (in.kind == Kind::kGif || in.kind == Kind::kApng ? "its images make " : "it makes ") +
                    std::to_string(counted) + " pictures, more than the 65535 a flic holds");
  }

  uint16_t depth = options.depth;
  if (depth == 0) {
    // A flic keeps the colours of its screen; everything else becomes 256 colours, and so
    // does everything written as FLI.
    depth = 8;
    if (!options.fli && std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kFlic; })) {
      depth = inputs.front().screen_depth;
      for (const Input& i : inputs) depth = std::max(depth, i.screen_depth);
    }
  }
  if (options.fli && depth != 8) throw Failure("FLI holds only 256-colour pictures: write an .flc for --depth " + std::to_string(depth));
  if (keyed && depth != 8)
    throw Failure("--key-colour " + std::to_string(key) + " is a palette index, and direct colour at depth " +
                  std::to_string(depth) + " has none; give a colour RRGGBB");
  const bool keep_indices =
      depth == 8 && options.fit_width == 0 && options.palette_file.empty() &&
      std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kFlic && i.indexed; });

  ProgressGate progress;
  double passes = 2.0;
  Reader reader(inputs, options, player);
  reader.CentreOnVga(depth == 8 && !options.keep_size);
  // Black needs no padding: the player shows black around the picture already.
  if (depth != 8 && !options.keep_size && options.background != 0) reader.PadToScreen(depth);
  const std::string& first_name = inputs.front().path;

  // First pass: the delays, the size and the colours.
  std::vector<uint32_t> delays;
  ExactColours exact;
  std::optional<Quantizer> quantizer;
  std::optional<Colours> fixed;
  if (depth == 8 && !options.palette_file.empty()) fixed = ReadPaletteFile(options.palette_file);
  const bool collect = depth == 8 && !keep_indices && !fixed;
  // Whether index 0 goes to the background: the picture does not fill its screen.
  bool reserve = false;
  // Whether the key index is the transparent pixels' alone: asked for, or the pictures
  // have transparent pixels. `refix`: the fixed palette was set up before that was known.
  bool exclusive = keyed, refix = false, background_first = false;
  size_t quantized_from = 0;
  // GIF pictures that all come with indices, whose tables change: colour cycling, say,
  // which palette changes may keep with the indices as they are.
  bool all_indexed = std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kGif; });
  bool tables_change = false;
  std::array<bool, 256> used{};  // indices the pictures use (the centring's aside)
  std::vector<uint8_t> first_table;
  reader.Each(
      [&](const Picture& p) {
        if (all_indexed && p.indices.empty()) all_indexed = false;
        if (all_indexed && depth == 8 && !fixed) {
          if (first_table.empty())
            first_table.assign(p.palette.begin(), p.palette.end());
          else if (!std::equal(first_table.begin(), first_table.end(), p.palette.begin()))
            tables_change = true;
          const bool part = p.partial && !delays.empty();
          const uint16_t ax = part ? p.changed_x : 0, ay = part ? p.changed_y : 0;
          const uint16_t aw = part ? p.changed_width : p.width, ah = part ? p.changed_height : p.height;
          const uint16_t l = uint16_t((p.width - reader.PictureWidth()) / 2), r = uint16_t(l + reader.PictureWidth());
          for (uint16_t y = ay; y < ay + ah; ++y)
            for (uint16_t x = std::max(ax, l); x < std::min<uint16_t>(uint16_t(ax + aw), r); ++x)
              used[p.indices[size_t(y) * p.width + x]] = true;
        }
        if (depth == 8 && !keep_indices && !exclusive && ShowsTransparency(p, reader.PictureWidth(), delays.empty())) {
          exclusive = true;
          if (!delays.empty()) {
            // What was set up for the pictures before makes room for the key now.
            if (collect) exact.ReserveKey(options.background);
            if (quantizer && !fixed && !reserve) quantizer->SetMaxColours(255);
            if (fixed) refix = true;
            reserve = true;
          }
        }
        if (delays.empty()) {
          reserve = depth == 8 && !keep_indices && (exclusive || !FillsScreen(ScreenFor(p.width, p.height, depth)));
          if (reserve && collect) {
            if (exclusive) exact.ReserveKey(options.background);
            else exact.ReserveBackground(options.background);
          }
          if (fixed) {
            // A key index named with --palette is the palette's own entry.
            if (reserve && !keyed) {
              PutBackgroundFirst(*fixed, options.background, options.palette_file, exclusive);
              background_first = true;
            }
            quantizer.emplace(int(fixed->size() / 3), 2);
            quantizer->Fix(exclusive ? WithoutKey(*fixed, key, options.palette_file) : *fixed);
          }
        }
        if (delays.size() >= 65535)
          throw Failure(p.Where() + ": more than 65535 pictures, more than a flic holds");
        delays.push_back(p.delay_ms);
        const std::span<const uint8_t> skip = exclusive ? p.transparent : std::span<const uint8_t>{};
        // A picture that is the one before counts its colours again, without its pixels.
        const bool again = Unchanged(p) && delays.size() > 1;
        if (fixed && !refix) again ? quantizer->Repeat() : quantizer->Add(p.rgb, p.width, p.height, skip);
        if (collect && !exact.Add(p)) {
          const bool fresh = !quantizer;
          if (fresh) {
            quantizer.emplace(reserve ? 255 : 256, 2);
            quantized_from = delays.size() - 1;
          }
          again && !fresh ? quantizer->Repeat() : quantizer->Add(p.rgb, p.width, p.height, skip);
        }
        return true;
      },
      [&](double f) { progress.At(f / passes); }, true);
  if (quantizer && !fixed && quantized_from > 0) {
    // The colours overflowed one palette part-way: the pictures before go into it too.
    size_t n = 0;
    reader.Each(
        [&](const Picture& p) {
          if (n++ >= quantized_from) return false;
          Unchanged(p) && n > 1 ? quantizer->Repeat()
                                : quantizer->Add(p.rgb, p.width, p.height,
                                                 exclusive ? p.transparent : std::span<const uint8_t>{});
          return true;
        },
        {}, false);
  }
  if (refix) {
    // Transparent pixels came after the fixed palette was set up: again, with the key.
    if (!keyed && !background_first) PutBackgroundFirst(*fixed, options.background, options.palette_file, true);
    quantizer.emplace(int(fixed->size() / 3), 2);
    quantizer->Fix(WithoutKey(*fixed, key, options.palette_file));
    size_t n = 0;
    reader.Each(
        [&](const Picture& p) {
          const bool again = n++ > 0 && Unchanged(p);
          again ? quantizer->Repeat() : quantizer->Add(p.rgb, p.width, p.height, p.transparent);
          return true;
        },
        {}, false);
  }

  const uint16_t width = reader.Width(), height = reader.Height();
  if (options.fli && (width > 320 || height > 200))
    throw Failure(first_name + ": " + Size(width, height) +
                  " is larger than FLI holds: FLI pictures are at most 320x200, since their line "
                  "deltas play only on the player's 320x200 screen; write an .flc, or scale with --fit 320x200");
  Limit limit = ScreenLimit(depth);
  if ((width > limit.width || height > limit.height) && !options.force)
    throw Failure(first_name + ": " + Size(width, height) + " is larger than the player shows at depth " +
                  std::to_string(depth) + " (at most " + Size(limit.width, limit.height) +
                  "); scale it with --fit " + Size(limit.width, limit.height) + ", or write it anyway with --force");
  const ScreenInfo screen = ScreenFor(width, height, depth);
  WarnSmallOnScreen(first_name, reader.PictureWidth(), reader.PictureHeight(), depth, screen);
  if (collect && exact.Fits() && exact.Merged() > 0)
    Warn(first_name + ": " + std::to_string(exact.Merged()) + " of its colours show alike with others on the player's " +
         "screen (6 bits a component) and were merged into them, such as " + exact.MergeExample());

  // The timing: one delay for the flic, each picture held for as many frames as its own
  // delay takes.
  if (options.delay_ms) std::fill(delays.begin(), delays.end(), options.delay_ms);
  const enc::TimingPlan timing = enc::PlanTiming(delays, options.fli);
  if (!timing.fits) throw Failure(first_name + ": " + TimingRefusal(timing, options.fli));
  const std::vector<uint32_t>& repeats = timing.holds;
  if (const std::string change = TimingChange(timing, options.fli, delays); !change.empty()) Warn(first_name + ": " + change);

  enc::EncodeSettings settings;
  settings.fli = options.fli;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = timing.frame_ms;

  // A quantized palette leaves index 0 to the background when it must be there.
  const int shift = quantizer && !fixed && reserve ? 1 : 0;
  const uint8_t bg[3] = {uint8_t(options.background >> 16), uint8_t(options.background >> 8),
                         uint8_t(options.background)};
  enc::Palette one_palette{};
  if (depth == 8 && !keep_indices) {
    Colours colours = quantizer ? quantizer->Palette() : exact.Palette();
    if (shift) colours.insert(colours.begin(), bg, bg + 3);
    one_palette = ToPalette(colours);
  }
  // The key index: the pictures' palette keeps entry 0 for it; another index takes the
  // background's colour from there, and its own colour moves to the first free entry. A
  // fixed palette is mapped without the key's entry, which keeps its colour (or shows the
  // background, past the palette's end).
  int key_moves_to = -1;
  const bool fixed_key = exclusive && fixed && depth == 8;
  const size_t fixed_entries = fixed ? fixed->size() / 3 : 0;
  if (fixed_key) {
    one_palette = ToPalette(*fixed);
    if (size_t(key) >= fixed_entries) std::copy_n(bg, 3, one_palette.begin() + key * 3);
  }
  if (exclusive && !fixed && depth == 8 && !keep_indices) {
    const size_t used_entries = (quantizer ? quantizer->Palette().size() : exact.Palette().size()) / 3 + size_t(shift);
    if (key > 0) {
      if (used_entries >= 256)
        throw Failure(first_name + ": --key-colour " + std::to_string(key) +
                      ": the pictures use every entry of the palette but the key's; give --key-colour 0");
      if (size_t(key) < used_entries) key_moves_to = int(used_entries);
      if (key_moves_to >= 0) std::copy_n(one_palette.begin() + key * 3, 3, one_palette.begin() + key_moves_to * 3);
    }
    for (int at : {0, key}) std::copy_n(bg, 3, one_palette.begin() + at * 3);
  }
  // The GIF's own tables, one a frame, with its indices. When index 0 must be the
  // background, the tables' colour 0 moves to an index that no picture uses.
  int free_index = -1;
  for (int i = 0; i < 256 && free_index < 0; ++i)
    if (!used[i]) free_index = i;
  const bool per_frame_candidate = !exclusive && depth == 8 && !keep_indices && !fixed && all_indexed && tables_change &&
                                   (!reserve || free_index >= 0);
  const uint16_t left = uint16_t((width - reader.PictureWidth()) / 2), right = uint16_t(left + reader.PictureWidth());
  if (per_frame_candidate) passes = 3.0;

  // Second pass: each picture mapped to the palette (or to direct colour) and encoded.
  // Where a picture changed only a rectangle of the one before, only that is mapped.
  std::array<bool, 256> mapped{};  // the quantized palette's entries that pictures use
  auto encode_all = [&](bool per_frame, double progress_from) {
    std::optional<enc::FlicEncoder> encoder;
    try {
      encoder.emplace(settings);
    } catch (const std::invalid_argument& e) {
      throw Failure(first_name + ": " + e.what());
    }
    enc::Palette palette = one_palette;
    std::vector<uint8_t> picture;
    size_t index = 0;
    reader.Each(
        [&](const Picture& p) {
          if (index >= repeats.size()) throw Failure(p.input->path + ": reads differently the second time");
          const size_t n = size_t(p.width) * p.height;
          const bool whole = !p.partial || index == 0;
          const uint16_t ax = whole ? 0 : p.changed_x, ay = whole ? 0 : p.changed_y;
          const uint16_t aw = whole ? p.width : p.changed_width, ah = whole ? p.height : p.changed_height;
          // Where `picture` may differ from the one before, for the encoder to compare only
          // there: the changed rectangle where only that is mapped anew, else all of it.
          enc::PictureArea changed{0, 0, p.width, p.height};
          if (depth != 8 || keep_indices || (!per_frame && !quantizer)) changed = {ax, ay, aw, ah};
          // The picture before, unchanged (an empty frame): mapped as it was. Not so a GIF
          // frame's own table, which may change where its pixels do not.
          const bool again = !whole && !per_frame && Unchanged(p);
          if (again) changed = {0, 0, 0, 0};
          if (depth == 8 && again) {
            // `picture` and `palette` hold it already.
          } else if (depth == 8) {
            if (keep_indices) {
              // A flic's picture that changed only a rectangle (or nothing: an empty frame)
              // kept its colours too: only the rectangle is taken anew.
              if (whole) {
                picture.assign(p.indices.begin(), p.indices.end());
              } else {
                for (uint16_t y = ay; y < ay + ah; ++y)
                  std::copy_n(&p.indices[size_t(y) * p.width + ax], aw, &picture[size_t(y) * p.width + ax]);
              }
              std::copy_n(p.palette.begin(), 768, palette.begin());
            } else if (per_frame) {
              picture.assign(p.indices.begin(), p.indices.end());
              std::copy_n(p.palette.begin(), 768, palette.begin());
              if (reserve) {
                if (free_index > 0) {
                  std::copy_n(p.palette.begin(), 3, palette.begin() + free_index * 3);
                  for (uint16_t y = 0; y < p.height; ++y)
                    for (uint16_t x = left; x < right; ++x)
                      if (uint8_t& i = picture[size_t(y) * p.width + x]; i == 0) i = uint8_t(free_index);
                }
                std::copy_n(bg, 3, palette.begin());
              }
            } else if (quantizer) {
              quantizer->Map(p.rgb, p.width, p.height, options.dither, picture);
              // A palette built over all pictures may hold colours that no pixel is
              // mapped to: the count names the colours shown.
              const bool skip = exclusive && !p.transparent.empty();
              for (size_t i = 0; i < n; ++i)
                if (!skip || !p.transparent[i]) mapped[picture[i]] = true;
              if (shift)
                for (uint8_t& i : picture) ++i;
              // The fixed palette's entries after the key's, which it was mapped without.
              if (fixed_key && size_t(key) < fixed_entries)
                for (uint8_t& i : picture)
                  if (i >= key) ++i;
            } else if (whole) {
              Picture all = p;
              all.partial = false;
              exact.Map(all, picture);
            } else {
              exact.Map(p, picture);
            }
          }
          if (exclusive && depth == 8 && !keep_indices) {
            // The transparent pixels take the key; where the pictures' palette kept entry 0
            // for it, another key and the colour there change places.
            const uint8_t to = uint8_t(key), from = fixed ? to : 0;
            const bool clear = !p.transparent.empty();
            for (uint16_t y = changed.y; y < changed.y + changed.height; ++y)
              for (size_t i = size_t(y) * p.width + changed.x, end = i + changed.width; i < end; ++i) {
                uint8_t& v = picture[i];
                if (clear && p.transparent[i]) v = from;
                if (from != to) {
                  if (v == 0) v = to;
                  else if (v == to && key_moves_to >= 0) v = uint8_t(key_moves_to);
                }
              }
          }
          try {
            // Direct colour goes in as RGB: the encoder turns it into the screen's layout.
            if (depth == 8) encoder->Add(picture, palette, changed);
            else encoder->AddRgb(p.rgb, changed);
            // A picture held for longer repeats itself: nothing changes.
            for (uint32_t r = 1; r < repeats[index]; ++r) {
              if (depth == 8) encoder->Add(picture, palette, enc::PictureArea{});
              else encoder->AddRgb(p.rgb, enc::PictureArea{});
            }
          } catch (const std::invalid_argument& e) {
            throw Failure(p.Where() + ": " + e.what());
          }
          ++index;
          return true;
        },
        [&](double f) { progress.At((progress_from + f) / passes); }, false);
    if (index != repeats.size()) throw Failure(first_name + ": reads differently the second time");
    summary.frames = encoder->Frames();
    return encoder->Finish();
  };
  std::vector<uint8_t> out = encode_all(false, 1);
  bool per_frame = false;
  if (per_frame_candidate) {
    // Palette changes with the pixels kept, where that is smaller than one palette for all.
    std::vector<uint8_t> cycling = encode_all(true, 2);
    if (cycling.size() < out.size()) {
      out.swap(cycling);
      per_frame = true;
    }
  }
  progress.Done();

  summary.encoded = true;
  summary.width = width;
  summary.height = height;
  summary.picture_width = reader.PictureWidth();
  summary.picture_height = reader.PictureHeight();
  summary.depth = depth;
  summary.screen_width = screen.width;
  summary.screen_height = screen.height;
  if (screen.kind != ScreenKind::kNone) {
    char mode[32];
    std::snprintf(mode, sizeof mode, screen.kind == ScreenKind::kVesa ? "VESA mode %03Xh" : "VGA mode %02Xh",
                  unsigned(screen.mode));
    summary.screen_mode = mode;
  }
  summary.plays_once = reader.plays_once_;
  summary.timing = TimingText(timing, options.fli, delays);
  if (depth == 16) {
    summary.colours = "15-bit colour";
  } else if (depth == 24) {
    summary.colours = "true colour";
  } else if (keep_indices) {
    summary.colours = "the flic's own palettes";
  } else if (per_frame) {
    summary.colours = "the GIF's colour tables as palette changes, its pixels kept";
  } else if (fixed) {
    summary.colours = "the palette of " + options.palette_file;
  } else if (quantizer) {
    // Told apart as the screen shows them: two entries alike at 6 bits show as one colour.
    const Colours& palette = quantizer->Palette();
    std::set<uint32_t> shown;
    for (size_t i = 0; i < palette.size() / 3; ++i)
      if (mapped[i]) shown.insert(Key6(&palette[i * 3]));
    summary.colours = std::to_string(shown.size()) + " colours, reduced from " +
                      std::to_string(exact.Distinct()) + " by libimagequant";
  } else {
    const size_t n = exact.Distinct();
    summary.colours = std::to_string(n) + (n == 1 ? " colour, exact" : " colours, exact");
    if (exact.Merged() > 0) summary.colours += " (" + std::to_string(exact.Merged()) + " merged at 6 bits)";
  }
  return out;
}

}  // namespace

std::vector<uint8_t> DefaultPlayerProgram() {
  std::string path = DefaultPlayer();
  if (path.empty()) return {};
  std::vector<uint8_t> player = ReadWholeFile(path);
  std::span<const uint8_t> program = PlayerProgram(player);
  return std::vector<uint8_t>(program.begin(), program.end());
}

void AddEncodeOptions(CLI::App& c, EncodeOptions& o, bool with_force) {
  // --delay, and --speed as the exports and play name it: one delay for every picture.
  auto one_delay = [&o](const char* name) {
    return [&o, name](const std::string& v) {
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        throw CLI::ValidationError(name, v + " is not a number of milliseconds (1 to 65535)");
      unsigned long ms = v.size() > 6 ? 0 : std::stoul(v);
      if (ms < 1 || ms > 65535) throw CLI::ValidationError(name, v + " is not in 1 to 65535 milliseconds");
      o.delay_ms = uint32_t(ms);
    };
  };
  CLI::Option* delay =
      c.add_option_function<std::string>("--delay", one_delay("--delay"),
                                         "One delay for every picture, in ms (default: the inputs' own; 100 for PNGs)")
          ->type_name("MS");
  CLI::Option* speed =
      c.add_option_function<std::string>("--speed", one_delay("--speed"),
                                         "A frame's time in ms for every picture, whatever the inputs say (as --delay)")
          ->type_name("MS")
          ->excludes(delay);
  c.add_option_function<std::string>(
       "--fps",
       [&o](const std::string& v) {
         if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
             std::stoul(v) < 1 || std::stoul(v) > 1000)
           throw CLI::ValidationError("--fps", v + ": expected a whole number from 1 to 1000");
         const unsigned long n = std::stoul(v);
         o.delay_ms = uint32_t((2000 + n) / (2 * n));  // the nearest whole millisecond
       },
       "Frames a second for every picture (a frame's time is the nearest whole millisecond)")
      ->type_name("N")
      ->excludes(delay)
      ->excludes(speed);
  c.add_option("--depth", o.depth, "Colours: 8 (a palette of 256; the default, but a flic input keeps its own), 16 (15-bit direct colour) or 24 (true colour)")
      ->check(CLI::IsMember({8, 16, 24}))
      ->type_name("8|16|24");
  c.add_flag("--dither", o.dither, "Dither where colours are reduced to one palette (off: dithering makes deltas large)");
  c.add_option("--palette", o.palette_file, "Use this palette: a PNG (its palette or first 256 pixels), a GIF (its colour table), a JASC-PAL or GIMP .gpl palette, or a 768-byte .pal/.act")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  c.add_option_function<std::string>(
       "--fit",
       [&o](const std::string& v) {
         unsigned w = 0, h = 0;
         char x = 0, extra = 0;
         if (std::sscanf(v.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
             w == 0 || h == 0 || w > 65535 || h > 65535)
           throw CLI::ValidationError("--fit", v + ": expected WxH, such as 640x480, at most 65535x65535 "
                                                    "(the player's largest screen is 1024x768)");
         o.fit_width = uint16_t(w);
         o.fit_height = uint16_t(h);
       },
       "Scale down to fit WxH, keeping the aspect (the player's screens: at most 1024x768)")
      ->type_name("WxH");
  CLI::Option* background = c.add_option_function<std::string>(
       "--background",
       [&o](const std::string& v) {
         std::string s = !v.empty() && v[0] == '#' ? v.substr(1) : v;
         if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw CLI::ValidationError("--background", "expected RRGGBB, such as 000000");
         o.background = uint32_t(std::stoul(s, nullptr, 16));
       },
       "The colour under transparent pixels and around the picture on the screen, RRGGBB (default 000000; at depth 16 "
       "and 24, where the screen has no colour of its own there, another colour makes the picture as large as its screen)")
      ->type_name("RRGGBB");
  c.add_option_function<std::string>(
       "--key-colour",
       [&o](const std::string& v) {
         const bool digits = !v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos;
         if (digits && std::stoul(v) <= 255) {
           o.key_index = int(std::stoul(v));
           return;
         }
         std::string s = !v.empty() && v[0] == '#' ? v.substr(1) : v;
         if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw CLI::ValidationError("--key-colour", v + ": expected a palette index (0 to 255) or a colour RRGGBB");
         o.background = uint32_t(std::stoul(s, nullptr, 16));
       },
       "What stands for the inputs' transparent pixels in the flic, which has no alpha: a palette index at depth 8 "
       "(default 0; no opaque pixel gets it; it shows the background's colour, or a --palette's own; exports give them "
       "back with --transparent INDEX) or a colour RRGGBB (as --background; --transparent RRGGBB; at depth 16 and 24 "
       "the default is the background, black)")
      ->type_name("VALUE")
      ->excludes(background);
  c.add_flag("--keep-size", o.keep_size, "Keep the picture's own size: at depth 8 one narrower than 320 is not centred on a 320-wide background (which it is by default, since the 320x200 screen draws from its left edge); at depth 16 and 24 it is not made as large as its screen for --background (the screen shows black around it)");
  if (with_force) c.add_flag("--force", o.force, "Write also a picture larger than the player shows at its depth");
}

namespace {

bool ChangesPictures(const EncodeOptions& o) {
  return o.delay_ms || o.depth || o.dither || o.fit_width || !o.palette_file.empty() || o.key_index >= 0;
}

}  // namespace

// A flic the player stops on, or shows otherwise than it is written, is read by the format
// instead, with one warning that says why.
void ChooseFlicReading(Input& in, const EncodeOptions& options, std::string* refusal = nullptr) {
  if (in.kind != Kind::kFlic || options.as_is) return;
  std::vector<uint8_t> player = options.player.empty() ? DefaultPlayerProgram() : options.player;
  FlicJudgement j = JudgeFlic(in.bytes, in.path, player);
  if (refusal) *refusal = j.readable ? "" : j.refusal;
  in.plays_whole = j.player_whole;
  in.shows_any = j.player_shown > 0;
  if (!j.readable && !j.player_whole && in.shows_any) {
    auto frames = [](uint32_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    in.as_shown_why = (!j.player_message.empty()
                           ? "the player stops after " + frames(j.player_shown) + " (\"" + j.player_message + "\")"
                       : j.player_missing > 0 ? "the file is cut short: the player shows old pictures for " +
                                                    frames(j.player_missing) + " of its first pass"
                                              : std::string("the player does not play it whole")) +
                      ", and the format's reader does not take it (" + j.refusal + ")";
  }
  if (!j.NeedsReencode()) return;
  // What is larger than the player's screens at the depth it is encoded at stays refused
  // (or forced) as it is, unless --fit scales it: a file re-encoded at that size would not
  // be shown either.
  const uint16_t depth = options.depth ? options.depth : j.depth == 8 ? 8 : j.depth == 24 ? 24 : 16;
  const Limit limit = ScreenLimit(depth);
  if (!options.fit_width && (j.width > limit.width || j.height > limit.height)) return;
  in.as_written = true;
  in.screen_depth = j.depth == 8 ? 8 : j.depth == 24 ? 24 : 16;
  in.indexed = j.depth == 8;
  std::string how = "re-encoded from the pictures the file defines";
  if (options.as_is_option) how += " (" + std::string(options.as_is_option) + " keeps it as it is)";
  if (!j.reader_warning.empty())
    how += "; damage: " + j.reader_warning;
  Warn(in.path + ": " + j.Why() + "; " + how);
}

std::string SummaryLine(const std::string& output, size_t bytes, const EncodeSummary& s) {
  std::string line = output + ": " + std::to_string(s.frames) + (s.frames == 1 ? " frame, " : " frames, ") +
                     std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (!s.encoded) return line + ", the flic as it is";
  line += ", " + Size(s.width, s.height);
  if (s.picture_width != s.width || s.picture_height != s.height)
    line += " (the " + Size(s.picture_width, s.picture_height) + " picture centred)";
  if (s.screen_width)
    line += " on the " + Size(s.screen_width, s.screen_height) + " screen" +
            (s.screen_mode.empty() ? "" : " (" + s.screen_mode + ")");
  line += ", " + s.colours;
  return s.timing.empty() ? line : line + ", " + s.timing;
}

std::vector<uint8_t> AnimationFromInputs(const std::vector<std::string>& paths, const EncodeOptions& options,
                                         bool reencode, bool* as_it_is, EncodeSummary* summary) {
  std::vector<Input> inputs = Classify(paths);
  for (Input& in : inputs) {
    ChooseFlicReading(in, options);
    if (!in.as_shown_why.empty())
      Warn(in.path + ": " + in.as_shown_why + "; re-encoded from what the player shows" +
           (options.as_is_option ? " (" + std::string(options.as_is_option) + " keeps it as it is)" : ""));
  }
  // A flic the player stops on is not kept as it is (unless --as-is): where the format's
  // reader does not take it, what the player shows of it is re-encoded, as encode does;
  // where the player shows nothing at all, there is nothing to re-encode.
  const bool keep = !reencode && !ChangesPictures(options) && inputs.size() == 1 && inputs[0].kind == Kind::kFlic &&
                    !inputs[0].as_written && (inputs[0].plays_whole || !inputs[0].shows_any);
  if (as_it_is) *as_it_is = keep;
  if (keep) {
    Located at = LocateAnimation(inputs[0].bytes);
    auto begin = inputs[0].bytes.begin() + ptrdiff_t(at.offset);
    if (summary) {
      *summary = EncodeSummary{};
      summary->frames = at.size >= 8 ? LoadWord(inputs[0].bytes.data() + at.offset + 6) : 0;
    }
    return std::vector<uint8_t>(begin, begin + ptrdiff_t(at.size));
  }
  EncodeSummary ignored;
  return Encode(inputs, options, summary ? *summary : ignored);
}

std::vector<uint8_t> PlayableFlic(const std::string& name, const std::vector<uint8_t>& file,
                                  const EncodeOptions& options, bool* as_it_is, std::string* refusal) {
  ScreenInfo screen = ScreenOf(file);
  uint16_t depth = screen.bits == 15 || screen.bits == 16 ? 16 : screen.bits >= 24 ? 24 : 8;
  std::vector<Input> inputs{Input{name, Kind::kFlic, file, depth, screen.bits == 8}};
  ChooseFlicReading(inputs[0], options, refusal);
  if (as_it_is) *as_it_is = !inputs[0].as_written;
  if (!inputs[0].as_written) {
    Located at = LocateAnimation(file);
    return std::vector<uint8_t>(file.begin() + ptrdiff_t(at.offset), file.begin() + ptrdiff_t(at.offset + at.size));
  }
  EncodeSummary ignored;
  return Encode(inputs, options, ignored);
}

}  // namespace flicpack
