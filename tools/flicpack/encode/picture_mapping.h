// The second pass: each picture mapped onto the colour plan (or taken in direct colour)
// and encoded, each held for as many frames as the timing plan says. Where a picture
// changed only a rectangle of the one before, only that is mapped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encode/colour_plan.h"
#include "encode/picture_stream.h"
#include "flic/encoder.h"
#include "flic/timing_plan.h"

namespace flicpack {

class PictureMapper {
 public:
  // `per_frame`: the GIF's colour tables as palette changes (plan.per_frame_candidate).
  PictureMapper(ColourPlanner& colours, const ColourPlan& plan, bool dither, bool per_frame);

  // Picture `index` (from 0) into `picture` (its indices at depth 8; untouched in direct
  // colour) and `palette`, which hold the picture before; `changed` is where they may
  // differ from it, for the encoder to compare only there.
  void Map(const Picture& p, size_t index, std::vector<uint8_t>& picture, flicrun::encode::Palette& palette,
           flicrun::encode::PictureArea& changed);

  // The quantized palette's entries that pictures were mapped to.
  const std::array<bool, 256>& Mapped() const { return mapped_; }

 private:
  ColourPlanner& colours_;
  const ColourPlan& plan_;
  const bool dither_, per_frame_;
  std::array<bool, 256> mapped_{};
};

struct EncodedPictures {
  std::vector<uint8_t> flic;
  uint32_t frames = 0;  // the ring frame not counted
  std::array<bool, 256> mapped{};
};

// Every picture of `stream` through a PictureMapper into one flic of `settings`, picture i
// held timing.holds[i] frames (one without a wait where timing.no_wait[i]). `progress` gets where the pass stands, 0 to 1. Fails naming the
// picture the encoder refuses, or the input that reads differently than in the first pass.
EncodedPictures EncodePictures(PictureStream& stream, ColourPlanner& colours, const ColourPlan& plan,
                               const flicrun::encode::EncodeSettings& settings, const flicrun::encode::TimingPlan& timing,
                               bool dither, bool per_frame, const std::string& first_name,
                               const std::function<void(double)>& progress);

}  // namespace flicpack
