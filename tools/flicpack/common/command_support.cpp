/*
 * Reads inputs, judges whether and how an animation can be exported, and turns option text into
 * checked values for the commands. ReadAnimationFile unwraps a web page into the animation it
 * holds, and CheckAnimation refuses what cannot be played and returns the Analysis the later steps
 * work from. ExportedAnimation may change that Analysis while it is constructed, so sizes and
 * frame counts must be read from it afterwards. Its judgement of the file is made once and shared
 * by the choice of renderer and the hint given when the player stops. Bad input is thrown as
 * Failure and bad option values as UsageError or the parser's own validation error.
 */
#include "common/command_support.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sched.h>

#include "common/encoding.h"
#include "common/transparency.h"
#include "emulated/flic_as_written.h"
#include "services/cli.h"
#include "services/files.h"
#include "flic/container.h"
#include "write/html_page.h"
#include "write/targets.h"

namespace flicpack {

AnimationFile ReadAnimationFile(const std::string& path) {
  AnimationFile f;
  // A page holds the largest flic as base64, a third larger, in the web player's markup.
  f.bytes = ReadWholeFile(path, [](std::span<const uint8_t> start) {
    const std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    // The set holds white space and the three bytes of a UTF-8 byte order mark, so a page saved
    // with a mark is still recognised by its '<'.
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string_view::npos || text[first] != '<') return LargestInput();
    const InputLimit flic = LargestInput();
    // Base64 writes 4 characters for each 3 bytes begun: 10 bytes give (10 + 2) / 3 * 4 = 16.
    // Another 64 MiB is allowed for the markup around it.
    return InputLimit{(flic.bytes + 2) / 3 * 4 + (uint64_t(64) << 20), "the most a page of flicpack's can hold"};
  });
  std::optional<PageContent> page;
  try {
    page = ReadPage(f.bytes);
  } catch (const Failure& damaged) {
    throw Failure(path + ": " + damaged.what());
  }
  // Without a page the bytes stay as they were read.
  if (page) {
    f.page = true;
    // The page's size must be taken before its bytes are replaced by the animation inside.
    f.page_size = f.bytes.size();
    f.page_options = std::move(page->options);
    f.bytes = std::move(page->animation);
  }
  return f;
}

// The span points into `file`, which has to outlive it and stay unchanged in size; a temporary
// will not do.
std::span<const uint8_t> AnimationOf(const std::vector<uint8_t>& file) {
  Located at = LocateAnimation(file);
  return std::span<const uint8_t>(file).subspan(at.offset, at.size);
}

// A refusal is thrown whatever `warn` says. With `warn` false the trial pass is skipped and the
// analysis' warnings are not printed, so `player` goes unused.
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

// A named player is returned unchecked, so a wrong path shows up when the file is read.
std::string PlayerOrDefault(const std::string& named) {
  if (!named.empty()) return named;
  std::string found = DefaultPlayer();
  if (found.empty())
    throw Failure("no player found: flicrun is neither beside flicpack nor installed; name one "
                  "with --player");
  return found;
}

// Returns the exit status: 0 without a word for a play that ran through, else 1 after one line
// such as: x.flc: the player stopped after 3 frames ("..."); what it showed is written.
int ReportStop(const RenderResult& r, const std::string& input, const std::string& hint) {
  if (!r.stopped) return 0;
  // The player's report runs to five lines (a frame header in hex, its size, magic and
  // chunks): the first says what stopped it, and is what a user acts on.
  std::string said = r.message.substr(0, r.message.find('\n'));
  while (!said.empty() && (said.back() == '\r' || said.back() == ' ')) said.pop_back();
  std::string line = input + ": the player stopped ";
  line += r.frames == 0 ? std::string("before it showed a frame")
                        : "after " + std::to_string(r.frames) + (r.frames == 1 ? " frame" : " frames");
  if (!said.empty()) line += " (\"" + said + "\")";
  if (r.frames > 0) line += "; what it showed is written";
  if (!hint.empty()) line += "; " + hint;
  std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), line.c_str());
  return 1;
}

