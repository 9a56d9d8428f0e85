#include "emulated/render.h"

#include <algorithm>
#include <exception>

#include "emulated/emulated_pc.h"
#include "startup/entry.h"
#include "flic/container.h"
#include "flic/format.h"

namespace flicpack {

uint64_t FramesInPasses(uint16_t frame_count, uint32_t passes) {
  if (passes == 0) return 0;
  return uint64_t(frame_count) + 1 + uint64_t(passes - 1) * std::max<uint16_t>(frame_count, 1);
}

RenderResult Render(std::span<const uint8_t> file, const RenderOptions& options,
                    const FrameSink& sink) {
  return Render(file, LocateAnimation(file), options, sink);
}

RenderResult Render(std::span<const uint8_t> file, const Located& at, const RenderOptions& options,
                    const FrameSink& sink) {
  EmulatedPc pc;
  if (at.self_playing) {
    pc.dos.image.assign(file.begin(), file.end());
  } else {
    pc.dos.image = ComposeSelfPlaying(options.player, file);
  }
  uint16_t frame_count = at.size >= 8 ? LoadWord(file.data() + at.offset + 6) : 0;
  uint64_t wanted = FramesInPasses(frame_count, options.passes);

  // With delays, one more frame is let through: its release ends the delay of the last
  // wanted frame. Esc at its poll then ends play as the keyboard would.
  uint32_t limit = options.passes + (options.want_delays ? 1 : 0);
  pc.dos.args = {"/L" + std::to_string(limit)};
  if (options.no_cache) pc.dos.args.push_back("/NOXMS");
  if (options.delay_ms >= 0) pc.dos.args.push_back("/S" + std::to_string(options.delay_ms));

  RenderResult result;
  // The screen as last read, and its palette indices. A frame is delivered at the next
  // poll at the earliest (with delays), before the screen is read again, so this one
  // picture serves every delivery.
  flicrun::Picture screen;
  std::vector<uint8_t> indices;
  bool have_screen = false;
  uint64_t screen_serial = 0;
  bool pending = false, pending_same = false;
  uint32_t pending_clock = 0;
  // A failing sink (a full disk, say) ends play as Esc would; its error is raised once the
  // player has ended, so that nothing but the player's own ending passes through it.
  std::exception_ptr failure;
  auto deliver = [&](bool same, uint32_t delay) {
    // The indices handed over last are this frame's when it is the picture before.
    if (options.indices && !same) options.indices->swap(indices);
    try {
      (same && options.same ? options.same : sink)(screen, result.frames++, delay);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  pc.on_poll = [&](uint32_t poll, uint32_t clock) {
    if (options.want_delays && pending) {
      deliver(pending_same, clock - pending_clock);
      pending = false;
    }
    if (failure || poll >= wanted) return false;
    // Nothing drawn since the screen was last read: the same picture, not read again.
    const bool same = have_screen && pc.display.ChangeSerial() == screen_serial;
    if (!same) {
      pc.display.SnapshotInto(screen);
      screen_serial = pc.display.ChangeSerial();
      have_screen = true;
    }
    if (screen.width == 0 || screen.height == 0) return true;  // no graphics mode: nothing shown
    if (options.indices && !same && !pc.display.SnapshotIndices(indices)) indices.clear();
    if (options.want_delays) {
      pending = true;
      pending_same = same;
      pending_clock = clock;
      return true;
    }
    deliver(same, 0);
    return !failure && poll + 1 < wanted;
  };

  flicrun::RunProgram(pc.platform);

  if (pending) {
    // Play ended before the next frame: the last frame keeps the animation's own delay.
    uint16_t magic = at.size >= 6 ? LoadWord(file.data() + at.offset + 4) : 0;
    uint16_t speed = at.size >= 18 ? LoadWord(file.data() + at.offset + 16) : 0;
    uint32_t delay = options.delay_ms >= 0 ? uint32_t(options.delay_ms)
                     : magic == kFliMagic ? flicrun::flic::FliSpeedMs(speed) : speed;
    deliver(pending_same, delay);
  }
  if (failure) std::rethrow_exception(failure);
  result.message = pc.console.Output();
  result.stopped = !result.message.empty();
  return result;
}

}  // namespace flicpack
