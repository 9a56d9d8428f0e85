// What several subcommands share: reading an animation the way every command refuses what
// no player could take, finding the player, reporting a stop, how the exports play the
// animation (--passes, --no-cache, --crop, --screen) and which frames they keep (--frames), and the
// help texts of the options that mean the same everywhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulated/flic_as_written.h"
#include "emulated/inspect.h"
#include "emulated/render.h"
#include "emulated/pictures.h"

namespace CLI {
class App;
class Validator;
}

namespace flicpack {

// A file as the commands that play or describe an animation take it: its bytes, or for a
// web page flicpack made, the animation the page holds (a plain flic) and its options.
struct AnimationFile {
  std::vector<uint8_t> bytes;
  bool page = false;
  size_t page_size = 0;      // the page's own size
  std::string page_options;  // what the page plays with when its address names none
};
AnimationFile ReadAnimationFile(const std::string& path);

// The animation inside a file: all of it, or the part attached to a self-playing file.
std::span<const uint8_t> AnimationOf(const std::vector<uint8_t>& file);

// Reads an animation and refuses what no player could take for one.
Analysis CheckAnimation(const std::string& path, const std::vector<uint8_t>& file, bool warn,
                        std::span<const uint8_t> player = {});

// The player named, or the default one; fails with how to name one when there is none.
std::string PlayerOrDefault(const std::string& named);

// The exit status of an export: 0, or 1 with one line that quotes the player's message
// (its first line: the rest of a report is hex dumps) when it stopped. `hint` ends the line.
int ReportStop(const RenderResult& r, const std::string& input, const std::string& hint = "");

// Where the picture lies on the screen.
Rect CropOf(const Analysis& a);

// "A-B", "A-" or "A": frames in play order, numbered from 0 as `frames` names them.
struct FrameRange {
  uint32_t first = 0, last = UINT32_MAX;
  bool Holds(uint32_t i) const { return i >= first && i <= last; }
};
FrameRange ParseFrameRange(const std::string& text);

// --speed MS or --fps N: a frame's time whatever the header says.
struct SpeedChoice {
  int32_t ms = -1;    // -1: none chosen
  std::string said;   // "--speed 100" or "--fps 12", for messages
};
// Adds --speed and --fps (one excludes the other). `zero` allows --speed 0 (no wait), which
// only playing can show.
void AddSpeedOptions(CLI::App& sub, SpeedChoice& speed, bool zero);

// The frame time an export plays at: the chosen one, else the header's, and for a header
// speed of 0 (play as fast as the player can, which no file format can hold) 70 ms, with
// a warning naming the options that choose another.
int32_t ExportDelay(const SpeedChoice& speed, const Analysis& a, const std::string& input);

struct ExportArgs {
  std::string input, output, frames;
  std::string transparent;  // --transparent VALUE (common/transparency.h), "" for none
  SpeedChoice speed;
  uint32_t passes = 1, loop = 0;
  uint16_t scale = 1;
  bool no_cache = false, crop = false, screen = false, force = false, dither = false;
  bool as_written = false;  // the pictures the file defines, where the player shows others
  unsigned threads = 0;     // --threads: 0 for every core this process may use
};

// What an export plays: the file through the player, or the pictures the file defines,
// through the flic reader at the file's own size: with --as-written where the player stops
// on the file or shows it otherwise than it is written, and wherever the player has no
// screen for its pictures (one warning then says why). `a` (CheckAnimation's) is made to
// describe what is played: for the pictures as written their count, and the screen they
// lie on (where there is none, the pictures alone). The flic reader's judgement of the file
// beside the player is made once, when it is first needed.
class ExportedAnimation {
 public:
  ExportedAnimation(const ExportArgs& e, const std::vector<uint8_t>& file, Analysis& a);
  RenderResult Render(const RenderOptions& options, const FrameSink& sink) const;
  // ReportStop, its line ending with --as-written where the file holds frames past the
  // player's stop.
  int ReportStop(const RenderResult& r) const;

 private:
  const FlicJudgement& Judgement() const;

  const ExportArgs& e_;
  const std::vector<uint8_t>& file_;
  bool as_written_ = false;
  ScreenInfo screen_;
  Analysis analysed_;  // as CheckAnimation left it
  mutable std::optional<FlicJudgement> judged_;
};

// What of the emulated screen an export keeps unless --crop or --screen says: the whole
// screen as the player shows it (frames), or the picture alone (gif and the video exports).
enum class Keeps { kScreen, kPicture };

// How the exports play the animation and what of the screen they keep (--crop, --screen).
void AddPlayOptions(CLI::App& sub, ExportArgs& e, const char* passes_help, Keeps by_default);

// Whether the export keeps only the picture's rectangle.
bool PictureOnly(const ExportArgs& e, Keeps by_default);

// What a file's name says it holds, by its extension, and the command that writes such a
// file: one table, so that every command refuses a name that promises another kind of file
// in the same words and names the command the user was after.
struct NamedKind {
  const char* extension;  // lower case, without the dot
  const char* holds;      // "a WebP"
  const char* writer;     // "export": what `flicpack WRITER` writes
};
const std::vector<NamedKind>& NamedKinds();
// The kind `path`'s extension names (case aside), or nullptr for a name that says none.
const NamedKind* KindNamedBy(const std::string& path);
// The extension of `path`'s file name, lower case, without the dot ("" for none).
std::string ExtensionOf(const std::string& path);
// Refuses, as a usage error, an output whose name promises a kind of file this command
// does not write: "-o y.webp: gif writes a GIF; a WebP is written by 'flicpack export'".
// `writes` lists the extensions the command takes, `writes_what` says what it writes.
void RefuseMisnamedOutput(const std::string& output, std::initializer_list<const char*> writes,
                          const std::string& writes_what);

// A check for an option that takes a whole number from `least` to `most`: a value outside
// is said in those words ("--quality: -1 is not a whole number from 0 to 63"), not with the
// type's own limits.
CLI::Validator WholeNumber(uint64_t least, uint64_t most);

// The threads an export uses: --threads, else one for each processor this process may run
// on (as taskset or a container leaves them).
unsigned ThreadsToUse(const ExportArgs& e);

// The extensions an export takes from a folder: flics, and self-playing files and pages.
extern const std::vector<std::string> kAnimationExtensions;
extern const char* kBatchHelp;
extern const char* kPlayerHelp;
extern const char* kAnimationHelp;
extern const char* kOutputHelp;

}  // namespace flicpack
