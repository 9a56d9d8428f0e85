/*
 * Puts an analysis into aligned lines of text for a person. FormatText composes the whole
 * description as one string and leaves out lines that have nothing to say, with FlagsText and
 * ChunksFit helping on single lines. TextWriter prints each description as soon as it is added, so
 * nothing waits for Finish, and it remembers only whether something was printed before, to place
 * the blank line between two files.
 */
#include "emulated/info_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "emulated/description_words.h"
#include "flic/format.h"

namespace flicpack {

using namespace words;

namespace {

using flicrun::flic::kFliMagic;

// A record's chunk count when that many chunks (6 bytes each at least) fit in it.
bool ChunksFit(const FrameInfo& f) { return f.size >= 16 && uint64_t(f.chunks) * 6 <= f.size - 16; }

// The header's flags, in words. Writers set 0x0003 once the file is finished (bit 0) and
// its ring frame written (bit 1); the player does not read them.
std::string FlagsText(const Analysis& a) {
  std::string text = Format("0x%04X", unsigned(a.flags));
  if (a.flags == 0x0003) return text + " (the writer finished the file: ring frame and header written; the player does not read them)";
  if (a.flags == 0) return text + " (not set; the player does not read them)";
  // Reached when the flags are neither 0 nor exactly 0x0003, so each part is named for itself:
  // 0x0011 gives "bit 0: the file finished, 0x0010: no meaning".
  std::vector<std::string> said;
  if (a.flags & 1) said.push_back("bit 0: the file finished");
  if (a.flags & 2) said.push_back("bit 1: the ring frame written");
  if (a.flags & ~3u) said.push_back(Format("0x%04X: no meaning", unsigned(a.flags & ~3u)));
  std::string all;
  for (const std::string& part : said) all += (all.empty() ? "" : ", ") + part;
  return text + " (" + all + "; the player does not read them)";
}

// The stream is borrowed and not closed here. any_ is set only after a description was written, so
// the blank line stands between descriptions and not before the first one.
class TextWriter : public InfoWriter {
 public:
  TextWriter(std::FILE* out, bool frames) : out_(out), frames_(frames) {}
  void Add(const Analysis& a, const std::string& name) override {
    if (any_) std::fputc('\n', out_);
    const std::string text = FormatText(a, name, frames_);
    std::fwrite(text.data(), 1, text.size(), out_);
    any_ = true;
  }
  // Leaves any_ as it is too, so a failed file adds no blank line of its own.
  void AddFailure(const std::string&, const std::string&) override {}
  void Finish() override {}

