#include "common/encoding.h"

#include <algorithm>
#include <chrono>

#include "emulated/picture_encoder.h"
#include "emulated/picture_timing.h"
#include "encode/colour_plan.h"
#include "encode/picture_mapping.h"
#include "encode/picture_stream.h"
#include "encode/screen_fit.h"
#include "flic/encoder.h"
#include "services/cli.h"
#include "services/progress.h"

namespace flicpack {
namespace {

namespace enc = flicrun::encode;

// The bar appears only once the work has taken about a second.
class ProgressGate {
 public:
  ProgressGate() : bar_("encode", 100), start_(std::chrono::steady_clock::now()) {}
  void At(double fraction) {
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    shown_ = true;
    bar_.Update(uint64_t(std::clamp(fraction, 0.0, 1.0) * 100));
  }
  void Done() { bar_.Done(); }

 private:
  Progress bar_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// The pictures of every input through the colour plan and the timing plan into one flic:
// a first pass plans (the delays, the size, the colours), a second maps and encodes, and a
// third tries a GIF's colour tables as palette changes where that may come out smaller.
std::vector<uint8_t> Encode(std::vector<Input>& inputs, const EncodeOptions& options, EncodeSummary& summary) {
  std::vector<uint8_t> player = options.player;
  const bool has_flic =
      std::any_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Input::Kind::kFlic; });
  if (player.empty() && has_flic) player = DefaultPlayerProgram();
  RefuseTooManyPictures(inputs);
  const uint16_t depth = ChooseDepth(inputs, options);

  ProgressGate progress;
  double passes = 2.0;
  PictureStream stream(inputs, options, player);
  stream.CentreOnVga(depth == 8 && !options.keep_size);
  // Black needs no padding: the player shows black around the picture already.
  if (depth != 8 && !options.keep_size && options.background != 0) stream.PadToScreen(depth);
  const std::string& first_name = inputs.front().path;
  ColourPlanner colours(inputs, options, depth);

  // First pass: the delays, the size and the colours.
  std::vector<uint32_t> delays;
  stream.Each(
      [&](const Picture& p) {
        if (delays.size() >= 65535)
          throw Failure(p.Where() + ": more than 65535 pictures, more than a flic holds");
        colours.Add(p, delays.size(), stream.PictureWidth());
        delays.push_back(p.delay_ms);
        return true;
      },
      [&](double f) { progress.At(f / passes); }, true);
  if (const size_t earlier = colours.Earlier()) {
    // The colours overflowed one palette part-way: the pictures before go into it too.
    size_t n = 0;
    stream.Each(
        [&](const Picture& p) {
          if (n >= earlier) return false;
          colours.AddEarlier(p, n++);
          return true;
        },
        {}, false);
  }
  if (colours.Again()) {
    size_t n = 0;
    stream.Each(
        [&](const Picture& p) {
          colours.AddAgain(p, n++);
          return true;
        },
        {}, false);
  }

  const uint16_t width = stream.Width(), height = stream.Height();
  RefuseUnshownSize(first_name, width, height, depth, options);
  const ScreenInfo screen = ScreenFor(width, height, depth);
  WarnSmallOnScreen(first_name, stream.PictureWidth(), stream.PictureHeight(), depth, screen);
  if (const std::string merged = colours.MergeWarning(); !merged.empty()) Warn(first_name + ": " + merged);

  // The timing: one delay for the flic, each picture held for as many frames as its own
  // delay takes.
  const PictureTiming timing = PlanPictureTiming(std::move(delays), options.delay_ms, options.fli);
  if (!timing.refusal.empty()) throw Failure(first_name + ": " + timing.refusal + "; give one delay with --delay");
  if (!timing.change.empty()) Warn(first_name + ": " + timing.change);

  enc::EncodeSettings settings;
  settings.fli = options.fli;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = timing.plan.frame_ms;
  const ColourPlan plan = colours.Finish(width, stream.PictureWidth(), first_name);
  if (plan.per_frame_candidate) passes = 3.0;

