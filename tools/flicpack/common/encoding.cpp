#include "common/encoding.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "encode/flic_encoder.h"
#include "read/flic_input.h"
#include "read/gif_reader.h"
#include "read/inspect.h"
#include "read/png_reader.h"
#include "read/screen_probe.h"
#include "services/cli.h"
#include "services/files.h"
#include "services/progress.h"
#include "write/container.h"
#include "write/quantize.h"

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

enum class Kind { kGif, kPng, kFlic };

struct Input {
  std::string path;
  Kind kind = Kind::kPng;
  std::vector<uint8_t> bytes;  // GIF and flic files, read once; PNGs are read in each pass
  uint16_t screen_depth = 8;   // a flic's: of the screen the player chooses for it
  bool indexed = false;        // a flic shown on a 256-colour screen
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
      if (files.empty()) throw Failure(path + ": no PNG files in this folder");
      for (std::string& f : files) inputs.push_back(Input{std::move(f), Kind::kPng, {}, 8, false});
      continue;
    }
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (LooksLikeGif(bytes)) {
      inputs.push_back(Input{path, Kind::kGif, std::move(bytes), 8, false});
    } else if (LooksLikePng(bytes)) {
      inputs.push_back(Input{path, Kind::kPng, {}, 8, false});
    } else if (bytes.empty()) {
      throw Failure(path + ": empty file");
    } else if (IsFlic(bytes)) {
      ScreenInfo screen = ScreenOf(bytes);
      uint16_t depth = screen.bits == 15 || screen.bits == 16 ? 16 : screen.bits >= 24 ? 24 : 8;
      inputs.push_back(Input{path, Kind::kFlic, std::move(bytes), depth, screen.bits == 8});
    } else {
      throw Failure(path + ": not a GIF, PNG or FLI/FLC file");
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
        case Kind::kGif:
          ReadGif(in.bytes, in.path, options_.background, limits, pass_on, at);
          break;
        case Kind::kPng: {
          std::vector<uint8_t> bytes = ReadWholeFile(in.path);
          PngPicture png = ReadPng(bytes, in.path, options_.background, limits);
          InputPicture p;
          p.width = png.width;
          p.height = png.height;
          p.rgb = png.rgb;
          p.delay_ms = options_.default_delay_ms;
          pass_on(p);
          at(1);
          break;
        }
        case Kind::kFlic: {
          FlicPlayback r = ReadFlic(in.bytes, in.path, player_, pass_on, at);
          // As make warns of the file (a file cut short among them): its pictures come
          // from the same play.
          if (warn)
            for (const std::string& w : r.warnings) Warn(in.path + ": " + w);
          if (warn && r.stopped)
            Warn(in.path + ": the player stops after " + std::to_string(r.pictures) + " frame" +
                 (r.pictures == 1 ? "" : "s") + " (\"" + r.message + "\"); the pictures shown up to there are kept");
          break;
        }
      }
    }
  }

  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }

 private:
  bool Deliver(const Input& in, const InputPicture& p, const std::function<bool(const Picture&)>& sink) {
    Picture out{p, &in};
    if (options_.fit_width && (p.width > options_.fit_width || p.height > options_.fit_height)) {
      double s = std::min(double(options_.fit_width) / p.width, double(options_.fit_height) / p.height);
      uint16_t w = uint16_t(std::clamp<long>(std::lround(p.width * s), 1, options_.fit_width));
      uint16_t h = uint16_t(std::clamp<long>(std::lround(p.height * s), 1, options_.fit_height));
      scaled_.resize(size_t(w) * h * 3);
      if (!stbir_resize_uint8_srgb(p.rgb.data(), p.width, p.height, 0, scaled_.data(), w, h, 0, 3,
                                   STBIR_ALPHA_CHANNEL_NONE, 0))
        throw std::bad_alloc();
      out.width = w;
      out.height = h;
      out.rgb = scaled_;
      out.indices = {};
      out.palette = {};
    }
    if (width_ == 0) {
      width_ = out.width;
      height_ = out.height;
    } else if (out.width != width_ || out.height != height_) {
      throw Failure(out.Where() + ": " + Size(out.width, out.height) + ", but the pictures before it are " +
                    Size(width_, height_) + " (every picture must have one size)");
    }
    return sink(out);
  }

  std::vector<Input>& inputs_;
  const EncodeOptions& options_;
  std::span<const uint8_t> player_;
  std::vector<uint8_t> scaled_;
  uint16_t width_ = 0, height_ = 0;
};

// ---- Colours ---------------------------------------------------------------------------

// The colours of all pictures, merged where the 6-bit screen shows them alike, while
// there are at most 256.
class ExactColours {
 public:
  ExactColours() : index_(1 << 18, -1) {}
  bool Add(std::span<const uint8_t> rgb) {
    if (!fits_) return false;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      int16_t& slot = index_[Key6(&rgb[i])];
      if (slot >= 0) continue;
      if (colours_.size() >= 256 * 3) {
        fits_ = false;
        return false;
      }
      slot = int16_t(colours_.size() / 3);
      colours_.insert(colours_.end(), rgb.begin() + ptrdiff_t(i), rgb.begin() + ptrdiff_t(i + 3));
    }
    return true;
  }
  bool Fits() const { return fits_; }
  const Colours& Palette() const { return colours_; }
  void Map(std::span<const uint8_t> rgb, std::vector<uint8_t>& out) const {
    out.resize(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(index_[Key6(&rgb[i * 3])]);
  }

 private:
  std::vector<int16_t> index_;
  Colours colours_;
  bool fits_ = true;
};

