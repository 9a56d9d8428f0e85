// The C API's encoder: frames (indexed with their palette, or RGB) and their durations
// into a flic, with `flicpack encode`'s choices.
#include "flicrun/flic.h"

#include <memory>
#include <span>

#include "api/barrier.h"
#include "api/handles.h"

using namespace flicrun::api;

extern "C" {

void flicrun_encode_options_init(flicrun_encode_options* options) {
  if (!options) return;
  *options = flicrun_encode_options{};
  // flicrun_encoder_new compares this size exactly, so a struct that skipped this function or was
  // built with another layout is refused before its other fields are read.
  options->struct_size = sizeof *options;
  options->pixels = FLICRUN_PIXELS_RGB;
  options->depth = 8;
}

flicrun_status flicrun_encoder_new(const flicrun_encode_options* options, flicrun_encoder** out) {
  FLICRUN_REQUIRE(out, "flicrun_encoder_new: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(options, "flicrun_encoder_new: options is NULL");
  FLICRUN_REQUIRE(options->struct_size == sizeof *options,
                  "flicrun_encode_options: struct_size is not sizeof(flicrun_encode_options) (call flicrun_encode_options_init)");
  FLICRUN_REQUIRE(options->pixels == FLICRUN_PIXELS_INDEXED || options->pixels == FLICRUN_PIXELS_RGB,
                  "flicrun_encode_options: pixels is neither FLICRUN_PIXELS_INDEXED nor FLICRUN_PIXELS_RGB");
  // The largest value allowed is 0xFFFFFF, three bytes of colour; 0x1000000 is refused.
  FLICRUN_REQUIRE(options->background <= 0xFFFFFF, "flicrun_encode_options: background is not 0xRRGGBB");
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    flicpack::PictureEncodeOptions o;
    o.width = options->width;
    o.height = options->height;
    o.indexed = options->pixels == FLICRUN_PIXELS_INDEXED;
    o.depth = options->depth;
    o.fli = options->fli != 0;
    o.background = options->background;
    o.keep_size = options->keep_size != 0;
    o.force = options->force != 0;
    o.delay_ms = options->delay_ms;
    // The handle stays in a unique_ptr until all is set up. If emplace throws, it is deleted,
    // Guard returns the status and the caller's pointer stays null.
    auto encoder = std::make_unique<flicrun_encoder>();
    encoder->encoder.emplace(o);
    encoder->pixels = options->pixels;
    *out = encoder.release();
    return FLICRUN_OK;
  });
}

flicrun_status flicrun_encoder_add(flicrun_encoder* encoder, const uint8_t* pixels, size_t size,
                                   const uint8_t* palette, uint32_t duration_ms) {
  FLICRUN_REQUIRE(encoder && pixels, "flicrun_encoder_add: encoder or pixels is NULL");
  FLICRUN_REQUIRE(!encoder->finished, "flicrun_encoder_add: the encoder has finished");
  FLICRUN_REQUIRE(encoder->pixels == FLICRUN_PIXELS_RGB || palette,
                  "flicrun_encoder_add: indexed pixels need their palette");
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    std::span<const uint8_t> colours;
    // The palette's length is not a parameter: 768 bytes, 256 colours of 3, are taken from the
    // pointer, so the caller must supply that many. For RGB the span stays empty and any palette
    // given is ignored.
    if (encoder->pixels == FLICRUN_PIXELS_INDEXED) colours = std::span<const uint8_t>(palette, 768);
    encoder->encoder->Add(std::span<const uint8_t>(pixels, size), colours, duration_ms);
    return FLICRUN_OK;
  });
}

flicrun_status flicrun_encoder_finish(flicrun_encoder* encoder, uint8_t** data, size_t* size) {
  FLICRUN_REQUIRE(encoder && data && size, "flicrun_encoder_finish: encoder, data or size is NULL");
  *data = nullptr;
  *size = 0;
  FLICRUN_REQUIRE(!encoder->finished, "flicrun_encoder_finish: the encoder has finished");
  // Set before the work starts, so a finish that fails cannot be repeated, nor can frames be added
  // after it; the handle can then only be queried and closed.
  encoder->finished = true;
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    std::vector<uint8_t> flic = encoder->encoder->Finish();
    // Summary and warnings are stored in the handle before the output is copied. If CopyOut runs
    // out of memory they remain readable, while data and size keep the null and 0 set above.
    encoder->summary = encoder->encoder->Summary();
    encoder->warnings = encoder->encoder->Warnings();
    *data = CopyOut(flic);
    *size = flic.size();
    return FLICRUN_OK;
  });
}

// The text belongs to the handle and ends with flicrun_encoder_close. Until finish has stored a
// summary it is empty, and a null handle gives an empty string too.
const char* flicrun_encoder_summary(flicrun_encoder* encoder) { return encoder ? encoder->summary.c_str() : ""; }

size_t flicrun_encoder_warning_count(flicrun_encoder* encoder) { return encoder ? encoder->warnings.size() : 0; }

// An index past the end gives null, so a caller can also loop until null.
const char* flicrun_encoder_warning(flicrun_encoder* encoder, size_t index) {
  return encoder && index < encoder->warnings.size() ? encoder->warnings[index].c_str() : nullptr;
}

void flicrun_encoder_close(flicrun_encoder* encoder) { delete encoder; }

}  // extern "C"
