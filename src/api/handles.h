// What the C API's handles hold: an opened animation (its bytes, the player it is played
// with, its analysis and, once asked for, its description), a frame reader of one of its two
// views, and an encoder. Internal to libflicrun; the header gives them as opaque types.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/shown_frames.h"
#include "emulated/flic_as_written.h"
#include "emulated/inspect.h"
#include "emulated/picture_encoder.h"
#include "flic/reader.h"
#include "flicrun/flic.h"

struct flicrun_flic {
  // What the player plays: a plain animation or a self-playing file (a page's animation).
  std::shared_ptr<const std::vector<uint8_t>> file;
  std::string name;
  std::vector<uint8_t> player;
  flicrun_limits limits{};
  bool page = false;
  flicpack::Analysis analysis;
  bool described = false;
  std::string json;
  std::optional<uint32_t> counts[2];

  void Describe() {
    if (described) return;
    flicpack::PlayOnePass(analysis, *file, player);
    flicpack::DescribeAsWritten(analysis, *file, name, player);
    json = flicpack::FormatJson(analysis, name, false);
    described = true;
  }
  std::span<const uint8_t> Animation() const {
    return std::span<const uint8_t>(*file).subspan(analysis.animation_offset, analysis.animation_size);
  }
};

struct flicrun_reader {
  flicrun_view view = FLICRUN_VIEW_SHOWN;
  bool want_rgb = true;
  std::shared_ptr<const std::vector<uint8_t>> file;  // the written view reads these bytes
  std::unique_ptr<flicrun::api::ShownFrames> shown;
  flicrun::api::ShownFrame* current = nullptr;  // the shown frame handed out last
  flicrun::api::HeldPixels rgb;                 // the written frame's, in RGB
  std::optional<flicrun::encode::FlicReader> written;
  std::vector<uint8_t> last_palette;
  uint32_t index = 0;
  bool ended = false;
  std::string warning;
};

struct flicrun_encoder {
  std::optional<flicpack::PictureEncoder> encoder;
  flicrun_pixels pixels = FLICRUN_PIXELS_RGB;
  bool finished = false;
  std::string summary;
  std::vector<std::string> warnings;
};