  // Second pass: each picture mapped to the palette (or to direct colour) and encoded.
  EncodedPictures one = EncodePictures(stream, colours, plan, settings, timing.plan, options.dither, false,
                                       first_name, [&](double f) { progress.At((1 + f) / passes); });
  uint32_t frames = one.frames;
  bool per_frame = false;
  if (plan.per_frame_candidate) {
    // Palette changes with the pixels kept, where that is smaller than one palette for all.
    EncodedPictures cycling = EncodePictures(stream, colours, plan, settings, timing.plan, options.dither,
                                             true, first_name, [&](double f) { progress.At((2 + f) / passes); });
    frames = cycling.frames;
    if (cycling.flic.size() < one.flic.size()) {
      one.flic.swap(cycling.flic);
      per_frame = true;
    }
  }
  progress.Done();

  summary.encoded = true;
  summary.frames = frames;
  summary.width = width;
  summary.height = height;
  summary.picture_width = stream.PictureWidth();
  summary.picture_height = stream.PictureHeight();
  summary.depth = depth;
  summary.screen_width = screen.width;
  summary.screen_height = screen.height;
  summary.screen_mode = ScreenModeText(screen);
  summary.plays_once = stream.PlaysOnce();
  summary.timing = timing.text;
  ColoursKept kept;
  kept.depth = depth;
  kept.own_palettes = plan.keep_indices;
  kept.per_frame = per_frame;
  if (plan.fixed) kept.fixed_palette = options.palette_file;
  if (Quantizer* q = colours.quantizer()) kept.quantized = &q->Palette();
  kept.mapped = &one.mapped;
  kept.distinct = colours.exact().Distinct();
  kept.merged = colours.exact().Merged();
  summary.colours = ColoursText(kept);
  return std::move(one.flic);
}

}  // namespace

std::vector<uint8_t> AnimationFromInputs(const std::vector<std::string>& paths, const EncodeOptions& options,
                                         bool reencode, bool* as_it_is, EncodeSummary* summary) {
  std::vector<Input> inputs = Classify(paths);
  for (Input& in : inputs) {
    ChooseFlicReading(in, options);
    if (!in.as_shown_why.empty())
      Warn(in.path + ": " + in.as_shown_why + "; re-encoded from what the player shows" +
           (options.as_is_option ? " (" + std::string(options.as_is_option) + " keeps it as it is)" : ""));
  }
  // A flic the player stops on is not kept as it is (unless --as-is): where the format's
  // reader does not take it, what the player shows of it is re-encoded, as encode does;
  // where the player shows nothing at all, there is nothing to re-encode.
  const bool keep = !reencode && !ChangesPictures(options) && inputs.size() == 1 && inputs[0].kind == Input::Kind::kFlic &&
                    !inputs[0].as_written && (inputs[0].plays_whole || !inputs[0].shows_any);
  if (as_it_is) *as_it_is = keep;
  if (keep) {
    const Located& at = inputs[0].at;
    if (summary) {
      *summary = EncodeSummary{};
      summary->frames = at.size >= 8 ? LoadWord(inputs[0].bytes.data() + at.offset + 6) : 0;
    }
    return inputs[0].Animation();
  }
  EncodeSummary ignored;
  return Encode(inputs, options, summary ? *summary : ignored);
}

std::vector<uint8_t> PlayableFlic(const std::string& name, const std::vector<uint8_t>& file,
                                  const EncodeOptions& options, bool* as_it_is, std::string* refusal) {
  std::vector<Input> inputs{FlicInput(name, file)};
  ChooseFlicReading(inputs[0], options, refusal);
  if (as_it_is) *as_it_is = !inputs[0].as_written;
  if (!inputs[0].as_written) return inputs[0].Animation();
  EncodeSummary ignored;
  return Encode(inputs, options, ignored);
}

}  // namespace flicpack
