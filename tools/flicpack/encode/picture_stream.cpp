/*
 * Reads the inputs one after another and passes each picture through the same steps: scaling, a
 * check that it has the size of the first, placing on a larger screen, and then the caller's sink.
 * Each picks the reader and hands its pictures to Deliver, which calls Centre when there is a
 * screen to fill. The scaled and centred buffers live in the stream from picture to picture, so
 * one that changed little or nothing can reuse what is there. That works while pictures arrive in
 * order, each against the one just before it.
 */
#include "encode/picture_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "emulated/flic_as_written.h"
#include "emulated/flic_input.h"
#include "emulated/picture_encoder.h"
#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "read/still_reader.h"
#include "services/cli.h"
#include "services/files.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// With the resizer's own checks compiled out, its return value is what tells of a failure; Deliver
// tests it after each resize.
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace flicpack {
namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// A false from the sink clears `more`, which the reader gets back as its sign to stop and which
// also ends the loop over the inputs.
void PictureStream::Each(const std::function<bool(const Picture&)>& sink, const std::function<void(double)>& fraction,
            bool warn) {
    ReadLimits limits;
    // With --fit a larger picture must still be read, since it is scaled down afterwards; with
    // --force its size is accepted.
    if (options_.fit_width == 0 && !options_.force) {
      // Nothing larger is shown at any depth: such a picture is refused before it is read.
      limits.max_pixels = uint64_t(1024) * 768;
      limits.too_large = "larger than the player shows (at most 1024x768 pixels); scale it with --fit, "
                         "or write it anyway with --force";
    }
    bool more = true;
    for (size_t i = 0; i < inputs_.size() && more; ++i) {
      const Input& in = inputs_[i];
      // Each input counts as an equal share of the pass, whatever its length: halfway through the
      // second of four inputs gives (1 + 0.5) / 4 = 0.375.
      auto at = [&](double f) {
        if (fraction) fraction((double(i) + f) / double(inputs_.size()));
      };
      auto pass_on = [&](const InputPicture& p) {
        more = Deliver(in, p, sink);
        return more;
      };
      switch (in.kind) {
        case Input::Kind::kGif: {
          GifSummary g = ReadGif(in.bytes, in.path, options_.background, limits, pass_on, at);
          // A pass the sink stopped leaves the flag as it was. Nothing here clears it again, so
          // one input that plays once marks the whole stream.
          if (more && g.plays == 1) plays_once_ = true;
          if (warn && more && g.trailing_data)
            Warn(in.path + ": what follows its frame " + std::to_string(g.pictures) +
                 " is not part of the GIF (another GIF's start, say); browsers stop there, and so does flicpack");
          break;
        }
        case Input::Kind::kApng: {
          ReadApng(in.bytes, in.path, options_.background, limits, pass_on, at);
          if (more && in.apng.plays == 1) plays_once_ = true;
          break;
        }
        case Input::Kind::kStill: {
          std::vector<uint8_t> bytes = ReadWholeFile(in.path);
          std::string damage;
          // The first bytes decide the reader, not the file's name. Only the JPEG and BMP reader
          // is given `damage` to fill, so for a PNG it stays empty and the warning below is not
          // given.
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
          // A still has no progress of its own to report, so its whole share is added once its
          // picture has been delivered.
          at(1);
          break;
        }
        case Input::Kind::kFlic: {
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

// The order matters: the size check sees the picture after scaling but before centring, so the
// pictures are compared by their own size and not by the screen's. The sink's answer goes back to
// the caller unchanged.
bool PictureStream::Deliver(const Input& in, const InputPicture& p, const std::function<bool(const Picture&)>& sink) {
    Picture out{p, &in};
    if (options_.fit_width && (p.width > options_.fit_width || p.height > options_.fit_height)) {
      // The smaller ratio keeps the shape and fits both sides: 640x480 into 320x200 takes 200/480
      // = 0.4167 and gives 267x200. The clamp keeps a thin picture at least one pixel high: 2000x1
      // at 0.16 would round to a height of 0.
      double s = std::min(double(options_.fit_width) / p.width, double(options_.fit_height) / p.height);
      uint16_t w = uint16_t(std::clamp<long>(std::lround(p.width * s), 1, options_.fit_width));
      uint16_t h = uint16_t(std::clamp<long>(std::lround(p.height * s), 1, options_.fit_height));
      // The picture before, unchanged (an empty frame): so is its scaled copy.
      const bool same = Unchanged(p) && scaled_.size() == size_t(w) * h * 3;
      if (!same) {
        // The buffer is kept for the next picture, which may be an unchanged one and then finds
        // its scaled copy here.
        scaled_.resize(size_t(w) * h * 3);
        // The sRGB variant averages the colours as light rather than as stored values, so fine
        // detail doesn't darken. A stride of 0 means rows without padding.
        if (!stbir_resize_uint8_srgb(p.rgb.data(), p.width, p.height, 0, scaled_.data(), w, h, 0, 3,
                                     STBIR_ALPHA_CHANNEL_NONE, 0))
          throw std::bad_alloc();
      }
      out.width = w;
      out.height = h;
      out.rgb = scaled_;
      // The mask is scaled apart from the colours. An unchanged picture reuses the earlier one
      // only if it has the right size.
      if (!p.transparent.empty() && !(same && scaled_transparent_.size() == size_t(w) * h)) {
        // A pixel of the smaller picture is transparent where at least half of what it
        // stands for was.
        std::vector<uint8_t> from(p.transparent.size());
        // The flags are spread to 0 and 255 so that the resized byte tells how much of the area
        // was transparent; as 0 and 1 they would leave no steps between. Below, 200 turns back
        // into 1 and 90 into 0.
        for (size_t i = 0; i < from.size(); ++i) from[i] = p.transparent[i] ? 255 : 0;
        scaled_transparent_.resize(size_t(w) * h);
        if (!stbir_resize_uint8(from.data(), p.width, p.height, 0, scaled_transparent_.data(), w, h, 0, 1))
          throw std::bad_alloc();
        for (uint8_t& t : scaled_transparent_) t = t >= 128;
      }
      if (!p.transparent.empty()) out.transparent = scaled_transparent_;
      // Scaling mixes neighbouring colours, so the source's indices and palette no longer describe
      // the pixels. The rectangle was in the unscaled picture's coordinates and is emptied: with
      // `partial` set that says nothing changed, without it the whole picture is new.
      out.indices = {};
      out.palette = {};
      out.partial = same;
      out.changed_x = out.changed_y = out.changed_width = out.changed_height = 0;
    }
    // A width of 0 means no picture has come yet. The size stays set between calls of Each, so a
    // later pass is held to the size of the first.
    if (picture_width_ == 0) {
      picture_width_ = out.width;
      picture_height_ = out.height;
    } else if (out.width != picture_width_ || out.height != picture_height_) {
      throw Failure(out.Where() + ": " + Size(out.width, out.height) + ", but the pictures before it are " +
                    Size(picture_width_, picture_height_) + " (every picture must have one size)");
    }
    // A 200-wide picture starts at (320 - 200) / 2 = 60. Its height is kept, so only columns are
    // added.
    if (centre_ && out.width < 320 && out.height <= 200) {
      Centre(out, 320, out.height, uint16_t((320 - out.width) / 2), 0);
    } else if (pad_depth_) {
      // The screen is looked up once, which is enough because all pictures have passed the check
      // for one size.
      if (!pad_chosen_) {
        pad_chosen_ = true;
        // When the picture already fills its screen, or there is none, the pad width stays 0 and
        // the picture goes on as it is. Halving each side first matters for odd sizes: 301 on 640
        // starts at 320 - 150 = 170, while half the difference would be 169.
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
    // Set before the sink runs, so that the sink can already ask for the size as written.
    width_ = out.width;
    height_ = out.height;
    return sink(out);
  }

void PictureStream::Centre(Picture& p, uint16_t sw, uint16_t sh, uint16_t x0, uint16_t y0) {
    const uint16_t w = p.width, h = p.height;
    // A partial picture changes only its rectangle of the one centred before it; its
    // indices likewise, when that one had indices too.
    const bool partial = p.partial && centred_from_ == w && centred_height_ == h;
    // If the picture before had no indices, the index buffer doesn't hold it, and a rectangle
    // alone would leave stale indices around it.
    const bool indices_partial = partial && centred_has_indices_;
    if (!partial) {
      // The background is read as 0xRRGGBB: 0x102030 gives the bytes 16, 32, 48.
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
      // The index buffer is rebuilt whole here even when the colours below are copied for the
      // rectangle alone.
      centred_indices_.assign(size_t(sw) * sh, 0);
      for (uint16_t y = 0; y < h; ++y)
        std::memcpy(&centred_indices_[(size_t(y0) + y) * sw + x0], &p.indices[size_t(y) * w], w);
    }
    const uint16_t cx = partial ? p.changed_x : 0, cy = partial ? p.changed_y : 0;
    const uint16_t cw = partial ? p.changed_width : w, ch = partial ? p.changed_height : h;
    for (uint16_t y = cy; y < cy + ch; ++y) {
      // The position in the larger picture, in pixels: on a 320-wide screen with x0 = 60 and y0 =
      // 0, row 2 and column 5 land at 2 * 320 + 60 + 5 = 705, which is byte 2115 of the colours.
      const size_t at = (size_t(y0) + y) * sw + x0 + cx;
      std::memcpy(&centred_rgb_[at * 3], &p.rgb[(size_t(y) * w + cx) * 3], size_t(cw) * 3);
      // A picture without a mask is opaque throughout, so its area must be cleared of the 1s the
      // buffer was filled with.
      if (p.transparent.empty()) std::memset(&centred_transparent_[at], 0, cw);
      else std::memcpy(&centred_transparent_[at], &p.transparent[size_t(y) * w + cx], cw);
      if (!p.indices.empty() && indices_partial) std::memcpy(&centred_indices_[at], &p.indices[size_t(y) * w + cx], cw);
    }
    // Kept for the next picture, whose indices may be patched in place only if this one had some.
    centred_has_indices_ = !p.indices.empty();
    p.width = sw;
    p.height = sh;
    p.rgb = centred_rgb_;
    p.transparent = centred_transparent_;
    if (!p.indices.empty()) p.indices = centred_indices_;
    // The rectangle moves with the picture; its width and height stay the same.
    p.changed_x = uint16_t(p.changed_x + x0);
    p.changed_y = uint16_t(p.changed_y + y0);
  }

}  // namespace flicpack
