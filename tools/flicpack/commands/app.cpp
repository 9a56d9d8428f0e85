// `flicpack app`: writes the app, flicpack in one offline page. The page template (the
// app's page with its WebAssembly core inline) is built with flicpack where emscripten is
// installed; this fills in the players this installation has, so that a self-playing file
// the app makes is the very file `flicpack make --target` writes here.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "common/command_support.h"
#include "services/cli.h"
#include "services/files.h"
#include "flic/container.h"
#include "write/targets.h"

namespace flicpack {
namespace {

constexpr const char* kAppName = "flicrun-app.html";
constexpr std::string_view kPlayersMarker = "@FLICRUN_PLAYERS@";

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The app's page template: beside flicpack, in its share folder, the one built with this
// flicpack, or the installed one.
std::string DefaultAppTemplate() {
  std::string self = SelfPath();
  if (!self.empty()) {
    std::string dir = DirectoryOf(self);
    for (const std::string& path : {dir + "/" + kAppName, dir + "/../share/flicrun/" + kAppName})
      if (Readable(path)) return path;
  }
#if defined(FLICPACK_BUILT_APP) && defined(FLICPACK_BUILT_FLICPACK)
  if (!self.empty() && SameFile(self, FLICPACK_BUILT_FLICPACK) && Readable(FLICPACK_BUILT_APP))
    return FLICPACK_BUILT_APP;
#endif
#ifdef FLICPACK_INSTALLED_APP
  if (Readable(FLICPACK_INSTALLED_APP)) return FLICPACK_INSTALLED_APP;
#endif
  return {};
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The name the app's core looks for each target's player under (its core is built as for
// a linux-x86_64 host: that player is "flicrun", as beside flicpack).
std::string CoreName(const std::string& target) {
  if (target == "linux-x86_64") return "flicrun";
  if (target == "html") return "flicrun-web.html";
  return "flicrun-" + target + (target.rfind("windows-", 0) == 0 ? ".exe" : "");
}

struct AppArgs {
  std::string output, app;
};

int DoApp(const AppArgs& args) {
  RefuseMisnamedOutput(args.output, {"html", "htm"}, "a web page");
  std::string app = args.app.empty() ? DefaultAppTemplate() : args.app;
  if (app.empty())
    throw Failure(std::string("no app found: ") + kAppName +
                  " is built with flicpack when emscripten is installed (Debian: apt-get "
                  "install emscripten, then build again); or name one with --app");
  std::vector<uint8_t> bytes = ReadWholeFile(app);
  std::string page(bytes.begin(), bytes.end());
  size_t at = page.find(kPlayersMarker);
  if (at == std::string::npos || page.find(kPlayersMarker, at + 1) != std::string::npos)
    throw Failure(app + ": not the app's page template (flicpack app takes " + kAppName + ")");
  std::string players;
  std::string missing;
  for (const Target& t : Targets()) {
    std::string path = TargetPlayer(t.name);
    if (path.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + t.name;
      continue;
    }
    players += "<script type=\"application/octet-stream\" data-target=\"" + std::string(t.name) +
               "\" data-player-file=\"" + CoreName(t.name) + "\">" + Base64(ReadWholeFile(path)) +
               "</script>\n";
  }
  if (!missing.empty())
    Warn("the app makes no self-playing files for " + missing + ": this installation has no player for " +
         (missing.find(',') == std::string::npos ? "it" : "them") + " (flicpack help make says how to get one)");
  page.replace(at, kPlayersMarker.size(), players);
  RefuseOverwrite(args.output, {app});
  OutputFile out(args.output);
  out.Write(page.data(), page.size());
  out.Commit();
  return 0;
}

}  // namespace

void AddAppCommand(Cli& cli) {
  auto app = std::make_shared<AppArgs>();
  CLI::App* sub = cli.Add("app", "Write the app: flicpack in one offline web page (open, play, inspect, convert)",
                          "flicpack app -o flicrun.html", [app] { return DoApp(*app); });
  sub->add_option("-o,--output", app->output, "The page to write")->required()->type_name("FILE");
  sub->add_option("--app", app->app, "The app's page template to fill in (default: the one installed)")->type_name("FILE");
}

}  // namespace flicpack
