/*
 * Steps through a flic with the format's reader, to hand its pictures on, to play them in the
 * player's order, or to hold them against what the player shows. The reader only moves forward:
 * Rgb, Changed and DelayMs speak of the picture the last Next gave, so they are read before the
 * next step, while its totals are read after the last one. A file the reader refuses is a Failure
 * when its pictures were asked for, but a `refusal` text in a judgement. From the judgement's
 * figures, Why and Difference make the words for the user.
 */
#include "emulated/flic_as_written.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "flic/reader.h"
#include "emulated/flic_input.h"
#include "emulated/advice.h"
#include "emulated/analysis.h"
#include "flic/error.h"
#include "flic/container.h"
#include "flic/format.h"

namespace flicpack {

namespace {

namespace enc = flicrun::encode;

using flicrun::flic::Widen6;

// The result is a view into `file`, not a copy, so the caller's bytes must outlive it.
std::span<const uint8_t> AnimationPart(std::span<const uint8_t> file) {
  Located at = LocateAnimation(file);
  return file.subspan(at.offset, at.size);
}

// The reader's current picture handed over as an input picture.
InputPicture PictureOf(enc::FlicReader& reader, std::vector<uint8_t>& palette) {
  const enc::FlicLayout& l = reader.Layout();
  InputPicture p;
  p.width = l.width;
  p.height = l.height;
  p.rgb = reader.Rgb();
  if (l.depth == 8) {
    p.indices = reader.Pixels();
    palette.assign(reader.Colours().begin(), reader.Colours().end());
    p.palette = palette;
  }
  p.delay_ms = reader.DelayMs();
  p.frame = reader.Frame();
  // A frame that changed nothing: the picture before, with nothing to look at again.
  if (p.frame > 1 && !reader.Changed()) p.partial = true;
  return p;
}

std::string Plural(uint32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

AsWrittenResult ReadFlicAsWritten(std::span<const uint8_t> file, const std::string& name,
                                  const PictureSink& sink, const ReadProgress& progress) {
  std::optional<enc::FlicReader> reader;
  try {
    reader.emplace(AnimationPart(file));
  } catch (const enc::FlicReadError& e) {
    throw Failure(name + ": " + e.what());
  }
  AsWrittenResult result;
  std::vector<uint8_t> palette;
  // At least 1, so that the division below is sound. The file may hold more pictures than
  // expected: 3 where 2 were expected would give 1.5, which the progress call caps at 1.
  const double expected = std::max<uint32_t>(reader->Layout().expected_pictures, 1);
  while (reader->Next()) {
    ++result.pictures;
    if (progress) progress(std::min(1.0, result.pictures / expected));
    // When the sink ends the reading, the warning stays empty, as the rest of the file was not
    // looked at.
    if (!sink(PictureOf(*reader, palette))) return result;
  }
  result.warning = reader->Warning();
  if (result.pictures == 0)
    throw Failure(name + ": it holds no picture" +
                  (result.warning.empty() ? std::string() : " (" + result.warning + ")"));
  return result;
}

// Frame numbers run on over the passes. Pictures A B C in two passes give A B C A, then B C A:
// seven calls, numbered 0 to 6. With `passes` 0 the sink gets nothing, and a file without pictures
// raises no Failure.
RenderResult PlayAsWritten(std::span<const uint8_t> file, const std::string& name, uint32_t passes,
                           const ScreenInfo& screen, const FrameSink& sink, int32_t delay_ms,
                           const FrameSink& same) {
  // Going back to the start takes a new reader, so this runs once for each pass.
  auto open = [&] {
    try {
      return std::make_unique<enc::FlicReader>(AnimationPart(file));
    } catch (const enc::FlicReadError& e) {
      throw Failure(name + ": " + e.what());
    }
  };
  std::unique_ptr<enc::FlicReader> reader = open();
  const enc::FlicLayout layout = reader->Layout();
  const bool on_screen = screen.kind != ScreenKind::kNone && !screen.ends_play;
  flicrun::Picture shown;
  shown.width = on_screen ? screen.width : layout.width;
  shown.height = on_screen ? screen.height : layout.height;
  // The part of the picture the screen holds, and where it lies there.
  const uint32_t x0 = on_screen ? screen.crop_x : 0, y0 = on_screen ? screen.crop_y : 0;
  // The copy in `compose` starts at the picture's top left corner, so a crop smaller than the
  // picture drops columns at the right and rows at the bottom. The crop must not be larger than
  // the picture.
  const uint32_t w = on_screen ? screen.crop_width : layout.width;
  const uint32_t h = on_screen ? screen.crop_height : layout.height;

  // The screen after the reader's current picture.
  auto compose = [&] {
    std::span<const uint8_t> rgb = reader->Rgb();
    // Worked out anew for each composed picture, so the border follows a palette that changes
    // colour 0.
    std::array<uint8_t, 3> around{0, 0, 0};
    if (layout.depth == 8)
      for (int c = 0; c < 3; ++c) around[c] = Widen6(reader->Colours()[c] >> 2);
    shown.rgb.resize(size_t(shown.width) * shown.height * 3);
    if (on_screen)
      for (size_t i = 0; i < shown.rgb.size(); i += 3) std::copy(around.begin(), around.end(), shown.rgb.begin() + ptrdiff_t(i));
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* from = rgb.data() + size_t(y) * layout.width * 3;
      // On a screen 320 wide with the picture at x0 = 10, y0 = 20, row 0 starts at byte (20 * 320
      // + 10) * 3 = 19230.
      uint8_t* to = shown.rgb.data() + (size_t(y0 + y) * shown.width + x0) * 3;
      if (layout.depth == 8)
        for (uint32_t k = 0; k < w * 3; ++k) to[k] = Widen6(from[k] >> 2);
      else
        std::copy_n(from, size_t(w) * 3, to);
    }
  };

  RenderResult result;
  // Kept for the ring frame of every pass, since `shown` is overwritten by each later picture.
  flicrun::Picture first;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    if (pass > 0) {
      // Every later pass begins with the second picture, as the player's do.
      reader = open();
      // Passes over the first picture, which the ring frame before has just shown. If the file
      // holds only one, the loop below finds nothing and the pass is the ring frame alone.
      reader->Next();
    }
    // The picture handed over last is `shown`: a frame that changed nothing is it again.
    bool shown_last = false;
    while (reader->Next()) {
      const uint32_t delay = delay_ms >= 0 ? uint32_t(delay_ms) : reader->DelayMs();
      // The flag starts false in each pass because the sink last got `first`, while `shown` still
      // holds the last picture composed. Without that, an unchanged second picture would repeat
      // the wrong one.
      if (shown_last && !reader->Changed()) {
        (same ? same : sink)(shown, result.frames++, delay);
        continue;
      }
      compose();
      if (pass == 0 && result.frames == 0) first = shown;
      sink(shown, result.frames++, delay);
      shown_last = true;
    }
    if (pass == 0 && result.frames == 0)
      throw Failure(name + ": it holds no picture" +
                    (reader->Warning().empty() ? std::string() : " (" + reader->Warning() + ")"));
    // The ring frame brings back the first picture.
    sink(first, result.frames++, delay_ms >= 0 ? uint32_t(delay_ms) : layout.delay_ms);
  }
  return result;
}

// The order of the tests matters: a pass that is not whole is explained first, then a wrong
// picture, and only then a wrong count. An unreadable file also gives "", because NeedsReencode is
// false for it; `refusal` has the reason there.
std::string FlicJudgement::Why() const {
  if (!NeedsReencode()) return "";
  const std::string quoted = player_message.empty() ? "" : " (\"" + player_message + "\")";
  if (!player_whole) {
    if (player_frames == 0)
      return (format_frames == 1 ? std::string("the player does not show the one frame it holds")
                                 : "the player shows none of the " + Plural(format_frames, "frame") + " it holds") +
             quoted;
    // It does not stop: it shows old pictures where the file ends before its first pass.
    if (player_message.empty() && player_missing > 0)
      return "the file is cut short: the player shows old pictures for " + Plural(player_missing, "frame") +
             // A header that counts no frames plays its frame 1 only in the later passes.
             (frame_count == 0 ? " of its passes" : " of its first pass");
    // Needs every picture the file holds to have been shown, so that only the ring frame is left
    // to blame.
    if (player_stops_at_ring && player_frames >= format_frames)
      return std::string("the player stops at the ring frame after its ") + Plural(format_frames, "frame") +
             (ring_frame ? ", which it cannot read" : ": the file has none") + quoted;
    // With 12 shown of 30 this reads "the player stops after 12 frames of the 30 frames it holds".
    if (player_shown < format_frames)
      return "the player stops after " + Plural(player_shown, "frame") + " of the " +
             Plural(format_frames, "frame") + " it holds" + quoted;
    // It stops further on than the pictures the reader could take: those it shows past
    // them are made of what the file lacks.
    return "the player stops after " + Plural(player_shown, "frame") + quoted + ", of which the file holds " +
           std::to_string(format_frames);
  }
  // The field counts from 1 and keeps 0 for "none", so a value of 3 is told as frame 2.
  if (first_different != 0) {
    const std::string detail = Difference();
    return "the player shows frame " + std::to_string(first_different - 1) +
           " otherwise than the file defines it" + (detail.empty() ? "" : " " + detail);
  }
  // The pass is whole and no picture differs, so the counts must: that is the last thing
  // NeedsReencode tests.
  return "the player shows " + Plural(player_frames, "frame") + " of the " + Plural(format_frames, "frame") +
         " it holds (its header counts " + std::to_string(frame_count) + ")";
}

// When a file has both causes, only the word deltas are named.
std::string FlicJudgement::Difference() const {
  if (last_pixel_frames > 0)
    return "(its word deltas set a line's last pixel with a line word the player passes over)";
  if (byte_run_count_frames > 0)
    return "(the player trusts its byte runs' packet counts, which do not fill the lines)";
  return "";
}

FlicJudgement JudgeFlic(std::span<const uint8_t> file, const std::string& name,
                        std::span<const uint8_t> player) {
  return JudgeFlic(file, name, player, Analyse(file));
}

// Judges in two rounds: the figures of the player's first pass come from the analysis, then the
// player runs again through ReadFlic with `compare` as its sink. `a` must be the analysis of this
// same `file`, as its offset and size cut out the animation. It is taken by value, so a pass
// played here leaves the caller's copy alone.
FlicJudgement JudgeFlic(std::span<const uint8_t> file, const std::string& name,
                        std::span<const uint8_t> player, Analysis a) {
  const std::span<const uint8_t> animation = file.subspan(a.animation_offset, a.animation_size);
  FlicJudgement j;
  std::optional<enc::FlicReader> reader;
  try {
    reader.emplace(animation);
  } catch (const enc::FlicReadError& e) {
    // Only the refusal is filled in; `readable` stays false, so no re-encoding is asked for.
    j.refusal = e.what();
    return j;
  }
  j.depth = reader->Layout().depth;
  j.frame_count = reader->Layout().frame_count;
  j.width = reader->Layout().width;
  j.height = reader->Layout().height;

  // The whole first pass as the player plays it, ring frame included, attached to `player`.
  if (!a.played || a.self_playing) PlayOnePass(a, animation, player);
  j.player_whole = PlaysWhole(a);
  j.player_message = a.stop_message.substr(0, a.stop_message.find('\n'));
  j.player_missing = a.missing_frames;
  j.player_shown = a.pass_frames;
  // A header that counts 0 frames is taken as 1. With 30 counted, a message after 30 frames means
  // that the stop came at the ring frame; after 29 it came at a frame of the file.
  j.player_stops_at_ring = !a.stop_message.empty() && a.pass_frames == std::max<uint16_t>(a.frame_count, 1);

  // Picture by picture beside the reader, colours compared as the 6-bit DAC shows them.
  bool reader_more = true;
  std::vector<uint8_t> shown;
  // Takes one step of the reader for each picture of the player, which keeps the two in pace. Once
  // the reader is at its end it is not asked again, and returning false ends the play.
  auto compare = [&](const InputPicture& p) {
    if (reader_more) reader_more = reader->Next();
    if (!reader_more) return false;
    ++j.player_frames;
    // Neither changed the picture both showed alike: they still do.
    if (j.first_different == 0 && j.player_frames > 1 && Unchanged(p) && !reader->Changed()) return true;
    // Only the first difference is recorded; pictures after it are just counted.
    if (j.first_different == 0) {
      auto rgb = reader->Rgb();
      // The sizes are compared before the bytes, because 640 x 100 and 320 x 200 both make 192000
      // bytes of RGB.
      bool same = p.width == reader->Layout().width && p.height == reader->Layout().height;
      if (same && j.depth == 8) {
        shown.resize(rgb.size());
        // The reader gives 8 bits a component where the player's picture comes from 6. Components
        // 0x41 and 0x43 both become 16 here, so they count as the same.
        std::transform(rgb.begin(), rgb.end(), shown.begin(), [](uint8_t v) { return Widen6(v >> 2); });
        same = std::equal(shown.begin(), shown.end(), p.rgb.begin(), p.rgb.end());
      } else if (same) {
        same = std::equal(rgb.begin(), rgb.end(), p.rgb.begin(), p.rgb.end());
      }
      if (!same) j.first_different = j.player_frames;
    }
    return true;
  };
  try {
    FlicPlayback played = ReadFlic(a, file, name, player, compare);
    (void)played;
  } catch (const Failure&) {
    // The player shows no picture of it: every picture is the reader's.
  }
  // A pass that stopped is credited with no more pictures than it showed: 13 compared with
  // pass_frames at 12 leaves 12.
  if (!j.player_whole) j.player_frames = std::min<uint32_t>(j.player_frames, a.pass_frames);
  // Reads on to the end of the file where the player ended sooner, so that the totals below cover
  // all its pictures and not just the compared ones.
  while (reader_more && reader->Next()) {
  }
  j.format_frames = reader->Frames();
  j.ring_frame = reader->RingFrameSeen();
  j.reader_warning = reader->Warning();
  j.last_pixel_frames = reader->LastPixelFrames();
  j.byte_run_count_frames = reader->ByteRunCountFrames();
  j.readable = j.format_frames > 0;
  // The reader's own words on the damage are preferred to the general text.
  if (!j.readable) j.refusal = j.reader_warning.empty() ? "it holds no picture" : j.reader_warning;
  return j;
}

// What the flic reader makes of the file, beside the player's pass.
void DescribeAsWritten(Analysis& a, std::span<const uint8_t> file, const std::string& name,
                       std::span<const uint8_t> player) {
  // JudgeFlic works on a copy of `a`, so the figures of the pass stay as they were and only the
  // reader's findings are added.
  FlicJudgement j = JudgeFlic(file, name, player, a);
  Analysis::AsWritten w;
  w.read = j.readable;
  w.refusal = j.refusal;
  w.frames = j.format_frames;
  w.shown = j.player_frames;
  w.first_different = j.first_different;
  w.damage = j.reader_warning;
  w.reencode = j.NeedsReencode();
  SetAsWritten(a, w, j.Why(), j.Difference());
}

}  // namespace flicpack