ExportedAnimation::ExportedAnimation(const ExportArgs& e, const std::vector<uint8_t>& file, Analysis& a)
    : e_(e), file_(file), screen_(a.screen), analysed_(a) {
  const bool no_screen = a.screen.kind == ScreenKind::kNone || a.screen.ends_play;
  // In the usual case the file is not judged here at all; ReportStop may still ask for the
  // judgement later.
  if (!e.as_written && !no_screen) return;
  const FlicJudgement& j = Judgement();
  if (!j.readable) {
    // A file outside what the reader takes (the one-bit kind, say) that the player shows
    // whole is exported as shown; one it stops on has no other view to give, and without
    // --as-written the player's own stop is reported.
    if (e.as_written && !j.player_whole) throw Failure(e.input + ": --as-written: " + j.refusal);
    return;
  }
  // Even with --as-written, a file that needs no re-encoding stays with the player's own
  // rendering.
  if (!j.NeedsReencode()) return;
  as_written_ = true;
  const std::string why =
      no_screen ? "the player has no screen for a " + std::to_string(j.width) + "x" + std::to_string(j.height) +
                      " picture of depth " + std::to_string(j.depth) +
                      (a.screen.message.empty() ? std::string() : " (\"" + a.screen.message + "\")")
                : j.Why();
  Warn(e.input + ": " + why + "; exported as the file defines its pictures" + (no_screen ? ", at their own size" : "") +
       (j.reader_warning.empty() ? "" : "; damage: " + j.reader_warning));
  // The count has 16 bits: without the limit, 70000 frames would wrap to 4464.
  a.frame_count = uint16_t(std::min<uint32_t>(j.format_frames, 65535));
  if (no_screen) {
    // The pictures alone: a screen of their size, which they fill.
    ScreenInfo& s = a.screen;
    // Crop and screen are made equal, so keeping the picture alone or the whole screen gives the
    // same result.
    s.width = s.crop_width = j.width;
    s.height = s.crop_height = j.height;
    s.crop_x = s.crop_y = 0;
  }
}

// Judged on the first call and kept, so later calls cost nothing and the reference stays good as
// long as the object. The comparison is with the default player, not one named on the command
// line.
const FlicJudgement& ExportedAnimation::Judgement() const {
  if (!judged_) judged_ = JudgeFlic(file_, e_.input, DefaultPlayerProgram(), analysed_);
  return *judged_;
}

// The as-written path takes only the passes, the delay and `same` from `options`; whatever else is
// set there has no effect on it.
RenderResult ExportedAnimation::Render(const RenderOptions& options, const FrameSink& sink) const {
  if (!as_written_) return flicpack::Render(file_, options, sink);
  return PlayAsWritten(file_, e_.input, options.passes, screen_, sink, options.delay_ms, options.same);
}

int ExportedAnimation::ReportStop(const RenderResult& r) const {
  if (!r.stopped) return 0;
  std::string hint;
  // With --as-written already given, a hint to use it would be pointless.
  if (!e_.as_written) {
    const FlicJudgement& j = Judgement();
    // Only where it gives more than the player showed.
    if (j.readable && j.NeedsReencode() && j.format_frames > r.frames)
      hint = "the file holds " + std::to_string(j.format_frames) +
             (j.format_frames == 1 ? " frame" : " frames") + " as the format reads it: --as-written exports them";
  }
  return flicpack::ReportStop(r, e_.input, hint);
}

Rect CropOf(const Analysis& a) {
  return Rect{a.screen.crop_x, a.screen.crop_y, a.screen.crop_width, a.screen.crop_height};
}

