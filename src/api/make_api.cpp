// The C API's make: an animation attached to the player of a target, found where the
// library was installed or named by the caller.
#include "flicrun/flic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "api/barrier.h"
#include "emulated/inspect.h"
#include "flic/container.h"

using namespace flicrun::api;

extern "C" {

static const char* const kTargets[] = {"linux-x86_64", "linux-arm64", "windows-x86_64"};

// Lets a caller list the targets by counting up from 0 until NULL: index 3 is the first past the
// end.
const char* flicrun_target(size_t index) {
  return index < sizeof kTargets / sizeof kTargets[0] ? kTargets[index] : nullptr;
}

}  // extern "C"

namespace {

std::string HostTarget() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x86_64";
#endif
}

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The player of a target that came with the library: where an installation puts it
// beside the library (lib/../bin, lib/../share/flicrun), then where this one was to be
// installed.
std::string InstalledPlayer(const std::string& target) {
  // The library's own target has the plain name flicrun and lies with the programs; the others
  // carry the target in their name and lie with the data. On an x86-64 host, linux-arm64 gives
  // flicrun-linux-arm64 and windows-x86_64 gives flicrun-windows-x86_64.exe.
  const bool host = target == HostTarget();
  const std::string file = host ? "flicrun" : "flicrun-" + target + (target.rfind("windows-", 0) == 0 ? ".exe" : "");
  std::vector<std::string> places;
  Dl_info info{};
  // dladdr tells which loaded file holds flicrun_make, and so where the library lies now, even if
  // it was moved after installation. /opt/lib/libflicrun.so gives /opt/lib, then
  // /opt/lib/../bin/flicrun for the host's player; a name without a slash stands for the current
  // directory.
  if (dladdr(reinterpret_cast<void*>(&flicrun_make), &info) && info.dli_fname) {
    std::string dir = info.dli_fname;
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    places.push_back(dir + (host ? "/../bin/" : "/../share/flicrun/") + file);
  }
#if defined(FLICRUN_INSTALLED_BINDIR) && defined(FLICRUN_INSTALLED_DATADIR)
  places.push_back(std::string(host ? FLICRUN_INSTALLED_BINDIR : FLICRUN_INSTALLED_DATADIR "/flicrun") + "/" + file);
#endif
  for (const std::string& p : places)
    if (Readable(p)) return p;
  return {};
}

}  // namespace

// Checks the target, then the animation, then the player, and only then composes: once cleared,
// the two outputs stay NULL and 0 on a refusal.
extern "C" flicrun_status flicrun_make(const void* animation, size_t size, const char* target,
                                       const char* player_path, uint8_t** data, size_t* out_size) {
  FLICRUN_REQUIRE(data && out_size, "flicrun_make: data or out_size is NULL");
  *data = nullptr;
  *out_size = 0;
  FLICRUN_REQUIRE(animation || size == 0, "flicrun_make: animation is NULL");
  return Guard(FLICRUN_ERROR_NOT_FLIC, [&] {
    const std::string name = target ? target : HostTarget();
    if (std::find_if(std::begin(kTargets), std::end(kTargets), [&](const char* t) { return name == t; }) ==
        std::end(kTargets))
      throw ApiError(FLICRUN_ERROR_ARGUMENT, name + ": not a target (linux-x86_64, linux-arm64, windows-x86_64)");
    const std::span<const uint8_t> given(static_cast<const uint8_t*>(animation), size);
    // The input may itself be a self-playing file: at.offset and at.size pick out the animation
    // inside it, so that it is attached to the new player without its old one.
    const flicpack::Located at = flicpack::LocateAnimation(given);
    const std::span<const uint8_t> anim = given.subspan(at.offset, at.size);
    flicpack::Analysis a = flicpack::Analyse(anim);
    if (std::string refusal = flicpack::Refusal(a); !refusal.empty())
      throw ApiError(FLICRUN_ERROR_NOT_FLIC, "the animation: " + refusal);
    const std::string path = player_path ? player_path : InstalledPlayer(name);
    if (path.empty())
      throw ApiError(FLICRUN_ERROR_NO_PLAYER, "no player for " + name + " is installed with libflicrun; name one");
    const std::vector<uint8_t> player = ReadFile(path, uint64_t(1) << 30);
    const std::span<const uint8_t> program = flicpack::PlayerProgram(player);
    const std::string system = flicpack::ProgramSystem(program);
    // A player named by the caller is held to the same test as an installed one: its program has
    // to be for the target asked for, or the made file would not start there.
    if (system != name)
      throw ApiError(FLICRUN_ERROR_NO_PLAYER, path + ": " + (system.empty() ? std::string("not a player program")
                                                                               : "a player for " + system) +
                                                  ", not for " + name);
    std::vector<uint8_t> made = flicpack::ComposeSelfPlaying(program, anim);
    *data = CopyOut(made);
    *out_size = made.size();
    return FLICRUN_OK;
  });
}
