// The formats of `flicpack export` by name, and what each is written with: known without
// the export module, so that choosing a format (or refusing a name) loads nothing.
#include <cctype>

#include "write/video_module.h"
#include "write/video_writer.h"

namespace flicpack {
namespace {

constexpr FormatTraits kTraits[] = {
    {VideoFormat::kApng, "APNG", nullptr, nullptr, nullptr, true, true},
    {VideoFormat::kWebp, "WebP", nullptr, nullptr, nullptr, true, true},
    {VideoFormat::kMkv, "MKV", "matroska", "ffv1", nullptr, false, true},
    {VideoFormat::kWebm, "WebM", "webm", "libvpx-vp9", "libvpx-vp9", false, true},
    {VideoFormat::kMp4, "MP4", "mp4", "libx264", "libx264", false, false},
};

struct Named {
  const char* name;
  VideoFormat format;
};
constexpr Named kNames[] = {
    {"apng", VideoFormat::kApng}, {"png", VideoFormat::kApng}, {"webp", VideoFormat::kWebp},
    {"mkv", VideoFormat::kMkv},   {"webm", VideoFormat::kWebm}, {"mp4", VideoFormat::kMp4},
};

}  // namespace

const FormatTraits& TraitsOf(VideoFormat format) {
  for (const auto& t : kTraits)
    if (t.format == format) return t;
  return kTraits[0];
}

std::optional<VideoFormat> VideoFormatNamed(const std::string& name) {
  std::string n = name;
  for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!n.empty() && n[0] == '.') n.erase(0, 1);
  for (const Named& named : kNames)
    if (n == named.name) return named.format;
  return std::nullopt;
}

std::vector<std::string> VideoFormatNames() {
  std::vector<std::string> names;
  for (const Named& named : kNames) names.emplace_back(named.name);
  return names;
}

const char* VideoFormatName(VideoFormat format) { return TraitsOf(format).name; }
bool VideoLoops(VideoFormat format) { return TraitsOf(format).loops; }
bool VideoStreams(VideoFormat format) { return TraitsOf(format).streams; }

const char* VideoEncoderName(VideoFormat format, bool lossy) {
  const FormatTraits& t = TraitsOf(format);  // none for WebP and APNG, written without FFmpeg
  return lossy && t.lossy_encoder ? t.lossy_encoder : t.encoder;
}

}  // namespace flicpack