 private:
  std::FILE* out_;
  bool frames_;
  bool any_ = false;
};

}  // namespace

std::string FormatText(const Analysis& a, const std::string& name, bool list_frames) {
  std::string out;
  // Keys are padded to 14 characters so that the values line up in one column. A key of 14
  // characters or more would run into its value; the longest here, "chain breaks:", has 13.
  auto line = [&](const char* key, const std::string& value) {
    out += Format("%-14s", key) + value + "\n";
  };
  // The web page is tested first, since a page that also counts as self-playing should be named by
  // the narrower kind.
  line("file:", name + " (" + Bytes(a.file_size) +
                    (a.page ? ", a self-playing web page)" : a.self_playing ? ", self-playing)" : ")"));
  if (a.self_playing && !a.system.empty()) line("player:", "for " + a.system);
  if (a.self_playing)
    line("animation:", Format("at offset %zu, ", a.animation_offset) + Bytes(a.animation_size));
  if (a.page)
    line("animation:", "held in the page, " + Bytes(a.animation_size) + "; it plays with " +
                           (a.page_options.empty() ? std::string("no options") : "\"" + a.page_options + "\"") +
                           " unless its address names others");
  line("type:", Format("%s (magic 0x%04X)", TypeName(a.magic), unsigned(a.magic)));
  line("size:", Bytes(a.size) + " (the header's size field)");
  line("picture:", Format("%ux%u, depth %u", unsigned(a.width), unsigned(a.height), unsigned(a.depth)));
  line("flags:", FlagsText(a));
  // The raw speed is shown with the unit its header type gives it, next to delay_ms, which is
  // already in milliseconds for both types.
  std::string speed = Format("%u (%s) = %d ms a frame", unsigned(a.speed),
                             a.magic == kFliMagic ? "1/70 s" : "ms", int(a.delay_ms));
  // The rate is left out for a delay of 0, which would divide by zero; 70 ms gives 14.29 frames a
  // second.
  if (a.delay_ms > 0) speed += Format(", %.2f frames a second", 1000.0 / a.delay_ms);
  else speed += ", no wait between frames";
  line("speed:", speed);
  // Shared by the file's own delay and a chosen one. The loop is one frame shorter than the first
  // pass because it leaves out frame 0: a header count of 27 gives a loop of 27 frames and a first
  // pass of 28.
  auto duration = [](const Timing& t) {
    return Format("%.3f s a loop (%u frame%s); the first pass %.3f s (%u frame%s)",
                  double(t.loop_ms) / 1000, unsigned(t.loop_frames), t.loop_frames == 1 ? "" : "s",
                  double(t.first_pass_ms) / 1000, unsigned(t.first_pass_frames), t.first_pass_frames == 1 ? "" : "s");
  };
  line("duration:", duration(TimingOf(a, a.delay_ms)));
  // Negative means that nothing was chosen. A chosen delay, even 0, takes the place of the hint
  // about exports, which is given only when the file itself has no wait.
  if (a.chosen_delay_ms >= 0) {
    std::string chosen = Format("%d ms a frame (%s)", int(a.chosen_delay_ms), a.chosen_by.c_str());
    if (a.chosen_delay_ms > 0) chosen += Format(", %.2f frames a second", 1000.0 / a.chosen_delay_ms);
    else chosen += ", no wait between frames";
    line("chosen:", chosen);
    line("chosen time:", duration(TimingOf(a, a.chosen_delay_ms)));
  } else if (a.delay_ms == 0) {
    line("exports:", "at 70 ms a frame, since no file format holds no wait (--speed MS or --fps N chooses another)");
  }
  if (a.magic != kFliMagic) {
    line("aspect:", a.aspect_x && a.aspect_y ? Format("%u:%u", unsigned(a.aspect_x), unsigned(a.aspect_y))
                                             : std::string("not set"));
    // The writer's number follows the date only when it is not 0, and its name only when
    // CreatorName knows it. A nonzero date that FlcDate cannot read is shown in hexadecimal
    // instead of being dropped.
    auto when = [&](uint32_t date, uint32_t who) {
      // Who wrote it belongs to when: beside "not set" a serial number says nothing.
      if (date == 0) return std::string("not set");
      std::string text = FlcDate(date);
      if (text.empty()) text = Format("0x%08X (no date)", unsigned(date));
      std::string by = CreatorName(who);
      if (who != 0) text += Format(", by 0x%08X", unsigned(who)) + (by.empty() ? "" : " (" + by + ")");
      return text;
    };
    line("created:", when(a.created, a.creator));
    line("updated:", when(a.updated, a.updater));
  }
  line("first frame:", Format("offset %u", unsigned(a.first_frame)));
  for (const FrameInfo& p : a.prefix)
    line("before it:", Format("%s record (0x%04X) at offset %u, ", RecordName(p.magic),
                              unsigned(p.magic), unsigned(p.offset)) + Bytes(p.size) +
                           // A count of chunks that cannot fit in the record is no count.
                           (ChunksFit(p) ? Format(", %u chunk%s", unsigned(p.chunks), p.chunks == 1 ? "" : "s")
                                         : std::string()));
  std::string in_file = Format("%u in the file (frame 0 is the first, as the player's messages number them); "
                               "the header says %u and a ring frame",
                               unsigned(a.frames_in_file), unsigned(a.frame_count));
  if (a.frame_count == 0)  // no ring frame: every later pass plays the frame after frame 0
    in_file = Format("%u in the file (frame 0 is the first, as the player's messages number them); "
                     "the header says 0, and every later pass plays frame 1",
                     unsigned(a.frames_in_file));
  in_file += a.ring_frame ? " (present)" : " (missing)";
  // Records of the chain that were not counted as frames: 30 records with 28 frames leave 2. The
  // min keeps the unsigned subtraction from wrapping. After a chain break the count is left out,
  // since the record at the break may be among them and has a line of its own.
  if (size_t others = a.frames.size() - std::min<size_t>(a.frames.size(), a.frames_in_file);
      others > 0 && a.chain_break.empty())
    in_file += Format(", and %zu other record%s", others, others == 1 ? "" : "s");
  line("frames:", in_file);
  if (!a.chain_break.empty()) line("chain breaks:", a.chain_break);
  if (a.unplayed_bytes > 0) line("after them:", Bytes(a.unplayed_bytes));
  if (a.screen.kind == ScreenKind::kNone) {
    line("screen:", "none" + (a.screen.message.empty() ? "" : ": " + a.screen.message));
  } else {
    line("screen:", DescribeScreen(a.screen));
    const ScreenInfo& s = a.screen;
    std::string where = Format("x %u, y %u, %ux%u", unsigned(s.crop_x), unsigned(s.crop_y),
                               unsigned(s.crop_width), unsigned(s.crop_height));
    if (s.kind == ScreenKind::kVga320 && s.crop_width < s.width)
      where += ": the 320x200 screen draws each line from its left edge, so a narrower picture is not "
               "centred across (flicpack encode centres it by writing it 320 wide)";
    else if (s.crop_width < s.width || s.crop_height < s.height)
      where += ": centred on the screen";
    line("picture at:", where);
  }
  if (a.played) {
    const std::string shown = Format("%u frame%s shown", unsigned(a.pass_frames), a.pass_frames == 1 ? "" : "s");
    // Of the missing frames, those the first pass plays (frames 0 to the header's count):
    // frame 1 of a header that counts none is played by the later passes only.
    const uint32_t missing_in_pass =
        a.first_missing > a.frame_count
            ? 0
            : uint32_t(std::min<size_t>(LastFrameIndex(a), a.frame_count) + 1 - a.first_missing);
    // missing_in_pass counts both ends: with a header count of 27 and first_missing 26 it is 27 +
    // 1 - 26 = 2. With a header count of 0 and first_missing 1 it is 0, so the second branch says
    // that the pass ends normally and still names the missing frame. The last branch takes what
    // remains: a stop message, or a pass that showed nothing.
    if (a.stop_message.empty() && a.pass_frames > 0 && a.missing_frames > 0 && missing_in_pass > 0)
      line("first pass:", shown + (a.pass_frames == 1 ? std::string(", missing from the file: ")
                                                      : Format(", %u of them missing from the file: ",
                                                               unsigned(std::min(missing_in_pass, a.pass_frames)))) +
                              MissingFrames(a));
    else if (a.stop_message.empty() && a.pass_frames > 0 && a.missing_frames > 0)
      line("first pass:", shown + ", ends normally; " + MissingFrames(a));
    else if (a.stop_message.empty() && a.pass_frames > 0)
      line("first pass:", shown + ", ends normally");
    else
      line("first pass:", Format("stops after %u frame%s", unsigned(a.pass_frames),
                                 a.pass_frames == 1 ? "" : "s"));
  }
  if (a.as_written.read) {
    std::string w = Format("%u frame%s by the format", unsigned(a.as_written.frames),
                           a.as_written.frames == 1 ? "" : "s");
    if (a.as_written.reencode) {
      w += Format("; the player shows %u", unsigned(a.as_written.shown));
      // first_different counts from 1 so that 0 can mean none; taking 1 off gives the numbering
      // from 0 used in the other lines.
      if (a.as_written.first_different)
        w += Format(", frame %u otherwise", unsigned(a.as_written.first_different - 1));
    } else {
      w += ", all shown as the file defines them";
    }
    if (!a.as_written.damage.empty()) w += "; damage: " + a.as_written.damage;
    line("as written:", w);
  } else if (!a.as_written.refusal.empty() && !PlaysWhole(a)) {
    // (Files the player plays whole that the reader does not take, one-bit ones, need no
    // other view.)
    line("as written:", "not read: " + a.as_written.refusal);
  }
  if (!a.advice.empty()) line("why:", a.advice);
  if (!a.chunk_types.empty()) {
    out += "chunks:\n";
    for (auto [type, count] : a.chunk_types)
      out += Format("  %5u  %-28s %u\n", unsigned(type), ChunkName(type), unsigned(count));
  }
  if (a.warnings.empty()) {
    // Written without the line helper, with spaces that bring "none" to the same 14-character
    // column.
    out += "warnings:     none\n";
  } else {
    out += "warnings:\n";
    for (const auto& w : a.warnings) out += "  " + w + "\n";
  }
  if (list_frames) {
    out += "records:\n";
    out += Format("  %6s %10s %10s  %-6s  %s\n", "index", "offset", "size", "magic", "chunks (type name size)");
    // The kind of a record that is no frame is put in front only after the chunks are joined. Were
    // it there from the start, the string would not be empty and the first chunk would get a comma
    // before it.
    auto record = [&](const std::string& index, const FrameInfo& f) {
      std::string chunks;
      for (const ChunkInfo& c : f.chunk_list)
        chunks += Format("%s%u %s %u", chunks.empty() ? "" : ", ", unsigned(c.type),
                         ChunkName(c.type), unsigned(c.size));
      if (!f.IsFrame()) chunks = std::string("[") + RecordName(f.magic) + "] " + chunks;
      out += Format("  %6s %10u %10u  0x%04X  ", index.c_str(), unsigned(f.offset),
                    unsigned(f.size), unsigned(f.magic)) + chunks + "\n";
    };
    // Records before the first frame get a dash, as they have no place in the numbering; those of
    // the chain are numbered by position from 0, the same numbers the warnings use.
    for (const FrameInfo& p : a.prefix) record("-", p);
    for (size_t i = 0; i < a.frames.size(); ++i) record(std::to_string(i), a.frames[i]);
  }
  return out;
}

std::unique_ptr<InfoWriter> TextInfoWriter(std::FILE* out, bool frames) {
  return std::make_unique<TextWriter>(out, frames);
}

}  // namespace flicpack
