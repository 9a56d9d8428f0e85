/*
 * Turns the paths of a command line into Input records and decides how a flic among them is to be
 * read. Classify probes each named file's bytes and keeps those of a GIF, APNG or flic in the
 * record, while a still carries its path alone. RefuseTooManyPictures and ChooseFlicReading work
 * on such records afterwards, from the kind, bytes and frame count filled in there.
 * ChooseFlicReading may then overwrite the depth that FlicOf took from the screen probe.
 */
#include "encode/inputs.h"

#include <algorithm>

#include "emulated/flic_as_written.h"
#include "emulated/picture_encoder.h"
#include "emulated/screen_probe.h"
#include "encode/input_probe.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "services/cli.h"
#include "services/files.h"
#include "write/targets.h"

namespace flicpack {
namespace {

// A flic keeps the depth of the screen the player chooses for it.
Input FlicOf(std::string path, std::vector<uint8_t> bytes) {
  Input in;
  in.path = std::move(path);
  in.kind = Input::Kind::kFlic;
  // Located before the move empties `bytes`; an offset and a size hold just as well for in.bytes
  // afterwards.
  in.at = LocateAnimation(bytes);
  in.bytes = std::move(bytes);
  std::span<const uint8_t> anim = std::span<const uint8_t>(in.bytes).subspan(in.at.offset, in.at.size);
  // The min keeps first() within an animation shorter than 128 bytes, where a larger count would
  // be undefined.
  const ScreenInfo screen = ProbeScreen(anim.first(std::min<size_t>(anim.size(), 128)));
  // 15 and 16 bits both give 16, 24 and more give 24 (so 32 gives 24), and the rest 8; `indexed`
  // asks for exactly 8.
  in.screen_depth = screen.bits == 15 || screen.bits == 16 ? 16 : screen.bits >= 24 ? 24 : 8;
  in.indexed = screen.bits == 8;
  return in;
}

Input Still(std::string path) {
  Input in;
  in.path = std::move(path);
  in.kind = Input::Kind::kStill;
  return in;
}

}  // namespace

// Copies the range that `at` names, which must lie within `bytes`: nothing is checked here.
std::vector<uint8_t> Input::Animation() const {
  auto begin = bytes.begin() + ptrdiff_t(at.offset);
  return std::vector<uint8_t>(begin, begin + ptrdiff_t(at.size));
}

std::vector<Input> Classify(const std::vector<std::string>& paths) {
  std::vector<Input> inputs;
  if (paths.empty()) throw Failure("no input given");
  for (const std::string& path : paths) {
    if (IsDirectory(path)) {
      std::vector<std::string> files = PngFilesIn(path);
      if (files.empty()) throw Failure(path + ": no PNG, JPEG or BMP files in this folder");
      // A folder's files are not probed: an animated PNG among them would count as one still,
      // though named by itself it becomes a kApng.
      for (std::string& f : files) inputs.push_back(Still(std::move(f)));
      continue;
    }
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (bytes.empty()) throw Failure(path + ": empty file");
    const InputKind kind = ProbeInput(bytes);
    if (kind == InputKind::kGif || kind == InputKind::kApng) {
      Input in;
      in.path = path;
      in.kind = kind == InputKind::kGif ? Input::Kind::kGif : Input::Kind::kApng;
      // The second probe is for the details: it fills in.apng, whose frame count
      // RefuseTooManyPictures adds up. It has to come before `bytes` is moved away.
      if (kind == InputKind::kApng) ProbeApng(bytes, &in.apng);
      in.bytes = std::move(bytes);
      inputs.push_back(std::move(in));
    } else if (kind == InputKind::kPng || kind == InputKind::kJpeg || kind == InputKind::kBmp) {
      inputs.push_back(Still(path));
    } else if (IsFlicKind(kind)) {
      inputs.push_back(FlicOf(path, std::move(bytes)));
    } else {
      // Kinds the probe knows but no encoding takes, such as WebP, web pages and palettes, end
      // here along with unknown ones.
      throw Failure(path + ": not a GIF, PNG, JPEG, BMP or FLI/FLC file");
    }
  }
  return inputs;
}

Input FlicInput(const std::string& name, std::vector<uint8_t> file) { return FlicOf(name, std::move(file)); }

void RefuseTooManyPictures(const std::vector<Input>& inputs) {
  // The sum runs over all inputs and is tested after each, so the failure names the input that
  // crosses the limit: GIFs of 40000 and 30000 images fail at the second, with 70000. A flic adds
  // 0.
  uint64_t counted = 0;
  for (const Input& in : inputs) {
    counted += in.kind == Input::Kind::kGif    ? CountGifImages(in.bytes)
               : in.kind == Input::Kind::kApng ? in.apng.frames
               : in.kind == Input::Kind::kStill ? 1
                                         : 0;
    if (counted > 65535)
      throw Failure(in.path + ": " + (in.kind == Input::Kind::kGif || in.kind == Input::Kind::kApng ? "its images make " : "it makes ") +
                    std::to_string(counted) + " pictures, more than the 65535 a flic holds");
  }
}

std::vector<uint8_t> DefaultPlayerProgram() {
  std::string path = DefaultPlayer();
  if (path.empty()) return {};
  std::vector<uint8_t> player = ReadWholeFile(path);
  std::span<const uint8_t> program = PlayerProgram(player);
  // Copied out while `player` still lives, since the span does not own its bytes.
  return std::vector<uint8_t>(program.begin(), program.end());
}

void ChooseFlicReading(Input& in, const EncodeOptions& options, std::string* refusal) {
  // On this return `refusal` is left as the caller set it, and plays_whole and shows_any keep
  // their defaults.
  if (in.kind != Input::Kind::kFlic || options.as_is) return;
  std::vector<uint8_t> player = options.player.empty() ? DefaultPlayerProgram() : options.player;
  FlicJudgement j = JudgeFlic(in.bytes, in.path, player);
  if (refusal) *refusal = j.readable ? "" : j.refusal;
  in.plays_whole = j.player_whole;
  in.shows_any = j.player_shown > 0;
  // Neither reading is complete here, but the player shows something, so the flic stays with the
  // player and the reason is kept. The player's own message is preferred, then the count of
  // missing frames, then a general phrase.
  if (!j.readable && !j.player_whole && in.shows_any) {
    auto frames = [](uint32_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    in.as_shown_why = (!j.player_message.empty()
                           ? "the player stops after " + frames(j.player_shown) + " (\"" + j.player_message + "\")"
                       : j.player_missing > 0 ? "the file is cut short: the player shows old pictures for " +
                                                    frames(j.player_missing) + " of its first pass"
                                              : std::string("the player does not play it whole")) +
                      ", and the format's reader does not take it (" + j.refusal + ")";
  }
  // Returning here leaves as_written false and the depth that FlicOf found.
  if (!j.NeedsReencode()) return;
  // What is larger than the player's screens at the depth it is encoded at stays refused
  // (or forced) as it is, unless --fit scales it: a file re-encoded at that size would not
  // be shown either.
  const uint16_t depth = options.depth ? options.depth : j.depth == 8 ? 8 : j.depth == 24 ? 24 : 16;
  uint16_t limit_width = 0, limit_height = 0;
  ScreenLimit(depth, limit_width, limit_height);
  // fit_width alone tells whether --fit was given, as its parser refuses a width of 0.
  if (!options.fit_width && (j.width > limit_width || j.height > limit_height)) return;
  in.as_written = true;
  // The depth of the file's own pictures, not options.depth, which counted only for the size limit
  // above.
  in.screen_depth = j.depth == 8 ? 8 : j.depth == 24 ? 24 : 16;
  in.indexed = j.depth == 8;
  std::string how = "re-encoded from the pictures the file defines";
  if (options.as_is_option) how += " (" + std::string(options.as_is_option) + " keeps it as it is)";
  if (!j.reader_warning.empty())
    how += "; damage: " + j.reader_warning;
  Warn(in.path + ": " + j.Why() + "; " + how);
}

}  // namespace flicpack
