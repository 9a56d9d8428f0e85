// FLI/FLC input as the format defines it, through the flic reader rather than the player:
// for files the player stops on, or shows otherwise than they are written. And the
// judgement of a file: does the player show it whole, and with the pictures it holds?
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "emulated/input_picture.h"
#include "emulated/render.h"
#include "emulated/screen_probe.h"
#include "emulated/analysis.h"

namespace flicpack {

struct AsWrittenResult {
  uint32_t pictures = 0;   // handed to the sink
  std::string warning;     // where damage stopped the reader, else ""
};

// `file` is a plain animation or a self-playing file. Pictures of depth 8 come with their
// indexes and the palette in 8-bit components; all come as RGB, at the file's own timing.
// Throws Failure naming the file when the reader does not take it (no flic, a depth or a
// size it does not read) or when it gives no picture at all.
AsWrittenResult ReadFlicAsWritten(std::span<const uint8_t> file, const std::string& name,
                                  const PictureSink& sink, const ReadProgress& progress = {});

// The pictures the file defines, played as the player plays a flic: the first pass every
// picture and then the first again (as the ring frame that closes the loop brings it back),
// each later pass from the second picture on, each picture held for its own delay. Where
// `screen` has a kind, they lie where the player draws a picture of the file's size on it,
// over colour 0 (black at the direct-colour depths); else they are the pictures alone, at
// the file's own size. 256-colour pictures are shown through the 6-bit DAC, as the
// player's are. The sink gets every picture in play order, its index and delay (`same`,
// when given, those that are the picture before: see RenderOptions::same). Throws
// Failure naming the file when the reader does not take it or gives no picture.
// `delay_ms`, when not negative, is every frame's time in place of the file's.
RenderResult PlayAsWritten(std::span<const uint8_t> file, const std::string& name, uint32_t passes,
                           const ScreenInfo& screen, const FrameSink& sink, int32_t delay_ms = -1,
                           const FrameSink& same = {});

// How the player and the format see one file.
struct FlicJudgement {
  bool readable = false;        // the reader takes the file and gives pictures
  std::string refusal;          // why it does not, when it does not
  uint16_t depth = 8;           // the format's depth (8, 15, 16, 24)
  uint16_t frame_count = 0;     // the header's
  uint16_t width = 0, height = 0;
  bool ring_frame = false;      // the reader found the file's ring frame
  uint32_t format_frames = 0;   // pictures the file holds by the format (no ring frame)
  std::string reader_warning;   // damage where the reader stopped
  bool player_whole = false;    // the player shows the whole first pass and ends normally
  uint32_t player_frames = 0;   // pictures the player shows of the file's frames
  std::string player_message;   // the first line the player wrote when it stopped
  uint32_t player_missing = 0;  // frames of the first pass the file lacks (old pictures shown)
  uint32_t player_shown = 0;    // frames the player shows of its first pass, whatever they are
  bool player_stops_at_ring = false;  // it stops on the ring frame, every frame before it shown
  uint32_t first_different = 0; // first frame (from 1) the player shows otherwise, or 0
                                // (messages say it from 0, as the player's do)
  uint32_t last_pixel_frames = 0;      // frames whose word deltas set a last pixel by word
  uint32_t byte_run_count_frames = 0;  // frames whose byte runs state a wrong count
  // Re-encoding from the reader shows more, or truer pictures than the file as it is.
  bool NeedsReencode() const {
    return readable && (!player_whole || first_different != 0 || player_frames != format_frames);
  }
  // One clause for a message: why the file as it is does not do, e.g. "the player stops
  // at frame 2 of 30 (...)"; "" when it does.
  std::string Why() const;
  // Why the player shows other pictures, in parentheses, when the reader knows: "" else.
  std::string Difference() const;
};

// Plays the first pass with the player core (attached to `player`, as make would attach
// it) beside the reader, picture by picture. Memory: a few pictures.
FlicJudgement JudgeFlic(std::span<const uint8_t> file, const std::string& name,
                        std::span<const uint8_t> player);
// The same, for a caller that has analysed the file already: `analysed` is Analyse(file).
// When it has played its pass too (PlayOnePass with `player`, as info does), that pass is
// the judgement's; a self-playing file's, played with its own player, is played again.
FlicJudgement JudgeFlic(std::span<const uint8_t> file, const std::string& name,
                        std::span<const uint8_t> player, Analysis analysed);

// Records in `a` (an Analysis after PlayOnePass) what the flic reader makes of the file
// beside the player's pass: what `info` says of the file as written.
void DescribeAsWritten(Analysis& a, std::span<const uint8_t> file, const std::string& name,
                       std::span<const uint8_t> player);

}  // namespace flicpack
