// What flicpack reads and writes through libpng, giflib, libjpeg and libimagequant, in the
// app's core, which has none of them: the page decodes pictures with the browser's own
// decoders and hands flicpack a flic. The tests for the kinds of file are the native ones,
// byte for byte, so that the app and the tool name a file's kind alike; everything that
// would need a library says that the page does it otherwise.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "read/still_reader.h"
#include "services/files.h"
#include "write/png_writer.h"
#include "write/quantize.h"

namespace flicpack {
namespace {

[[noreturn]] void NotHere(const std::string& what) {
  throw Failure(what + ": the app's core reads no such picture itself (the page decodes it)");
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

uint32_t CountGifImages(std::span<const uint8_t>) { return 0; }
std::vector<uint8_t> GifColourTable(std::span<const uint8_t>, const std::string& name) { NotHere(name); }
GifSummary ReadGif(std::span<const uint8_t>, const std::string& name, uint32_t, const ReadLimits&,
                   const PictureSink&, const ReadProgress&) {
  NotHere(name);
}

PngPicture ReadPng(std::span<const uint8_t>, const std::string& name, uint32_t, const ReadLimits&) {
  NotHere(name);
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

PngPicture ReadStill(std::span<const uint8_t>, const std::string& name, uint32_t, const ReadLimits&,
                     std::string*) {
  NotHere(name);
}

bool ProbeApng(std::span<const uint8_t>, ApngInfo*) { return false; }
void ReadApng(std::span<const uint8_t>, const std::string& name, uint32_t, const ReadLimits&,
              const PictureSink&, const ReadProgress&) {
  NotHere(name);
}

std::vector<uint8_t> EncodePng(const flicrun::Picture&) { NotHere("PNG"); }
void WritePng(const std::string& path, const flicrun::Picture&) { NotHere(path); }

// Without libimagequant: a picture of more than 256 colours has no palette here.
struct Quantizer::Impl {};
Quantizer::Quantizer(int, int) {}
Quantizer::~Quantizer() = default;
void Quantizer::Add(std::span<const uint8_t>, uint16_t, uint16_t) {
  throw Failure("more than 256 colours: the app has no quantizer (libimagequant is not built for the web)");
}
void Quantizer::Fix(const Colours&) {}
const Colours& Quantizer::Palette() {
  throw Failure("more than 256 colours: the app has no quantizer (libimagequant is not built for the web)");
}
void Quantizer::Map(std::span<const uint8_t>, uint16_t, uint16_t, bool, std::vector<uint8_t>&) {
  throw Failure("more than 256 colours: the app has no quantizer (libimagequant is not built for the web)");
}
void QuantizePicture(std::span<const uint8_t>, uint16_t, uint16_t, bool, std::vector<uint8_t>&, Colours&) {
  throw Failure("more than 256 colours: the app has no quantizer (libimagequant is not built for the web)");
}

}  // namespace flicpack
