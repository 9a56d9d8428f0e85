#include "common/command_support.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "common/encoding.h"
#include "read/flic_as_written.h"
#include "services/cli.h"
#include "services/files.h"
#include "write/container.h"
#include "write/html_page.h"

namespace flicpack {

AnimationFile ReadAnimationFile(const std::string& path) {
  AnimationFile f;
  f.bytes = ReadWholeFile(path);
  std::optional<PageContent> page;
  try {
    page = ReadPage(f.bytes);
  } catch (const Failure& damaged) {
    throw Failure(path + ": " + damaged.what());
  }
  if (page) {
    f.page = true;
    f.page_size = f.bytes.size();
    f.page_options = std::move(page->options);
    f.bytes = std::move(page->animation);
  }
  return f;
}

std::span<const uint8_t> AnimationOf(const std::vector<uint8_t>& file) {
  Located at = LocateAnimation(file);
  return std::span<const uint8_t>(file).subspan(at.offset, at.size);
}

Analysis CheckAnimation(const std::string& path, const std::vector<uint8_t>& file, bool warn,
                        std::span<const uint8_t> player) {
  Analysis a = Analyse(file);
  std::string refusal = Refusal(a);
  if (!refusal.empty()) throw Failure(path + ": " + refusal);
  if (warn) {
    // Played as attached to this player: exactly the file that make writes.
    PlayOnePass(a, AnimationOf(file), player);
    for (const auto& w : a.warnings) Warn(path + ": " + w);
  }
  return a;
}

std::string PlayerOrDefault(const std::string& named) {
  if (!named.empty()) return named;
  std::string found = DefaultPlayer();
  if (found.empty())
    throw Failure("no player found: flicrun is neither beside flicpack nor installed; name one "
                  "with --player");
  return found;
}

int ReportStop(const RenderResult& r) {
  if (!r.stopped) return 0;
  std::fprintf(stderr, "%sthe player stopped after %u frame%s:\n", MessagePrefix().c_str(),
               unsigned(r.frames), r.frames == 1 ? "" : "s");
  std::string message = r.message;
  if (!message.empty() && message.back() != '\n') message += '\n';
  std::fputs(message.c_str(), stderr);
  return 1;
}

ExportedAnimation::ExportedAnimation(const ExportArgs& e, const std::vector<uint8_t>& file, Analysis& a)
    : e_(e), file_(file), screen_(a.screen) {
  const bool no_screen = a.screen.kind == ScreenKind::kNone || a.screen.ends_play;
  if (!e.as_written && !no_screen) return;
  FlicJudgement j = JudgeFlic(file, e.input, DefaultPlayerProgram());
  if (!j.readable) {
    // A file outside what the reader takes (the one-bit kind, say) that the player shows
    // whole is exported as shown; one it stops on has no other view to give, and without
    // --as-written the player's own stop is reported.
    if (e.as_written && !j.player_whole) throw Failure(e.input + ": --as-written: " + j.refusal);
    return;
  }
  if (!j.NeedsReencode()) return;
  as_written_ = true;
  const std::string why =
      no_screen ? "the player has no screen for a " + std::to_string(j.width) + "x" + std::to_string(j.height) +
                      " picture of depth " + std::to_string(j.depth) +
                      (a.screen.message.empty() ? std::string() : " (\"" + a.screen.message + "\")")
                : j.Why();
  Warn(e.input + ": " + why + "; exported as the file defines its pictures" + (no_screen ? ", at their own size" : "") +
       (j.reader_warning.empty() ? "" : "; damage: " + j.reader_warning));
  a.frame_count = uint16_t(std::min<uint32_t>(j.format_frames, 65535));
  if (no_screen) {
    // The pictures alone: a screen of their size, which they fill.
    ScreenInfo& s = a.screen;
    s.width = s.crop_width = j.width;
    s.height = s.crop_height = j.height;
    s.crop_x = s.crop_y = 0;
  }
}

RenderResult ExportedAnimation::Render(const RenderOptions& options, const FrameSink& sink) const {
  if (!as_written_) return flicpack::Render(file_, options, sink);
  return PlayAsWritten(file_, e_.input, options.passes, screen_, sink);
}

int ReportExportStop(const RenderResult& r, const ExportArgs& e, std::span<const uint8_t> file) {
  int status = ReportStop(r);
  if (!r.stopped || e.as_written) return status;
  FlicJudgement j = JudgeFlic(file, e.input, DefaultPlayerProgram());
  if (j.readable && j.NeedsReencode())
    std::fprintf(stderr, "%sthe file holds %u frame%s as the format reads it: --as-written exports them\n",
                 MessagePrefix().c_str(), unsigned(j.format_frames), j.format_frames == 1 ? "" : "s");
  return status;
}

Rect CropOf(const Analysis& a) {
  return Rect{a.screen.crop_x, a.screen.crop_y, a.screen.crop_width, a.screen.crop_height};
}

FrameRange ParseFrameRange(const std::string& text) {
  FrameRange r;
  if (text.empty()) return r;
  auto number = [&](const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("--frames " + text + ": expected A-B, A- or A with frame numbers from 0");
    v = uint32_t(std::stoul(s));
  };
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    number(text, r.first);
    r.last = r.first;
  } else {
    number(text.substr(0, dash), r.first);
    if (dash + 1 < text.size()) number(text.substr(dash + 1), r.last);
  }
  if (r.last < r.first) throw UsageError("--frames " + text + ": the range ends before it begins");
  return r;
}

void AddPlayOptions(CLI::App& sub, ExportArgs& e, const char* passes_help, Keeps by_default) {
  sub.add_option("--passes", e.passes, passes_help)
      ->check(CLI::Range(1u, 1000000u).description(""))->capture_default_str();
  sub.add_flag("--no-cache", e.no_cache, "Play without the replay cache, as the player's /NOXMS");
  const bool picture = by_default == Keeps::kPicture;
  CLI::Option* crop = sub.add_flag("--crop", e.crop, picture ? "Keep only the picture's rectangle (the default)"
                                                             : "Keep only the picture's rectangle instead of the whole emulated screen");
  sub.add_flag("--screen", e.screen, picture ? "Keep the whole emulated screen, as the player shows it, instead of the picture alone"
                                             : "Keep the whole emulated screen, as the player shows it (the default)")
      ->excludes(crop);
  sub.add_flag("--as-written", e.as_written, "Export the pictures the file defines, at its own size, where the player stops on it or shows others");
}

bool PictureOnly(const ExportArgs& e, Keeps by_default) {
  return e.crop || (!e.screen && by_default == Keeps::kPicture);
}

const char* kPlayerHelp = "The player program (default: flicrun beside flicpack, else the installed one)";
const char* kAnimationHelp = "A FLI/FLC file, a self-playing file or web page; - for standard input";
const char* kOutputHelp = "; - for standard output";

}  // namespace flicpack
