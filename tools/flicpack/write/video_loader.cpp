// flicpack's side of the export module (video_module.h): where the module is looked for,
// what a user is told when it or the libraries it needs are missing, and VideoWriter over
// the module's table.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/files.h"
#include "write/video_module.h"
#include "write/video_writer.h"

namespace flicpack {
namespace {

// Beside flicpack (the build tree, or a copy made with its module); the install's own
// place relative to its bin folder, so that a prefix chosen at install time or a package
// unpacked anywhere finds it; the configured install; the build tree's, for the tests and
// benchmarks that write in process.
std::vector<std::string> ModulePlaces() {
  std::vector<std::string> places;
  std::string self = SelfPath();
  if (!self.empty()) {
    std::string dir = DirectoryOf(self);
    places.push_back(dir + "/" + kVideoModuleFile);
#ifdef FLICPACK_VIDEO_MODULE_FROM_BIN
    places.push_back(dir + "/" FLICPACK_VIDEO_MODULE_FROM_BIN);
#endif
  }
#ifdef FLICPACK_INSTALLED_VIDEO_MODULE
  places.push_back(FLICPACK_INSTALLED_VIDEO_MODULE);
#endif
#ifdef FLICPACK_BUILT_VIDEO_MODULE
  places.push_back(FLICPACK_BUILT_VIDEO_MODULE);
#endif
  return places;
}

// What to install when the libraries are missing: the packages they came from where the
// build found them (Debian's names), else their file names.
std::string LibrariesToInstall() {
#ifdef FLICPACK_VIDEO_PACKAGES
  return std::string("install them with: apt-get install ") + FLICPACK_VIDEO_PACKAGES;
#else
  return "install FFmpeg's libavformat, libavcodec, libavutil and libswscale and libwebp";
#endif
}

const VideoModule* Load(const char* format) {
  for (const std::string& path : ModulePlaces()) {
    if (access(path.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      std::string why = error ? error : "unknown error";
      // A library the module needs is missing: the error names that library first. An
      // error that names the module itself is the module's own (damaged, of another build).
      if (why.compare(0, path.size(), path) == 0)
        throw Failure(path + " cannot be loaded (" + why + "); install flicpack again");
      throw Failure(std::string(format) + " is written with FFmpeg's and libwebp's libraries, which are "
                    "missing (" + why + "); " + LibrariesToInstall());
    }
    auto entry = reinterpret_cast<VideoModuleEntry>(dlsym(handle, kVideoModuleEntry));
    const VideoModule* module = entry ? entry() : nullptr;
    if (!module || module->size != sizeof(VideoModule) ||
        std::strcmp(module->version, FLICPACK_VERSION) != 0 ||
        module->options_size != sizeof(VideoOptions) || module->picture_size != sizeof(flicrun::Picture))
      throw Failure(path + " is the export module of another build of flicpack; install flicpack again");
    return module;
  }
  std::string looked;
  for (const std::string& path : ModulePlaces()) looked += (looked.empty() ? "" : ", ") + path;
  throw Failure(std::string(format) + " is written by flicpack's export module, " + kVideoModuleFile +
                ", which is missing (looked for " + looked + "); install flicpack again");
}

// Loaded once; a failure is raised again by the next call, which tries again.
const VideoModule& Module(VideoFormat format) {
  static const VideoModule* module = Load(VideoFormatName(format));
  return *module;
}
// Once a writer exists, so does the module.
const VideoModule& Loaded() { return Module(VideoFormat::kApng); }

}  // namespace

void RequireVideoEncoder(VideoFormat format, bool lossy) { Module(format).require_encoder(format, lossy); }

VideoWriter::VideoWriter(OutputFile& out, const VideoOptions& options)
    : encoder_(Module(options.format).open(out, options)), format_(options.format), loop_(options.loop) {}
VideoWriter::~VideoWriter() { Loaded().close(encoder_); }
FrameTiming VideoWriter::Timing() const { return {.keeps_unseen = false, .loops_back = VideoLoops(format_) && loop_ != 1}; }
bool VideoWriter::WantsSurvey() const { return Loaded().wants_survey(encoder_); }
void VideoWriter::Survey(const flicrun::Picture& picture, uint64_t duration_ms) {
  Loaded().survey(encoder_, picture, duration_ms);
}
void VideoWriter::Add(const flicrun::Picture& picture, uint64_t duration_ms) {
  Loaded().add(encoder_, picture, duration_ms);
}
void VideoWriter::Finish() { Loaded().finish(encoder_); }
std::vector<std::string> VideoWriter::Notes() const {
  std::string adjustment = Loaded().adjustment(encoder_);
  if (adjustment.empty()) return {};
  return {adjustment};
}

}  // namespace flicpack
