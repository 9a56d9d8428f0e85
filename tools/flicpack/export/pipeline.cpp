/*
 * Plays the input and feeds the frames of the chosen range to a writer, each cropped, keyed and
 * scaled on the way. The constructor fixes the render options and the transparent key; Run then
 * plays the animation once, or twice when a timed writer wants to survey the pictures first. Timed
 * pictures pass through a WriterThread and TimedFrames, untimed ones go straight to the writer.
 */
#include "export/pipeline.h"

#include "common/encoding.h"
#include "common/writer_thread.h"
#include "export/timing.h"
#include "services/cli.h"
#include "services/files.h"
#include "services/progress.h"

namespace flicpack {

using flicrun::Picture;

ExportPipeline::ExportPipeline(const ExportInput& input, ExportStages stages)
    : input_(input), stages_(stages), keys_(input.Args().transparent, input.Args().input) {
  const ExportArgs& e = input.Args();
  player_ = DefaultPlayerProgram();
  options_.player = player_;
  options_.passes = e.passes;
  options_.no_cache = e.no_cache;
  if (stages_.timed) {
    options_.want_delays = true;
    options_.delay_ms = ExportDelay(e.speed, input.Played(), e.input);
  } else {
    // Frames without time: the speed only reaches the player.
    options_.delay_ms = e.speed.ms;
  }
  // Prepare gets the options as filled in so far, and Indices is asked after it.
  keys_.Prepare(input.Animation(), options_, stages_.crop);
  options_.indices = keys_.Indices();
}

// The key is applied before scaling, while pixels still match the screen's, which is why it is
// given the screen's width and the crop.
Picture ExportPipeline::Shown(const Picture& screen) const {
  Picture part = Crop(screen, stages_.crop);
  keys_.Apply(part, screen.width, stages_.crop);
  return stages_.scale > 1 ? Scale(part, stages_.scale) : part;
}

// Throws on each path. For a range starting past the end, a player that showed 3 frames is
// reported as "3 frames (0 to 2)".
void ExportPipeline::RefuseNoFrames(const RenderResult& r) const {
  const ExportArgs& e = input_.Args();
  if (stages_.range.first == 0) throw Failure(e.input + ": the player showed no frame");
  if (!stages_.refusal_counts_frames)
    throw Failure(e.input + ": --frames " + e.frames + ": the player shows fewer frames");
  throw Failure(e.input + ": --frames " + e.frames + ": the player shows " +
                (r.frames == 1 ? std::string("1 frame (frame 0)")
                               : std::to_string(r.frames) + " frames (0 to " + std::to_string(r.frames - 1) + ")") +
                (e.passes == 1 ? "" : " in " + std::to_string(e.passes) + " passes"));
}

int ExportPipeline::Run(PictureWriter& writer) {
  const ExportArgs& e = input_.Args();
  const ExportedAnimation& animation = input_.Animation();
  const FrameRange range = stages_.range;
  const bool timed = writer.Frames() == PictureWriter::Takes::kTimed;
  const FrameTiming timing = writer.Timing();
  // A survey plays everything twice, so the progress total doubles: with 10 frames, the second
  // pass starts its count at 11.
  const uint64_t total = FramesInPasses(input_.Played().frame_count, e.passes);
  const bool survey = timed && writer.WantsSurvey();
  Progress progress(stages_.label, total * (survey ? 2 : 1));
  RenderOptions play = options_;

  // Each frame in the range, with its picture unless it shows the picture before: where
  // `same` and a frame of the range came before it.
  uint32_t selected = 0;
  // Both callbacks lead to `frame`, which drops what lies outside the range. If the range starts
  // at frame 5 and that repeats frame 4, it is still taken whole, since the writer has no earlier
  // picture to repeat.
  auto pass = [&](uint64_t done, auto take) {
    auto frame = [&, done](const Picture& screen, uint32_t index, uint32_t delay, bool same) {
      progress.Update(done + index + 1);
      if (!range.Holds(index)) return;
      take(screen, same && selected > 0, delay);
      ++selected;
    };
    play.same = [&](const Picture& screen, uint32_t index, uint32_t delay) { frame(screen, index, delay, true); };
    return animation.Render(play, [&](const Picture& screen, uint32_t index, uint32_t delay) {
      frame(screen, index, delay, false);
    });
  };

  if (survey) {
    TimedFrames surveyed(timing, [&](const Picture& p, uint64_t ms) { writer.Survey(p, ms); });
    RenderResult r = pass(0, [&](const Picture& screen, bool again, uint32_t delay) {
      if (again)
        surveyed.Again(delay);
      else
        surveyed.Add(Shown(screen), delay);
    });
    surveyed.Finish();
    if (selected == 0) {
      // A player that stopped before its first frame is reported with its own reason and status,
      // not as a bad range.
      if (r.stopped && r.frames == 0) return animation.ReportStop(r);
      RefuseNoFrames(r);
    }
    // Without this reset, a first frame marked as a repeat would reach the writer in the second
    // pass with no picture before it.
    selected = 0;
  }

  RenderResult r;
  bool last_was_first = false;
  if (timed) {
    // Declared before the thread, whose callbacks use it, so that it is destroyed after the thread
    // if rendering throws.
    TimedFrames frames(timing, [&](const Picture& p, uint64_t ms) { writer.Add(p, ms); });
    // The writer works on a thread of its own while the player renders the next pictures.
    WriterThread thread([&](const Picture& p, uint32_t ms) { frames.Add(p, ms); }, ThreadsToUse(e) > 1,
                        [&](uint32_t ms) { frames.Again(ms); });
    r = pass(survey ? total : 0, [&](const Picture& screen, bool again, uint32_t delay) {
      if (again)
        thread.Again(delay);
      else
        thread.Add(Shown(screen), delay);
    });
    // The thread feeds `frames`, so it has to finish first; the writer's own Finish comes last.
    thread.Finish();
    progress.Done();
    if (selected == 0) {
      if (r.stopped && r.frames == 0) return animation.ReportStop(r);
      RefuseNoFrames(r);
    }
    frames.Finish();
    last_was_first = frames.LastWasFirst();
  } else {
    r = pass(0, [&](const Picture& screen, bool again, uint32_t) {
      if (again)
        writer.Again();
      else
        writer.Add(Shown(screen), 0);
    });
    progress.Done();
  }
  writer.Finish();

  // Left unsaid for a chosen range or a stopped player, where the last frame written need not be
  // the animation's last.
  if (timed && timing.loops_back && selected > 1 && !last_was_first && e.frames.empty() && !r.stopped)
    Warn(std::string("the last frame does not bring back the first picture, so each loop of the ") +
         writer.Name() + " shows the first picture where the player goes on with the second");
  for (const std::string& note : writer.Notes()) Warn(note);
  return animation.ReportStop(r);
}

}  // namespace flicpack
