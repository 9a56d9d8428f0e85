/*
 * Turns the findings of an analysis into one line of text that tells the user why the player fails
 * to show a file as it should and, for many causes, what to do about it. Advise tests the causes
 * in a fixed order and returns the first that holds, or an empty string. CannotShowReason prefers
 * the advice already stored in the analysis and runs Advise only when there is none. SetAsWritten
 * rewrites that stored advice, keeping its cause and swapping its remedy, so the advice has to be
 * in place before it is called.
 */
#include "emulated/advice.h"

#include "emulated/description_words.h"
#include "emulated/screen_probe.h"

namespace flicpack {

using namespace words;

namespace {

// What re-encodes the pictures the file defines into a flic the player shows whole: encode
// as it is, or where they are larger than the screens of their depth, --fit to those, or
// a depth whose screens hold them.
std::string ReencodeRemedy(const Analysis& a, uint32_t frames) {
  const std::string defined = Format("the %u frame%s the file defines", unsigned(frames), frames == 1 ? "" : "s");
  struct Limit {
    unsigned width, height;
  };
  // Largest picture per depth class, both limits inclusive. Advise's size messages state the same
  // numbers, so the two must change together.
  auto limit = [](unsigned depth) {
    return depth == 24 ? Limit{640, 480} : depth == 16 ? Limit{800, 600} : Limit{1024, 768};
  };
  auto fits = [&](unsigned depth) { return a.width <= limit(depth).width && a.height <= limit(depth).height; };
  // Depth 15 counts as 16, and whatever is not 15, 16 or 24 counts as 8, one-bit pictures
  // included.
  const unsigned depth = a.depth == 24 ? 24 : a.depth == 15 || a.depth == 16 ? 16 : 8;
  if (fits(depth))
    return "`flicpack encode` re-encodes " + defined +
           " into a flic the player shows whole (make and play do so by themselves)";
  std::string remedy = Format("`flicpack encode --fit %ux%u` scales ", limit(depth).width, limit(depth).height) +
                       defined + " down to a flic the player shows whole";
  // Only lower depths are tried, as the picture's own has just failed. A 900x700 picture of depth
  // 24 gets --fit 640x480, is too large for depth 16 and is offered --depth 8; one of 1200x900 is
  // offered no depth.
  for (unsigned lower : {16u, 8u})
    if (lower < depth && fits(lower))
      remedy += Format(", `--depth %u` keeps their size in %s (shown up to %ux%u)", lower,
                       lower == 16 ? "hi-colour" : "256 colours", limit(lower).width, limit(lower).height);
  return remedy + " (make takes the same options)";
}

}  // namespace

// The order of the tests decides the answer: a header without a usable screen hides whatever is
// wrong in the frames, and a bad record or chunk hides missing frames.
std::string Advise(const Analysis& a) {
  const unsigned w = a.width, h = a.height, d = a.depth;
  // Depth 15 is hi-colour only with a type word of 0; with another it is neither of the two and
  // gets its own answer first below.
  const bool true_colour = d == 24, hi = d == 16 || (d == 15 && a.magic == 0);
  if (a.screen.ends_play || a.screen.kind == ScreenKind::kNone) {
    if (d == 15 && a.magic != 0)
      return "depth 15 needs header type word 0 for the hi-colour modes; `flicpack encode "
             "--depth 16` writes a file the player shows";
    // Pictures larger than the screens of their depth: the cause alone. What re-encodes
    // them depends on whether the file's pictures can be read at all (SetAsWritten), and
    // a hostile header states sizes no picture has.
    if (true_colour && (w > 640 || h > 480))
      return Format("true colour is shown up to 640x480 and this picture is %ux%u", w, h);
    if (hi && (w > 800 || h > 600))
      return Format("hi-colour is shown up to 800x600 and this picture is %ux%u", w, h);
    if (d == 1 && (w > 640 || h > 480))
      return Format("one-bit pictures are shown up to 640x480 and this one is %ux%u", w, h);
    if (!true_colour && !hi && d != 1 && d != 15 && (w > 1024 || h > 768))
      return Format("256-colour pictures are shown up to 1024x768 and this one is %ux%u", w, h) +
             (d == 0 || d == 8 ? std::string() : Format(" (the player takes depth %u for 256 colours)", d));
    // Reached when no screen was found although the size keeps within the limits above, so the
    // analysis's own message is quoted.
    return "the player's display adapter has no mode for a " + Format("%ux%u", w, h) +
           " picture of depth " + std::to_string(d) + ": \"" + a.screen.message + "\"";
  }
  size_t last = LastFrameIndex(a);
  // `last` is an index and is itself included; the list may end before it.
  for (size_t i = 0; i <= last && i < a.frames.size(); ++i) {
    const FrameInfo& f = a.frames[i];
    if (!f.IsFrame()) {
      // The offset suggested is the one just past the prefix record: a record at 128 of 50 bytes
      // gives 178.
      if (i == 0 && f.magic == 0xF100)
        return Format("the header's first-frame offset (%u) points at the prefix record, not "
                      "at the first frame; the frames begin at offset %u",
                      unsigned(a.first_frame), unsigned(f.offset + f.size));
      if (i == 0 && f.offset == 0)
        return Format("the header's first-frame offset is 0 while its type word is 0x%04X: the "
                      "player reads the header as the first frame; set the offset (128 with "
                      "no prefix record)", unsigned(a.magic));
      if (!KnownRecord(f.magic))
        return Format("frame %zu at offset %u is a record of an unknown kind (magic 0x%04X), "
                      "which the player stops on; the format passes over it by its size",
                      i, unsigned(f.offset), unsigned(f.magic));
      return Format("frame %zu at offset %u has magic 0x%04X: the file is damaged there, and "
                    "the player stops", i, unsigned(f.offset), unsigned(f.magic));
    }
    for (const ChunkInfo& c : f.chunk_list) {
      // The first chunk without a decoder on this screen settles the answer, since every case
      // below returns.
      if (ChunkDecoded(a.screen, c.type)) continue;
      switch (c.type) {
        case 12:
          return Format("frame %zu has line deltas (type 12, as FLI files have them), which the "
                        "player decodes only on the 320x200 and the one-bit screens; for this "
                        "%ux%u screen `flicpack encode` writes word deltas (type 7)", i,
                        unsigned(a.screen.width), unsigned(a.screen.height));
        case 7:
          // No command writes one-bit files, nor reads their frames past the player's stop.
          return Format("frame %zu has word deltas (type 7), which the player does not decode on "
                        "the one-bit screens; they take line deltas (type 12)", i);
        case 25:
        case 27:
          return Format("frame %zu has direct-colour chunks (type %u), which need a hi- or "
                        "true-colour screen, and the header's depth %u chooses %s; set the depth "
                        "(15 with type word 0, 16 or 24) or `flicpack encode --depth 16`",
                        i, unsigned(c.type), d, KindName(a.screen.kind));
        default:
          return Format("frame %zu has a chunk of type %u (%s), for which the player has no "
                        "decoder on %s; `flicpack encode` writes byte runs and deltas the player "
                        "takes", i, unsigned(c.type), ChunkName(c.type), KindName(a.screen.kind));
      }
    }
  }
  // With `last` 10 and 10 frames listed, a first missing index of 10 fails both comparisons and is
  // left to the ring-frame test.
  if (a.missing_frames > 0 && a.stop_message.empty() &&
      (a.first_missing < last || a.first_missing < a.frames.size()))
    return Format("the file is cut short: %s; the player shows old pictures in their place",
                  MissingFrames(a).c_str());
  // Playing up to index `last` takes last + 1 frames: with `last` 10, a file of 10 frames is
  // reported and one of 11 is not.
  if (a.frames_in_file <= last && a.chain_break.empty())
    return Format("the animation has %u frame%s and %s after %s%s, so the player "
                  "reads on past its end; `flicpack encode` writes the ring frame",
                  unsigned(a.frames_in_file), a.frames_in_file == 1 ? "" : "s",
                  // A header that counts none has no ring frame: every later pass plays frame 1.
                  a.frame_count == 0 ? "nothing" : "no ring frame", a.frames_in_file == 1 ? "it" : "them",
                  a.frame_count == 0 ? " for the later passes to play" : "");
  if (!a.chain_break.empty()) return "the file is damaged " + a.chain_break;
  return "";
}

// Never empty: where no cause is found, the plain fact that the player stops stands in.
std::string CannotShowReason(const Analysis& a) {
  if (!a.advice.empty()) return a.advice;
  std::string advice = Advise(a);
  return advice.empty() ? "the player stops" : advice;
}

// The result is stored in every case; warnings and advice change only if the file's pictures were
// read and re-encoding is called for.
void SetAsWritten(Analysis& a, const Analysis::AsWritten& w, const std::string& why,
                  const std::string& detail) {
  a.as_written = w;
  if (!w.read || !w.reencode) return;
  // first_different counts from 1 so that 0 can mean no difference; the message counts from 0.
  if (w.first_different != 0)
    a.warnings.push_back(Format("the player shows frame %u otherwise than the file defines it",
                                unsigned(w.first_different - 1)) + (detail.empty() ? "" : " " + detail));
  // The advice of the player's own view names the cause; its remedy gives way to the one
  // that works for every such file.
  std::string cause = a.advice;
  // A backtick marks a command, and the clause holding it is cut off. "; " is looked for first
  // because commas also occur inside clauses: in "set the depth (15 with type word 0, 16 or 24) or
  // `flicpack" a cut at the last comma would leave half a parenthesis. With neither separator the
  // whole text goes.
  if (size_t tick = cause.find('`'); tick != std::string::npos) {
    size_t cut = cause.rfind("; ", tick);
    if (cut == std::string::npos) cut = cause.rfind(", ", tick);
    cause.resize(cut == std::string::npos ? 0 : cut);
  }
  // A file cut short: the cause says all the player does with it.
  const bool cut_short = a.missing_frames > 0 && a.stop_message.empty() && !cause.empty();
  // `why` stands alone without a cause, is dropped for a file cut short, and otherwise follows the
  // cause.
  std::string text = cause.empty() ? why : cut_short || why.empty() ? cause : cause + "; " + why;
  a.advice = (text.empty() ? "" : text + "; ") + ReencodeRemedy(a, w.frames);
}

}  // namespace flicpack
