// `flicpack thumbnail`: one picture of an animation for file managers (registered as the
// desktop's thumbnailer of FLI/FLC files), from the frames the player shows: the first, or
// when that is all black (a fade from black, a title still to come) the frame a third of
// the way in. The player plays only up to that frame and stops there, so a long animation
// costs what its first frames cost; it runs without the replay cache, so that memory is
// the file and one screen, whatever the file claims.
#include "commands/thumbnail.h"

#include <CLI/CLI.hpp>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "emulated/emulated_pc.h"
#include "services/files.h"
#include "startup/entry.h"
#include "flic/container.h"
#include "emulated/pictures.h"
#include "write/png_writer.h"

namespace flicpack {

using flicrun::Picture;

namespace {

struct ThumbnailArgs {
  std::string input, output;
  uint16_t size = 256;
};

bool AllBlack(const Picture& p) {
  return std::all_of(p.rgb.begin(), p.rgb.end(), [](uint8_t v) { return v == 0; });
}

// The frame a third of the way into the first pass (frame 1 of a two-frame one).
uint32_t FrameAThirdIn(uint16_t frame_count) {
  return frame_count >= 2 ? std::max<uint32_t>(1, frame_count / 3u) : 0;
}

}  // namespace

ThumbnailFrame ThumbnailFrameOf(const std::vector<uint8_t>& file, const Analysis& a) {
  std::vector<uint8_t> player = DefaultPlayerProgram();
  EmulatedPc pc;
  Located at = LocateAnimation(file);
  pc.dos.image = at.self_playing ? file : ComposeSelfPlaying(player, file);
  pc.dos.args = {"/L1", "/NOXMS"};
  const uint32_t third = FrameAThirdIn(a.frame_count);
  const Rect rect = CropOf(a);
  ThumbnailFrame result;
  std::optional<Picture> first;
  Picture screen;
  // Returning false ends play after this frame, as Esc would.
  pc.on_poll = [&](uint32_t poll, uint32_t) {
    result.frames_played = poll + 1;
    if (first && poll < third) return true;  // decoded, not looked at
    pc.display.SnapshotInto(screen);
    if (screen.width == 0 || screen.height == 0) return true;  // no graphics mode yet
    Picture shown = Crop(screen, rect);
    if (!first && AllBlack(shown) && poll < third) {
      first = std::move(shown);
      return true;
    }
    result.picture = std::move(shown);
    return false;
  };
  flicrun::RunProgram(pc.platform);
  result.message = pc.console.Output();
  // Stopped before the third: the black first frame is what it showed.
  if (!result.picture) result.picture = std::move(first);
  return result;
}

namespace {

// Fitted into size x size, the 320x200 screen's pictures in the shape a monitor gave them
// (4:3 for the whole screen: each pixel 6/5 as high as wide); never enlarged beyond that.
Picture Fitted(const Picture& p, bool wide_pixels, uint16_t size) {
  double shown_height = wide_pixels ? p.height * 6.0 / 5.0 : p.height;
  double s = std::min(1.0, double(size) / std::max<double>(p.width, shown_height));
  auto side = [&](double v) { return uint16_t(std::clamp<long>(std::lround(v * s), 1, size)); };
  uint16_t w = side(p.width), h = side(shown_height);
  if (w == p.width && h == p.height) return p;
  Picture out;
  out.width = w;
  out.height = h;
  out.rgb.resize(size_t(w) * h * 3);
  if (!stbir_resize_uint8_srgb(p.rgb.data(), p.width, p.height, 0, out.rgb.data(), w, h, 0, 3,
                               STBIR_ALPHA_CHANNEL_NONE, 0))
    throw std::bad_alloc();
  return out;
}

int DoThumbnail(const ThumbnailArgs& t) {
  std::vector<uint8_t> file = ReadAnimationFile(t.input).bytes;
  Analysis a = CheckAnimation(t.input, file, false);
  ThumbnailFrame shown = ThumbnailFrameOf(file, a);
  if (!shown.picture) {
    std::string message = shown.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    throw Failure(t.input + ": the player shows no frame" +
                  (message.empty() ? std::string() : " (it says \"" + message + "\")"));
  }
  RefuseOverwrite(t.output, {t.input});
  WritePng(t.output, Fitted(*shown.picture, a.screen.width == 320 && a.screen.height == 200, t.size));
  return 0;
}

}  // namespace

void AddThumbnailCommand(Cli& cli) {
  auto t = std::make_shared<ThumbnailArgs>();
  CLI::App* sub = cli.Add(
      "thumbnail",
      "Write a PNG thumbnail: the first frame the player shows (or, when that is black, the frame a third of the way in), fitted into a square",
      "flicpack thumbnail intro.flc intro.png --size 256", [t] { return DoThumbnail(*t); });
  sub->add_option("ANIMATION", t->input, kAnimationHelp)->required();
  sub->add_option("OUTPUT", t->output, std::string("The PNG file to write") + kOutputHelp)
      ->required()->type_name("FILE");
  sub->add_option("-s,--size", t->size,
                  "The largest side in pixels; a smaller picture keeps its size (the 320x200 "
                  "screen's pictures are shown at 4:3, as a monitor showed them)")
      ->check(WholeNumber(1, 4096))->capture_default_str();
}

}  // namespace flicpack
