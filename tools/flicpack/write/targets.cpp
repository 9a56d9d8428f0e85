/*
 * Maps a target name to the player file that a self-playing file for it is made from. The fixed
 * list from Targets() supplies names, suffixes and descriptions, with the host's entry moved to
 * the front at its first use. TargetPlayer() searches from the running executable outwards and
 * reports a miss as an empty string, which TargetPlayerOrFail() turns into a Failure with
 * instructions and TargetsHelp() into a remark. Build-time macros switch some of the places
 * searched on or off.
 */
#include "write/targets.h"

#include <unistd.h>

#include "services/files.h"
#include "flic/container.h"
#include "write/html_page.h"

namespace flicpack {
namespace {

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

bool Executable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The file name of a target's player where it is installed: share/flicrun/ holds them
// beside the web player's page; they are never run on this machine, only attached to.
std::string InstalledName(const std::string& name) {
  // rfind with position 0 tests the prefix: windows-x86_64 gives flicrun-windows-x86_64.exe,
  // linux-arm64 gives flicrun-linux-arm64.
  return "flicrun-" + name + (name.rfind("windows-", 0) == 0 ? ".exe" : "");
}

// The player built with this flicpack in the build tree, when it is that one.
std::string BuiltPlayer(const std::string& name) {
  std::string built;
#ifdef FLICPACK_BUILT_LINUX_ARM64_PLAYER
  if (name == "linux-arm64") built = FLICPACK_BUILT_LINUX_ARM64_PLAYER;
#endif
#ifdef FLICPACK_BUILT_WINDOWS_X86_64_PLAYER
  if (name == "windows-x86_64") built = FLICPACK_BUILT_WINDOWS_X86_64_PLAYER;
#endif
#ifdef FLICPACK_BUILT_FLICPACK
  std::string self = SelfPath();
  // The build tree's paths are compiled in, so a copy of flicpack run from elsewhere carries them
  // too; comparing the running file with the built one keeps such a copy from using them.
  if (!built.empty() && !self.empty() && SameFile(self, FLICPACK_BUILT_FLICPACK)) return built;
#endif
  (void)name;
  return {};
}

// What a machine needs to build a target's player, and the build.
std::string HowToGet(const std::string& name) {
  if (name == "linux-arm64")
    return "it is built with flicpack when g++-aarch64-linux-gnu and qemu-user are installed "
           "(Debian: apt-get install g++-aarch64-linux-gnu qemu-user, then build and install again)";
  if (name == "windows-x86_64")
    return "it is built with flicpack when mingw-w64 and wine are installed (Debian: apt-get "
           "install g++-mingw-w64-x86-64-posix wine64, then build and install again)";
  if (name == "html")
    return "it is built with flicpack when emscripten is installed (Debian: apt-get install "
           "emscripten, then build again)";
  return "flicrun is neither beside flicpack nor installed";
}

}  // namespace

std::string DefaultPlayer() {
  std::string self = SelfPath();
  std::string beside = self.empty() ? std::string() : DirectoryOf(self) + "/flicrun";
  if (Executable(beside)) return beside;
#ifdef FLICPACK_BUILT_FLICPACK
  // The same guard as in BuiltPlayer(): the build tree's player counts only for the build tree's
  // own flicpack.
  if (!self.empty() && SameFile(self, FLICPACK_BUILT_FLICPACK) && Executable(FLICPACK_BUILT_PLAYER))
    return FLICPACK_BUILT_PLAYER;
#endif
#ifdef FLICPACK_INSTALLED_PLAYER
  if (Executable(FLICPACK_INSTALLED_PLAYER)) return FLICPACK_INSTALLED_PLAYER;
#endif
  return {};
}

const std::vector<Target>& Targets() {
  // Built once, on the first call, and not changed afterwards, so the pointers FindTarget() hands
  // out stay valid.
  static const std::vector<Target> targets = [] {
    std::vector<Target> all = {
        {"linux-x86_64", "", "Linux on PCs (x86-64)"},
        {"linux-arm64", "-arm64", "Linux on 64-bit ARM (Raspberry Pi 3 and later, other ARM boards)"},
        {"windows-x86_64", ".exe", "Windows 10 and 11 on PCs"},
        {"html", ".html", "a web page for any browser: macOS, phones, anything else"},
    };
    // The host's own player is made without a suffix, whichever it is.
    if (HostTarget() == "linux-arm64") {
      // The indices mean the order written above, so both suffixes are set before the swap. On an
      // ARM host the list then starts with linux-arm64 and no suffix, followed by linux-x86_64
      // with -x86_64.
      all[0].suffix = "-x86_64";
      all[1].suffix = "";
      std::swap(all[0], all[1]);
    }
    return all;
  }();
  return targets;
}

std::string HostTarget() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x86_64";
#endif
}

const Target* FindTarget(const std::string& name) {
  for (const Target& t : Targets())
    if (name == t.name) return &t;
  return nullptr;
}

std::string TargetPlayer(const std::string& name) {
  if (name == "html") return DefaultWebPlayer();
  // The host's player must be executable, as DefaultPlayer() checks; those of other systems need
  // only be readable.
  if (name == HostTarget()) return DefaultPlayer();
  std::string self = SelfPath();
  if (!self.empty()) {
    std::string dir = DirectoryOf(self);
    for (const std::string& path : {dir + "/" + InstalledName(name),
                                    dir + "/../share/flicrun/" + InstalledName(name)})
      if (Readable(path)) return path;
  }
  if (std::string built = BuiltPlayer(name); Readable(built)) return built;
#ifdef FLICPACK_INSTALLED_TARGETS
  if (std::string installed = std::string(FLICPACK_INSTALLED_TARGETS) + "/" + InstalledName(name);
      Readable(installed))
    return installed;
#endif
  return {};
}

std::string TargetPlayerOrFail(const std::string& name) {
  std::string found = TargetPlayer(name);
  if (found.empty())
    throw Failure("no player for " + name + " here: " + HowToGet(name) + "; or name one with --player");
  return found;
}

std::string TargetOutput(const std::string& base, const std::string& name, bool several) {
  // A base of "-" stays as it is even for several targets. Otherwise base "game" becomes game.exe
  // for windows-x86_64, and plain "game" for the host, whose suffix is empty.
  if (!several || base == "-") return base;
  const Target* t = FindTarget(name);
  return base + (t ? t->suffix : "");
}

std::string TargetsHelp() {
  std::string out = "Targets (--target NAME; several of them write OUT";
  for (const Target& t : Targets())
    if (*t.suffix) out += std::string(", OUT") + t.suffix;
  out += "):\n";
  for (const Target& t : Targets()) {
    std::string line = std::string("  ") + t.name;
    // Pads to a column 18 wide and would cut a longer line: the longest name, windows-x86_64,
    // takes 2 + 14 = 16, which leaves two spaces.
    line.resize(18, ' ');
    line += t.system;
    if (t.name == HostTarget()) line += " (the default)";
    line += TargetPlayer(t.name).empty() ? "; not installed here" : "";
    out += line + "\n";
  }
  return out;
}

}  // namespace flicpack
