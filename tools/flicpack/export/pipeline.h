// The one pipeline of every export (frames, gif, export): the input opened once
// (export/input.h), what of the screen and of play is kept (the picture's rectangle,
// transparency, enlargement, a range of frames), the survey pass for a writer that wants
// one, the pass that feeds the writer (through the timing plan, export/timing.h, for a
// timed one), and the report.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/command_support.h"
#include "common/transparency.h"
#include "export/input.h"
#include "write/picture_writer.h"

namespace flicpack {

// What an export keeps, as its command chose it.
struct ExportStages {
  const char* label = "export";  // the progress bar's
  Rect crop;                     // the part of the screen kept; empty for all of it
  uint16_t scale = 1;            // enlargement here, nearest neighbour (the GIF's)
  FrameRange range;              // the frames kept, in play order
  bool timed = true;             // the player's times are measured (the writer is kTimed)
  // Where --frames starts past the frames shown, the refusal counts them (the GIF's words).
  bool refusal_counts_frames = false;
};

class ExportPipeline {
 public:
  // Prepares play: the frame time (with a warning for a header speed of 0) and the
  // transparent colour (a pass for a palette index, the first frame for auto).
  ExportPipeline(const ExportInput& input, ExportStages stages);
  ExportPipeline(const ExportPipeline&) = delete;
  ExportPipeline& operator=(const ExportPipeline&) = delete;

  // The colour the writer makes transparent, if any.
  std::optional<uint32_t> TransparentKey() const { return keys_.Key(); }

  // Plays the animation into `writer` and finishes it; the exit status (ReportStop's).
  int Run(PictureWriter& writer);

 private:
  flicrun::Picture Shown(const flicrun::Picture& screen) const;
  [[noreturn]] void RefuseNoFrames(const RenderResult& r) const;

  const ExportInput& input_;
  ExportStages stages_;
  Transparency keys_;
  std::vector<uint8_t> player_;
  RenderOptions options_;
};

}  // namespace flicpack