// "5" gives frame 5 alone, "3-7" both ends included, and "5-" leaves `last` at its default. An
// empty text gives the default range.
FrameRange ParseFrameRange(const std::string& text) {
  FrameRange r;
  if (text.empty()) return r;
  auto number = [&](const std::string& s, uint32_t& v) {
    // Nine digits at most keep the value below 2^32, so neither stoul nor the cast can overflow.
    // The same test refuses "-5", whose first number is empty, and "3-5-7", whose second holds a
    // dash.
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

// `by_default` changes the help texts and nothing else; the choice itself is made in PictureOnly,
// which must be given the same value.
void AddPlayOptions(CLI::App& sub, ExportArgs& e, const char* passes_help, Keeps by_default) {
  sub.add_option("--passes", e.passes, passes_help)
      ->check(WholeNumber(1, 1000000))->capture_default_str();
  sub.add_flag("--no-cache", e.no_cache, "Play without the replay cache, as the player's /NOXMS");
  const bool picture = by_default == Keeps::kPicture;
  CLI::Option* crop = sub.add_flag("--crop", e.crop, picture ? "Keep only the picture's rectangle (the default)"
                                                             : "Keep only the picture's rectangle instead of the whole emulated screen");
  sub.add_flag("--screen", e.screen, picture ? "Keep the whole emulated screen, as the player shows it, instead of the picture alone"
                                             : "Keep the whole emulated screen, as the player shows it (the default)")
      ->excludes(crop);
  AddSpeedOptions(sub, e.speed, false);
  sub.add_option("--transparent", e.transparent,
                 "Make these pixels fully transparent: a palette index (0-255), a colour RRGGBB, or auto "
                 "(the colour of the picture's four corners when they agree); all others stay exact and opaque")
      ->type_name("VALUE")
      ->check(CLI::Validator(
          [](std::string& v) {
            // A validator reports by returning text, so the exception is turned into it. The
            // option's name is cut off because the parser adds it itself; a message shorter than
            // that prefix would make substr throw.
            try {
              Transparency::Check(v);
            } catch (const UsageError& e) {
              return std::string(e.what()).substr(std::string("--transparent ").size());
            }
            return std::string();
          },
          ""));
  sub.add_flag("--as-written", e.as_written, "Export the pictures the file defines, at its own size, where the player stops on it or shows others");
}

// The callbacks keep a reference to `speed` and run during parsing, so it must live until then.
// Both options write the same two fields, which is why they exclude each other.
void AddSpeedOptions(CLI::App& sub, SpeedChoice& speed, bool zero) {
  const uint64_t least = zero ? 0 : 1;
  CLI::Option* ms = sub.add_option_function<std::string>(
                           "--speed",
                           [&speed, least](const std::string& v) {
                             // The validator takes a reference it may change, so it gets a copy.
                             std::string text = v;
                             std::string bad = WholeNumber(least, 65535)(text);
                             if (!bad.empty()) throw CLI::ValidationError("--speed", bad);
                             speed.ms = int32_t(std::stoul(v));
                             speed.said = "--speed " + v;
                           },
                           zero ? "A frame's time in milliseconds, whatever the header says (0: no wait)"
                                : "A frame's time in milliseconds, whatever the header says")
                           ->type_name("MS");
  sub.add_option_function<std::string>(
         "--fps",
         [&speed](const std::string& v) {
           std::string text = v;
           std::string bad = WholeNumber(1, 1000)(text);
           if (!bad.empty()) throw CLI::ValidationError("--fps", bad);
           // The player counts whole milliseconds: the nearest one.
           const unsigned long n = std::stoul(v);
           // This is 1000 / n rounded to nearest in whole numbers: 30 gives 2030 / 60 = 33, 60
           // gives 2060 / 120 = 17. The highest rate, 1000, still gives 1, so the result never
           // becomes 0, which would mean no wait.
           speed.ms = int32_t((2000 + n) / (2 * n));
           speed.said = "--fps " + v;
         },
         "Frames a second, whatever the header says (a frame's time is the nearest whole millisecond)")
      ->type_name("N")
      ->excludes(ms);
}

// A negative `speed.ms` means that no speed was given. The -1 returned then leaves the header's
// own time in force; only a header without a usable time gets the fixed one, with a warning.
int32_t ExportDelay(const SpeedChoice& speed, const Analysis& a, const std::string& input) {
  if (speed.ms >= 0) return speed.ms;
  if (a.delay_ms > 0) return -1;
  Warn(input + ": the header's speed is 0, which plays as fast as the player can; exported at 70 ms a "
               "frame (--speed MS or --fps N chooses another)");
  return 70;
}

bool PictureOnly(const ExportArgs& e, Keeps by_default) {
  // --screen only overrides the default, and the parser lets it and --crop not be given together.
  return e.crop || (!e.screen && by_default == Keeps::kPicture);
}

// Extensions are written as ExtensionOf returns them, lower case without the dot. The third field
// is printed after "flicpack " in a refusal, so it has to read as a command. The table is static
// because KindNamedBy hands out pointers into it.
const std::vector<NamedKind>& NamedKinds() {
  static const std::vector<NamedKind> kinds = {
      {"flc", "an FLC", "encode"},
      {"fli", "an FLI", "encode"},
      {"gif", "a GIF", "gif"},
      {"apng", "an APNG", "export"},
      {"png", "an animated PNG", "export"},
      {"webp", "a WebP", "export"},
      {"mkv", "an MKV video", "export"},
      {"webm", "a WebM video", "export"},
      {"mp4", "an MP4 video", "export"},
      {"exe", "a Windows program", "make --target windows-x86_64"},
      {"html", "a web page", "make --html"},
      {"htm", "a web page", "make --html"},
  };
  return kinds;
}

std::string ExtensionOf(const std::string& path) {
  std::string name = BaseNameOf(path);
  size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".gif" gives "", while "a.b.GIF" gives
  // "gif".
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const NamedKind* KindNamedBy(const std::string& path) {
  if (path == "-") return nullptr;
  const std::string ext = ExtensionOf(path);
  for (const NamedKind& k : NamedKinds())
    if (ext == k.extension) return &k;
  return nullptr;
}

// Refuses a name only when its extension belongs to a listed kind that is not in `writes`. An
// unlisted extension, no extension and "-" all pass.
void RefuseMisnamedOutput(const std::string& output, std::initializer_list<const char*> writes,
                          const std::string& writes_what) {
  const NamedKind* kind = KindNamedBy(output);
  if (!kind) return;
  for (const char* ext : writes)
    if (std::string(ext) == kind->extension) return;
  throw UsageError("-o " + output + ": " + CurrentCommand() + " writes " + writes_what + "; " +
                   kind->holds + " is written by 'flicpack " + kind->writer + "'");
}

// An empty result means the text is valid, as the parser expects. The digits-only test comes first
// because strtoull would accept a sign or leading spaces, and would turn "-1" into a huge number.
CLI::Validator WholeNumber(uint64_t least, uint64_t most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        // Twenty digits hold every value of 64 bits; more are out of range whatever they say.
        bool fits = !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
        if (fits) {
          // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a
          // good value. Twenty digits can still overflow, as 99999999999999999999 does.
          errno = 0;
          unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
          fits = errno != ERANGE && v >= least && v <= most;
        }
        if (fits) return std::string();
        // A long value is shown by its start: the line stays one short line.
        return (text.size() > 24 ? text.substr(0, 24) + "..." : text) + ": expected a whole number from " +
               std::to_string(least) + " to " + std::to_string(most);
      },
      "");
}

// Lower case without the dot, the form in which PlanBatch compares extensions.
const std::vector<std::string> kAnimationExtensions = {"fli", "flc", "html", "htm", "exe"};
// Texts that begin with a semicolon are endings, to be appended to an option's own description.
const char* kBatchHelp = "; several, or folders (their .fli, .flc, .html and .exe files), give one output each in the folder -o names";
const char* kPlayerHelp = "The player program (default: flicrun beside flicpack, else the installed one)";
const char* kAnimationHelp = "A FLI/FLC file, a self-playing file or web page; - for standard input";
const char* kOutputHelp = "; - for standard output";

// A count of 0 means none was given. The cores this process may use are counted, not all the
// machine has.
unsigned ThreadsToUse(const ExportArgs& e) {
  if (e.threads) return e.threads;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  return 1;  // where no one says (the web app's worker): one thread, no other
}

}  // namespace flicpack
