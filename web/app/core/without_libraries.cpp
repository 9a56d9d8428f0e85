// What flicpack reads and writes through libpng, giflib, libjpeg and libimagequant, in the
// app's core, which has none of them. The page decodes pictures with the browser's own
// decoders and hands the core what it decoded (decoded_pictures.h); the readers here take
// those pictures, composited over the background as the native readers composite theirs.
// The tests for the kinds of file are the native ones, byte for byte, so that the app and
// the tool name a file's kind alike; everything else that would need a library says that
// the app does not do it. (In place of libimagequant, median_cut.cpp.)
#include <algorithm>
#include <cctype>
#include <cstring>

#include "decoded_pictures.h"
#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "read/still_reader.h"
#include "services/files.h"
#include "write/png_writer.h"

namespace flicpack {
namespace {

[[noreturn]] void NotHere(const std::string& what) {
  throw Failure(what + ": the app's core reads no such picture itself (the page decodes it)");
}

const DecodedImage& Decoded(std::span<const uint8_t> bytes, const std::string& name) {
  const DecodedImage* d = DecodedFor(bytes);
  if (!d || d->frames.empty()) NotHere(name);
  return *d;
}

// A decoded picture over the background, as the native readers hand pictures on.
std::vector<uint8_t> OverBackground(const DecodedFrame& f, uint32_t background) {
  std::vector<uint8_t> rgb(size_t(f.width) * f.height * 3);
  const uint32_t bg[3] = {(background >> 16) & 255, (background >> 8) & 255, background & 255};
  const uint8_t* src = f.rgba.data();
  uint8_t* dst = rgb.data();
  for (size_t i = 0, n = size_t(f.width) * f.height; i < n; ++i, src += 4, dst += 3) {
    const uint32_t a = src[3];
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + bg[c] * (255 - a) + 127) / 255);
  }
  return rgb;
}

void CheckSize(const DecodedFrame& f, const std::string& name, const ReadLimits& limits) {
  if (uint64_t(f.width) * f.height > limits.max_pixels)
    throw Failure(name + ": its picture of " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                  " pixels is " + limits.too_large);
}

// Every decoded picture, in order, as the animated readers hand them on.
uint32_t Deliver(const DecodedImage& d, const std::string& name, uint32_t background,
                 const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  uint32_t n = 0;
  for (const DecodedFrame& f : d.frames) {
    if (n >= limits.max_pictures) break;
    CheckSize(f, name, limits);
    std::vector<uint8_t> rgb = OverBackground(f, background);
    InputPicture p;
    p.width = f.width;
    p.height = f.height;
    p.rgb = rgb;
    p.delay_ms = f.delay_ms;
    p.frame = ++n;
    bool more = sink(p);
    if (progress) progress(double(n) / double(d.frames.size()));
    if (!more) break;
  }
  return n;
}

PngPicture Still(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                 const ReadLimits& limits) {
  const DecodedFrame& f = Decoded(bytes, name).frames.front();
  CheckSize(f, name, limits);
  PngPicture p;
  p.width = f.width;
  p.height = f.height;
  p.rgb = OverBackground(f, background);
  return p;
}

}  // namespace

bool LooksLikeGif(std::span<const uint8_t> b) {
  return b.size() >= 6 && std::memcmp(b.data(), "GIF", 3) == 0 &&
         (std::memcmp(b.data() + 3, "87a", 3) == 0 || std::memcmp(b.data() + 3, "89a", 3) == 0);
}

bool LooksLikePng(std::span<const uint8_t> b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), kSignature, 8) == 0;
}

bool LooksLikeJpeg(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  uint32_t header = uint32_t(b[14]) | uint32_t(b[15]) << 8 | uint32_t(b[16]) << 16 | uint32_t(b[17]) << 24;
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
}

uint32_t CountGifImages(std::span<const uint8_t> bytes) {
  const DecodedImage* d = DecodedFor(bytes);
  return d ? uint32_t(d->frames.size()) : 0;
}
std::vector<uint8_t> GifColourTable(std::span<const uint8_t>, const std::string& name) { NotHere(name); }
GifSummary ReadGif(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                   const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  const DecodedImage& d = Decoded(bytes, name);
  GifSummary g;
  g.pictures = Deliver(d, name, background, limits, sink, progress);
  g.plays = d.plays;
  return g;
}

PngPicture ReadPng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                   const ReadLimits& limits) {
  return Still(bytes, name, background, limits);
}
void DecodePngRgba(std::span<const uint8_t>, const std::string& name, const ReadLimits&, uint32_t&,
                   uint32_t&, std::vector<uint8_t>&) {
  NotHere(name);
}
Colours ReadPngPalette(std::span<const uint8_t>, const std::string& name, const ReadLimits&) {
  NotHere(name);
}
std::vector<std::string> PngFilesIn(const std::string& folder) { NotHere(folder); }
bool NaturalLess(const std::string& a, const std::string& b) { return a < b; }

PngPicture ReadStill(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                     const ReadLimits& limits, std::string*) {
  return Still(bytes, name, background, limits);
}

// An animated PNG is one the browser decoded more than one picture from.
bool ProbeApng(std::span<const uint8_t> png, ApngInfo* info) {
  const DecodedImage* d = DecodedFor(png);
  if (!LooksLikePng(png) || !d || d->frames.size() < 2) return false;
  if (info) *info = ApngInfo{uint32_t(d->frames.size()), d->plays};
  return true;
}
void ReadApng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
              const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  Deliver(Decoded(bytes, name), name, background, limits, sink, progress);
}

std::vector<uint8_t> EncodePng(const flicrun::Picture&) { NotHere("PNG"); }
void WritePng(const std::string& path, const flicrun::Picture&) { NotHere(path); }

}  // namespace flicpack
