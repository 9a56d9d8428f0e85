/*
 * Plays an animation in an emulated PC and hands its screens out one at a time. The constructor
 * only probes the animation; the first Next() starts a thread that runs Play(), which captures a
 * screen at a keyboard poll into one of three slots and publishes it at the following poll, when
 * its duration is known. Two counters tie the sides together: published_ moves on the player's
 * thread and taken_ on the caller's, and each side waits for the other through WaitFor().
 * Destruction sets closing_, so that play stops at a coming poll, and joins the thread.
 */
#include "api/shown_frames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "flic/container.h"
#include "flic/format.h"
#include "emulated/emulated_pc.h"
#include "flic/error.h"
#include "startup/entry.h"

namespace flicrun::api {
namespace {

using flicrun::flic::Widen6;

std::string FirstLine(std::string text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

ShownFrames::ShownFrames(std::shared_ptr<const std::vector<uint8_t>> file, std::vector<uint8_t> player,
                         const std::string& name, bool whole_screen, bool want_rgb)
    : file_(std::move(file)), player_(std::move(player)), name_(name), whole_screen_(whole_screen),
      want_rgb_(want_rgb) {
  const flicpack::Located at = flicpack::LocateAnimation(*file_);
  const std::span<const uint8_t> anim = std::span<const uint8_t>(*file_).subspan(at.offset, at.size);
  screen_ = flicpack::ProbeScreen(anim.first(std::min<size_t>(anim.size(), 128)));
  if (screen_.kind == flicpack::ScreenKind::kNone || screen_.crop_width == 0 || screen_.crop_height == 0)
    throw flicpack::Failure(name_ + ": the player shows no picture for it" +
                            (screen_.message.empty() ? std::string() : " (\"" + screen_.message + "\")"));
  const uint16_t frame_count = anim.size() >= 8 ? flicpack::LoadWord(anim.data() + 6) : 0;
  // A header that counts no frames, or is too short to say, still has one frame asked for.
  wanted_ = std::max<uint32_t>(frame_count, 1);
  const uint16_t magic = anim.size() >= 6 ? flicpack::LoadWord(anim.data() + 4) : 0;
  const uint16_t speed = anim.size() >= 18 ? flicpack::LoadWord(anim.data() + 16) : 0;
  // FLI files give their speed in ticks of 1/70 second, the later FLC files in milliseconds, so
  // only the former is converted.
  header_delay_ms_ = magic == flicpack::kFliMagic ? flic::FliSpeedMs(speed) : speed;
}

ShownFrames::~ShownFrames() {
  {
    // closing_ changes under the mutex so that a player between testing it and falling asleep
    // cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (player_thread_.joinable()) player_thread_.join();
}

template <typename Ready>
void ShownFrames::WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  // The spin runs unlocked so that the other side can move its counter meanwhile; `ready` may
  // therefore read only atomics.
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (int i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  lock.lock();
  changed_.wait(lock, ready);
}

ShownFrame* ShownFrames::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    player_thread_ = std::thread([this] { Play(); });
  }
  WaitFor(lock, [this] { return published_ > taken_ || done_; });
  // Frames already published go out before a failure is reported, so an animation that breaks off
  // part-way still yields the ones before.
  if (published_ > taken_) {
    ShownFrame* f = &slots_[taken_++ % kSlots];
    changed_.notify_all();  // the frame handed out before this one is released: its slot is free
    return f;
  }
  if (!failure_.empty()) throw flicpack::Failure(failure_);
  return nullptr;
}

void ShownFrames::Publish(uint32_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  published_ = frame + 1;
  changed_.notify_all();
}

// With three slots, frame 3 reuses the slot of frame 0: taken_ has to exceed 1, since at 1 the
// caller still holds frame 0 and only handing out frame 1 releases it. Frames below kSlots are let
// through first because the subtraction is unsigned and would wrap.
bool ShownFrames::SlotFree(uint32_t frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Frame `frame` takes the slot of frame - kSlots, which is free once a later one has
  // been handed out (the caller holds only the last frame Next() gave).
  WaitFor(lock, [&] { return closing_ || frame < kSlots || taken_ > frame - kSlots + 1; });
  return !closing_;
}

void ShownFrames::Capture(const void* machine, ShownFrame& f) {
  const auto& pc = *static_cast<const flicpack::EmulatedPc*>(machine);
  Picture& screen = snapshot_;
  pc.display.SnapshotInto(screen);
  f.screen_width = screen.width;
  f.screen_height = screen.height;
  // The probed crop is clamped to the screen actually set, the position before the size, so that
  // the RGB rows stay inside the snapshot: a crop at 300, 40 wide, on a 320-wide screen keeps 20
  // columns.
  f.x = std::min(screen_.crop_x, screen.width);
  f.y = std::min(screen_.crop_y, screen.height);
  f.picture_width = std::min<uint16_t>(screen_.crop_width, uint16_t(screen.width - f.x));
  f.picture_height = std::min<uint16_t>(screen_.crop_height, uint16_t(screen.height - f.y));
  const uint16_t x0 = whole_screen_ ? 0 : f.x, y0 = whole_screen_ ? 0 : f.y;
  f.width = whole_screen_ ? screen.width : f.picture_width;
  f.height = whole_screen_ ? screen.height : f.picture_height;
  if (want_rgb_) {
    uint8_t* rgb = f.rgb.Resize(size_t(f.width) * f.height * 3);
    for (uint16_t y = 0; y < f.height; ++y)
      std::memcpy(rgb + size_t(y) * f.width * 3, &screen.rgb[((size_t(y0) + y) * screen.width + x0) * 3],
                  size_t(f.width) * 3);
  }
  const uint8_t* dac = pc.display.Dac();
  if (screen_.bits == 8) {
    const auto vram = pc.display.Vram();
    // A VESA line may take more bytes than it shows, so rows are stepped by bytes_per_line there.
    const size_t stride = screen_.kind == flicpack::ScreenKind::kVesa ? screen_.bytes_per_line : screen_.width;
    uint8_t* indices = f.indices.Resize(size_t(f.width) * f.height);
    for (uint16_t y = 0; y < f.height; ++y) {
      const size_t from = (size_t(y0) + y) * stride + x0;
      if (from + f.width > vram.size()) {
        std::memset(indices + size_t(y) * f.width, 0, f.width);
        continue;
      }
      std::memcpy(indices + size_t(y) * f.width, vram.data() + from, f.width);
    }
    f.palette.resize(768);
    for (int i = 0; i < 768; ++i) f.palette[i] = Widen6(dac[i]);
  } else {
    f.indices.clear();
    f.palette.clear();
  }
  // Direct colour shows no palette: only the first frame says it changed.
  f.palette_changed = last_dac_.empty() || (screen_.bits == 8 && std::memcmp(last_dac_.data(), dac, 768) != 0);
  last_dac_.assign(dac, dac + 768);
}

void ShownFrames::Play() {
  try {
    flicpack::EmulatedPc pc;
    const flicpack::Located at = flicpack::LocateAnimation(*file_);
    if (at.self_playing) {
      pc.dos.image.assign(file_->begin(), file_->end());
    } else {
      pc.dos.image = flicpack::ComposeSelfPlaying(player_, *file_);
    }
    // Two passes, so that the poll after the last frame wanted (the ring frame's, or the
    // next pass's first) ends its duration; Esc there ends play.
    pc.dos.args = {"/L2"};
    bool pending = false, closed = false;
    uint32_t pending_clock = 0, handed = 0;
    pc.on_poll = [&](uint32_t poll, uint32_t clock) {
      if (pending) {
        // A frame lasts from its own poll to this one, so it is published one poll late: clocks of
        // 100 and 170 give it 70 ms.
        slots_[handed % kSlots].duration_ms = clock - pending_clock;
        pending = false;
        Publish(handed++);
      }
      if (poll >= wanted_) return false;
      if (!SlotFree(handed)) {
        closed = true;
        return false;
      }
      ShownFrame& f = slots_[handed % kSlots];
      Capture(&pc, f);
      // Nothing is pending then and `handed` stays put, so the next poll fills the same slot
      // again.
      if (f.screen_width == 0 || f.screen_height == 0) return true;  // no graphics mode
      f.index = handed;
      pending = true;
      pending_clock = clock;
      return true;
    };
    RunProgram(pc.platform);
    if (pending && !closed) {
      // Play ended before the next frame: the last one keeps the animation's own delay.
      slots_[handed % kSlots].duration_ms = header_delay_ms_;
      Publish(handed++);
    }
    const std::string said = pc.console.Output();
    if (!closed && !said.empty() && handed < wanted_) warning_ = FirstLine(said);
  } catch (const std::bad_alloc&) {
    failure_ = name_ + ": out of memory while playing it";
  } catch (const std::exception& e) {
    failure_ = name_ + ": " + e.what();
  } catch (...) {
    failure_ = name_ + ": the player could not be run";
  }
  // done_ is set last, under the mutex: failure_ and warning_ are read on the caller's side only
  // after it is seen, so both have to be complete by now.
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

}  // namespace flicrun::api
