#include "emulated/flic_input.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "emulated/analysis.h"
#include "emulated/screen_probe.h"
#include "emulated/emulated_pc.h"
#include "flic/error.h"
#include "startup/entry.h"
#include "flic/container.h"
#include "flic/format.h"
#include "emulated/pictures.h"

namespace flicpack {

namespace {

using flicrun::flic::Widen6;

std::string FirstLine(std::string text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// `analysed`: the file's analysis, or nullptr to make one.
FlicPlayback Play(const Analysis* analysed, std::span<const uint8_t> file, const std::string& name,
                  std::span<const uint8_t> player, const PictureSink& sink, const ReadProgress& progress) {
  Located at = LocateAnimation(file);
  std::span<const uint8_t> anim = file.subspan(at.offset, at.size);
  ScreenInfo screen = ProbeScreen(anim.first(std::min<size_t>(anim.size(), 128)));
  if (screen.kind == ScreenKind::kNone || screen.crop_width == 0 || screen.crop_height == 0)
    throw Failure(name + ": the player shows no picture for it" +
                  (screen.message.empty() ? std::string() : " (\"" + screen.message + "\")"));
  std::optional<Analysis> own;
  if (!analysed) own = Analyse(file);
  const Analysis& analysis = analysed ? *analysed : *own;

  EmulatedPc pc;
  if (at.self_playing) {
    pc.dos.image.assign(file.begin(), file.end());
  } else {
    pc.dos.image = ComposeSelfPlaying(player, anim);
  }
  pc.dos.args = {"/L1"};
  const uint16_t frame_count = anim.size() >= 8 ? LoadWord(anim.data() + 6) : 0;
  const uint32_t wanted = std::max<uint32_t>(frame_count, 1);

  FlicPlayback result;
  result.warnings = analysis.warnings;
  const bool indexed = screen.bits == 8;
  const Rect rect{screen.crop_x, screen.crop_y, screen.crop_width, screen.crop_height};
  const size_t stride = screen.kind == ScreenKind::kVesa ? screen.bytes_per_line : screen.width;
  flicrun::Picture shown, cropped;
  std::vector<uint8_t> indices, palette(768);
  std::exception_ptr failure;
  bool more = true;
  bool have_picture = false;
  uint64_t picture_serial = 0;

  // A picture is handed over at the next poll, once the player has released the frame
  // after it: the time that passed on the clock between is how long the player showed it
  // (none for a frame it shows without waiting). The ring frame's poll ends the last one.
  InputPicture held;
  bool pending = false;
  uint32_t pending_clock = 0;
  auto hand_over = [&](uint32_t delay_ms) {
    pending = false;
    held.delay_ms = delay_ms;
    ++result.pictures;
    if (progress) progress(double(held.frame) / wanted);
    more = sink(held);
  };

  const uint32_t own_delay = uint32_t(std::max(analysis.delay_ms, 0));
  pc.on_poll = [&](uint32_t poll, uint32_t clock) {
    if (failure || !more) return false;
    try {
      // The clock starts again at midnight, where the player ends the wait it is in: a
      // picture shown across it keeps the animation's own delay.
      if (pending) hand_over(clock >= pending_clock ? clock - pending_clock : own_delay);
      if (!more || poll >= wanted) return false;
      InputPicture p;
      p.frame = poll + 1;
      if (have_picture && pc.display.ChangeSerial() == picture_serial) {
        // Nothing drawn, no colour changed: the picture before, with nothing to look at.
        p.width = cropped.width;
        p.height = cropped.height;
        p.rgb = cropped.rgb;
        if (indexed) {
          p.indices = indices;
          p.palette = palette;
        }
        p.partial = true;
      } else {
        pc.display.SnapshotInto(shown);
        picture_serial = pc.display.ChangeSerial();
        have_picture = true;
        cropped = Crop(shown, rect);
        p.width = cropped.width;
        p.height = cropped.height;
        p.rgb = cropped.rgb;
        if (indexed) {
          const auto vram = pc.display.Vram();
          indices.resize(size_t(rect.width) * rect.height);
          for (uint16_t y = 0; y < rect.height; ++y) {
            size_t from = size_t(rect.y + y) * stride + rect.x;
            std::copy_n(vram.begin() + ptrdiff_t(from), rect.width, indices.begin() + ptrdiff_t(size_t(y) * rect.width));
          }
          for (int i = 0; i < 768; ++i) palette[i] = Widen6(pc.display.Dac()[i]);
          p.indices = indices;
          p.palette = palette;
        }
      }
      held = p;
      pending = true;
      pending_clock = clock;
    } catch (...) {
      failure = std::current_exception();
    }
    return !failure && more;
  };
  flicrun::RunProgram(pc.platform);
  // Play ended before the frame after the last picture (a header that counts no frames, or
  // a stop): it keeps the animation's own delay.
  if (!failure && pending && more) {
    try {
      hand_over(own_delay);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  std::string message = pc.console.Output();
  if (!message.empty() && more && result.pictures < wanted) {
    result.stopped = true;
    result.message = FirstLine(message);
  }
  if (result.pictures == 0)
    throw Failure(name + ": the player shows no picture of it" +
                  (message.empty() ? std::string() : " (\"" + FirstLine(message) + "\")"));
  return result;
}

}  // namespace

FlicPlayback ReadFlic(std::span<const uint8_t> file, const std::string& name,
                      std::span<const uint8_t> player, const PictureSink& sink,
                      const ReadProgress& progress) {
  return Play(nullptr, file, name, player, sink, progress);
}

FlicPlayback ReadFlic(const Analysis& analysed, std::span<const uint8_t> file, const std::string& name,
                      std::span<const uint8_t> player, const PictureSink& sink,
                      const ReadProgress& progress) {
  return Play(&analysed, file, name, player, sink, progress);
}

}  // namespace flicpack
