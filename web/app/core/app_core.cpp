// The app's core in its worker: flicpack's own commands, run on the files the page hands
// in (written to the worker's memory file system), so that what the app says and writes is
// what flicpack says and writes; and the frames as the player shows them, for the app's
// screen, handed over one by one as `flicpack frames` would write them.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "decoded_pictures.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "emulated/inspect.h"
#include "emulated/render.h"
#include "platform/pc/window_shape.h"
#include "services/cli.h"
#include "services/files.h"

// The worker's side (Module.flicrunApp): each frame as the player shows it, the
// milliseconds the player shows it for, and the lines the player's window shows it at (its
// shape: 320 x 200 at 4:3); a false return stops the rendering (cancelled).
EM_JS(int, flicrun_app_frame, (const uint8_t* rgb, int width, int height, uint32_t index,
                               uint32_t delay_ms, int shape_height), {
  return Module.flicrunApp.frame(HEAPU8.subarray(rgb, rgb + width * height * 3), width, height,
                                 index, delay_ms, shape_height) ? 1 : 0;
});
EM_JS(void, flicrun_app_said, (const char* text), {
  Module.flicrunApp.said(UTF8ToString(text));
});

// Run-time errors are placed relative to the start of the program image; here that is the
// start of linear memory, as in the web player.
extern "C" {
char __executable_start = 0;
}

namespace {

struct Cancelled {};

// Files are told apart by their bytes: the readers that look here get only those.
uint64_t Fingerprint(std::span<const uint8_t> bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h ^ bytes.size();
}

std::map<uint64_t, flicpack::DecodedImage> g_decoded;

}  // namespace

namespace flicpack {

const DecodedImage* DecodedFor(std::span<const uint8_t> file) {
  auto it = g_decoded.find(Fingerprint(file));
  return it == g_decoded.end() ? nullptr : &it->second;
}

}  // namespace flicpack

extern "C" {

// One picture the page decoded from the file `file` (its bytes), appended to its others;
// `plays` as the file says (0: for ever). Returns 0, or 1 where the core's memory has no
// room for it (the pictures handed over before stay).
EMSCRIPTEN_KEEPALIVE int flicrun_app_decoded(const uint8_t* file, uint32_t file_size, uint32_t width,
                                              uint32_t height, const uint8_t* rgba, uint32_t delay_ms,
                                              uint32_t plays) {
  try {
    flicpack::DecodedImage& image = g_decoded[Fingerprint(std::span<const uint8_t>(file, file_size))];
    image.plays = plays;
    flicpack::DecodedFrame f;
    f.width = uint16_t(width);
    f.height = uint16_t(height);
    f.rgba.assign(rgba, rgba + size_t(width) * height * 4);
    f.delay_ms = delay_ms;
    image.frames.push_back(std::move(f));
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

EMSCRIPTEN_KEEPALIVE void flicrun_app_forget_decoded() { g_decoded.clear(); }

// One flicpack command line, as the program takes it; its exit status. Only the commands
// that need none of the native libraries are here.
EMSCRIPTEN_KEEPALIVE int flicrun_app_flicpack(int argc, char** argv) {
  using namespace flicpack;
  Cli cli("flicpack: make self-playing FLI/FLC animations, play, describe and export them");
  AddMakeCommand(cli);
  AddEncodeCommand(cli);
  AddInfoCommand(cli);
  AddGifCommand(cli);
  AddExtractCommand(cli);
  // Running out of memory while the command line is read is said as in a command.
  try {
    return cli.Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%sout of memory\n", MessagePrefix().c_str());
    return 1;
  }
}

// The frames of `passes` passes of the animation in `path` as `flicpack frames` makes them
// (the whole emulated screen, the file through the player, or as written with `as_written`
// or where the player has no screen for it). Returns 0 when all were shown, 1 when the
// player stopped (its message said), 2 on a failure (said in flicpack's words), 3 when
// the page cancelled.
EMSCRIPTEN_KEEPALIVE int flicrun_app_render(const char* path, uint32_t passes, int as_written) {
  using namespace flicpack;
  try {
    ExportArgs e;
    e.input = path;
    e.passes = passes == 0 ? 1 : passes;
    e.as_written = as_written != 0;
    std::vector<uint8_t> original = ReadAnimationFile(e.input).bytes;
    Analysis a = CheckAnimation(e.input, original, false);
    ExportedAnimation file(e, original, a);
    std::vector<uint8_t> player = DefaultPlayerProgram();
    RenderOptions options;
    options.player = player;
    options.passes = e.passes;
    options.want_delays = true;
    RenderResult r = file.Render(options, [&](const flicrun::Picture& screen, uint32_t index,
                                              uint32_t delay) {
      if (!flicrun_app_frame(screen.rgb.data(), screen.width, screen.height, index, delay,
                             flicrun::ShapeHeight(screen.width, screen.height)))
        throw Cancelled{};
    });
    if (r.stopped) {
      flicrun_app_said(r.message.c_str());
      return 1;
    }
    return 0;
  } catch (const Cancelled&) {
    return 3;
  } catch (const Failure& f) {
    flicrun_app_said(f.what());
    return 2;
  } catch (const std::bad_alloc&) {
    flicrun_app_said("out of memory");
    return 2;
  }
}

// For the tests of the worker's crashes only (the page offers it to no user): the core ends
// as it does where it goes wrong. 0: abort() (a failed check, std::terminate); 1: a trap;
// 2: its memory exhausted and the failure not caught (the way a command would end where
// an allocation fails outside flicpack's own handling).
EMSCRIPTEN_KEEPALIVE void flicrun_app_fail(int how) {
  if (how == 0) std::abort();
  if (how == 1) __builtin_trap();
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) held.emplace_back(new char[64 << 20]);
}

}  // extern "C"