Colours ReadPaletteFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  Colours colours;
  if (LooksLikePng(bytes)) {
    colours = ReadPngPalette(bytes, path);
  } else if (bytes.size() == 768 || bytes.size() == 772) {
    // .pal and .act: 256 colours of 3 bytes (an .act may add a count and a transparent index).
    colours.assign(bytes.begin(), bytes.begin() + 768);
    if (bytes.size() == 772) {
      unsigned count = unsigned(bytes[768]) << 8 | bytes[769];
      if (count >= 1 && count <= 256) colours.resize(count * 3);
    }
  } else {
    throw Failure(path + ": not a palette (a PNG, or a 768-byte .pal or .act file)");
  }
  if (colours.size() < 3) throw Failure(path + ": the palette holds no colour");
  return colours;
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

std::vector<uint8_t> Encode(std::vector<Input>& inputs, const EncodeOptions& options) {
  std::vector<uint8_t> player = options.player;
  bool has_flic = std::any_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kFlic; });
  if (player.empty() && has_flic) player = DefaultPlayerProgram();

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
  const bool keep_indices =
      depth == 8 && options.fit_width == 0 && options.palette_file.empty() &&
      std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Kind::kFlic && i.indexed; });

  ProgressGate progress;
  const double passes = 2.0;
  Reader reader(inputs, options, player);

  // First pass: the delays, the size and the colours.
  std::vector<uint32_t> delays;
  ExactColours exact;
  std::optional<Quantizer> quantizer;
  std::optional<Colours> fixed;
  if (depth == 8 && !options.palette_file.empty()) {
    fixed = ReadPaletteFile(options.palette_file);
    quantizer.emplace(int(fixed->size() / 3), 2);
    quantizer->Fix(*fixed);
  }
  const bool collect = depth == 8 && !keep_indices && !fixed;
  size_t quantized_from = 0;
  reader.Each(
      [&](const Picture& p) {
        if (delays.size() >= 65535)
          throw Failure(p.Where() + ": more than 65535 pictures, more than a flic holds");
        delays.push_back(p.delay_ms);
        if (fixed) quantizer->Add(p.rgb, p.width, p.height);
        if (collect && !exact.Add(p.rgb)) {
          if (!quantizer) {
            quantizer.emplace(256, 2);
            quantized_from = delays.size() - 1;
          }
          quantizer->Add(p.rgb, p.width, p.height);
        }
        return true;
      },
      [&](double f) { progress.At(f / passes); }, true);
  if (quantizer && quantized_from > 0) {
    // The colours overflowed one palette part-way: the pictures before go into it too.
    size_t n = 0;
    reader.Each(
        [&](const Picture& p) {
          if (n++ >= quantized_from) return false;
          quantizer->Add(p.rgb, p.width, p.height);
          return true;
        },
        {}, false);
  }

  const uint16_t width = reader.Width(), height = reader.Height();
  const std::string& first_name = inputs.front().path;
  if (options.fli && (width > 320 || height > 200))
    throw Failure(first_name + ": " + Size(width, height) +
                  " is larger than FLI holds: FLI pictures are at most 320x200, since their line "
                  "deltas play only on the player's 320x200 screen; write an .flc, or scale with --fit 320x200");
  Limit limit = ScreenLimit(depth);
  if ((width > limit.width || height > limit.height) && !options.force)
    throw Failure(first_name + ": " + Size(width, height) + " is larger than the player shows at depth " +
                  std::to_string(depth) + " (at most " + Size(limit.width, limit.height) +
                  "); scale it with --fit " + Size(limit.width, limit.height) + ", or write it anyway with --force");

  // The timing: one delay for the flic, each picture held for as many frames as its own
  // delay takes.
  uint32_t base = options.delay_ms;
  std::vector<uint32_t> repeats(delays.size(), 1);
  if (base == 0) {
    for (uint32_t d : delays) base = std::gcd(base, d);
    if (base > 0)
      for (size_t i = 0; i < delays.size(); ++i) repeats[i] = std::max<uint32_t>(delays[i] / base, 1);
  }
  if (base > 65535) {
    // The header holds at most 65535 ms: a longer base delay is split into equal frames.
    uint32_t k = 2;
    while (base % k != 0 || base / k > 65535) ++k;
    base /= k;
    for (uint32_t& r : repeats) r *= k;
  }
  uint64_t total = 0;
  for (uint32_t r : repeats) total += r;
  if (total > 65535)
    throw Failure(first_name + ": its delays need " + std::to_string(total) + " frames of " + std::to_string(base) +
                  " ms (the greatest common divisor of its delays), more than the 65535 a flic holds; "
                  "give one delay with --delay");

  enc::EncodeSettings settings;
  settings.fli = options.fli;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = base;
  std::optional<enc::FlicEncoder> encoder;
  try {
    encoder.emplace(settings);
  } catch (const std::invalid_argument& e) {
    throw Failure(first_name + ": " + e.what());
  }

  enc::Palette palette{};
  if (depth == 8 && !keep_indices) palette = ToPalette(quantizer ? quantizer->Palette() : exact.Palette());

  // Second pass: each picture mapped to the palette (or to direct colour) and encoded.
  std::vector<uint8_t> picture;
  size_t index = 0;
  reader.Each(
      [&](const Picture& p) {
        if (index >= repeats.size()) throw Failure(p.input->path + ": reads differently the second time");
        const size_t n = size_t(p.width) * p.height;
        if (depth == 8) {
          if (keep_indices) {
            picture.assign(p.indices.begin(), p.indices.end());
            std::copy_n(p.palette.begin(), 768, palette.begin());
          } else if (quantizer) {
            quantizer->Map(p.rgb, p.width, p.height, options.dither, picture);
          } else {
            exact.Map(p.rgb, picture);
          }
        } else if (depth == 16) {
          picture.resize(n * 2);
          for (size_t i = 0; i < n; ++i) {
            const uint8_t* c = &p.rgb[i * 3];
            auto five = [](uint32_t v) { return (v * 31 + 127) / 255; };
            uint32_t w = five(c[0]) << 10 | five(c[1]) << 5 | five(c[2]);
            picture[i * 2] = uint8_t(w);
            picture[i * 2 + 1] = uint8_t(w >> 8);
          }
        } else {
          picture.resize(n * 3);
          for (size_t i = 0; i < n; ++i) {
            picture[i * 3] = p.rgb[i * 3 + 2];
            picture[i * 3 + 1] = p.rgb[i * 3 + 1];
            picture[i * 3 + 2] = p.rgb[i * 3];
          }
        }
        try {
          for (uint32_t r = 0; r < repeats[index]; ++r) encoder->Add(picture, palette);
        } catch (const std::invalid_argument& e) {
          throw Failure(p.Where() + ": " + e.what());
        }
        ++index;
        return true;
      },
      [&](double f) { progress.At((passes - 1 + f) / passes); }, false);
  if (index != repeats.size()) throw Failure(first_name + ": reads differently the second time");
  std::vector<uint8_t> out = encoder->Finish();
  progress.Done();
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
  c.add_option("--delay", o.delay_ms, "One delay for every picture, in ms (default: the inputs' own; 100 for PNGs)")
      ->check(CLI::Range(1u, 65535u))
      ->type_name("MS");
  c.add_option("--depth", o.depth, "Colours: 8 (a palette of 256; the default, but a flic input keeps its own), 16 (15-bit direct colour) or 24 (true colour)")
      ->check(CLI::IsMember({8, 16, 24}))
      ->type_name("8|16|24");
  c.add_flag("--dither", o.dither, "Dither where colours are reduced to one palette (off: dithering makes deltas large)");
  c.add_option("--palette", o.palette_file, "Use this palette: a PNG (its palette or first 256 pixels) or a 768-byte .pal/.act")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  c.add_option_function<std::string>(
       "--fit",
       [&o](const std::string& v) {
         unsigned w = 0, h = 0;
         char x = 0, extra = 0;
         if (std::sscanf(v.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
             w == 0 || h == 0 || w > 65535 || h > 65535)
           throw CLI::ValidationError("--fit", "expected WxH, such as 640x480");
         o.fit_width = uint16_t(w);
         o.fit_height = uint16_t(h);
       },
       "Scale down to fit WxH, keeping the aspect")
      ->type_name("WxH");
  c.add_option_function<std::string>(
       "--background",
       [&o](const std::string& v) {
         std::string s = !v.empty() && v[0] == '#' ? v.substr(1) : v;
         if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw CLI::ValidationError("--background", "expected RRGGBB, such as 000000");
         o.background = uint32_t(std::stoul(s, nullptr, 16));
       },
       "The colour under transparent pixels, RRGGBB (default 000000)")
      ->type_name("RRGGBB");
  if (with_force) c.add_flag("--force", o.force, "Write also a picture larger than the player shows at its depth");
}

namespace {

bool ChangesPictures(const EncodeOptions& o) {
  return o.delay_ms || o.depth || o.dither || o.fit_width || !o.palette_file.empty();
}

}  // namespace

std::vector<uint8_t> AnimationFromInputs(const std::vector<std::string>& paths, const EncodeOptions& options,
                                         bool reencode, bool* as_it_is) {
  std::vector<Input> inputs = Classify(paths);
  const bool keep = !reencode && !ChangesPictures(options) && inputs.size() == 1 && inputs[0].kind == Kind::kFlic;
  if (as_it_is) *as_it_is = keep;
  if (keep) {
    Located at = LocateAnimation(inputs[0].bytes);
    auto begin = inputs[0].bytes.begin() + ptrdiff_t(at.offset);
    return std::vector<uint8_t>(begin, begin + ptrdiff_t(at.size));
  }
  return Encode(inputs, options);
}

}  // namespace flicpack
