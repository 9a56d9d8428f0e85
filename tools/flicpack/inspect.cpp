/*
 * Turns an animation file into an Analysis and prints it as text or JSON. Analyse finds the
 * animation, decodes its header, probes the screen and then walks frames and chunks by their size
 * fields without decoding any picture. PlayOnePass can then play the first pass for real and add
 * how it ended; it reads the screen found by Analyse, so it has to come second. The steps share
 * the one Analysis and append to its warnings in the order they find things, and the two
 * formatters only read it.
 */
#include "inspect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "container.h"
#include "player/play.h"
#include "render.h"
#include "source/headers.h"

namespace flicpack {
namespace {

constexpr uint16_t kFrameMagic = 0xF1FA;
constexpr uint16_t kFrameMagicNoWait = 0xF1FE;

// The attribute lets the compiler check each call's arguments against its format string, which is
// why callers cast to unsigned, int or unsigned long long to match the specifier.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

const char* ChunkName(uint16_t type) {
  switch (type) {
    case 4: return "palette, 8-bit components";
    case 7: return "word delta";
    case 11: return "palette, 6-bit components";
    case 12: return "line delta";
    case 13: return "black";
    case 15: return "byte run";
    case 16: return "literal";
    case 18: return "stamp";
    case 25: return "direct-colour byte run";
    case 27: return "direct-colour word delta";
    case 30: return "skipped";
    default: return "unknown";
  }
}

const char* KindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kVga320: return "the 320x200 screen";
    case ScreenKind::kOneBit: return "a one-bit screen";
    case ScreenKind::kVesa: return "this VESA screen";
    default: return "a screen without a mode";
  }
}

// Which frame of the first pass index i is.
std::string FrameName(const Analysis& a, size_t i, size_t last) {
  // With a frame count of 0 the walk still takes two frames, and the second is not called a ring
  // frame but the one that later passes repeat.
  if (i == last) {
    if (a.frame_count == 0) return Format("frame %zu (the one every later pass plays)", i);
    return Format("frame %zu (the ring frame)", i);
  }
  return Format("frame %zu", i);
}

// Steps from chunk to chunk by the size fields, counting types. The caller guarantees that the
// 16-byte frame header at start is readable and that end is not beyond the animation. Only a chunk
// type without a decoder sets stops; after the other early returns the caller still goes on to the
// next frame, since that is found from the frame's own size.
void WalkChunks(Analysis& a, std::span<const uint8_t> anim, size_t index, uint64_t start,
                uint64_t end, bool& stops) {
  // The count is taken as signed, so a field of 0x8000 or more becomes negative and no chunk is
  // walked.
  int16_t count = int16_t(LoadWord(anim.data() + start + 6));
  uint64_t at = start + 16;
  for (int c = 1; c <= count; ++c) {
    // Keeps the two loads below inside the animation. When end is the animation's own end, the
    // message blames the animation and not the frame.
    if (at + 6 > end) {
      a.warnings.push_back(Format("frame %zu, chunk %d: its header lies past the end of the %s",
                                  index, c, end == anim.size() ? "animation" : "frame"));
      return;
    }
    int32_t size = int32_t(LoadLong(anim.data() + at));
    uint16_t type = LoadWord(anim.data() + at + 4);
    // Counted before the checks below, so a chunk that ends the walk still shows up in the totals.
    ++a.chunk_types[type];
    if (!a.screen.ends_play && !ChunkDecoded(a.screen, type)) {
      a.warnings.push_back(Format("frame %zu, chunk %d: type %u (%s) has no decoder on %s; the "
                                  "player stops here", index, c, unsigned(type), ChunkName(type),
                                  KindName(a.screen.kind)));
      stops = true;
      return;
    }
    // A size below 6 would not even step over the chunk's own header, and a size of 0 would read
    // the same chunk again until the count ran out. The size is signed, so 0xFFFFFFFF arrives here
    // as -1.
    if (size < 6) {
      a.warnings.push_back(Format("frame %zu, chunk %d: size %d is less than its 6-byte header",
                                  index, c, int(size)));
      return;
    }
    // The size is at least 6 here, so the cast loses nothing, and the 64-bit position cannot wrap
    // however large the sizes are.
    at += uint32_t(size);
  }
}

// Follows the frames from first_frame, each one starting where the size of the one before says. It
// gives up where no next position can be trusted to exist: a header past the end, a wrong magic, a
// chunk that stops the player or a size below 16. The frame is stored before its magic is checked,
// so a rejected one is still in frames.
void WalkFrames(Analysis& a, std::span<const uint8_t> anim) {
  // The loop includes index last: a count of 5 walks frames 0 to 4 and then the ring frame at 5,
  // and a count of 0 is raised to 1 and walks frames 0 and 1.
  size_t last = size_t(std::max<uint16_t>(a.frame_count, 1));
  uint64_t pos = a.first_frame;
  for (size_t i = 0; i <= last; ++i) {
    if (pos + 16 > anim.size()) {
      // Ending exactly where the last frame should begin means that just this frame is absent, so
      // it gets its own wording. Because last is at least 1, i - 1 cannot wrap.
      if (i == last && pos == anim.size()) {
        a.warnings.push_back(Format("no %s: the animation ends after frame %zu; the player "
                                    "will stop there or repeat old data",
                                    a.frame_count == 0 ? "second frame" : "ring frame", i - 1));
      } else {
        a.warnings.push_back(Format("%s at offset %llu lies past the end of the animation "
                                    "(%zu bytes); the player will stop there or repeat old data",
                                    FrameName(a, i, last).c_str(), (unsigned long long)pos,
                                    anim.size()));
      }
      return;
    }
    FrameInfo f;
    f.offset = uint32_t(pos);
    f.size = int32_t(LoadLong(anim.data() + pos));
    f.magic = LoadWord(anim.data() + pos + 4);
    f.chunks = LoadWord(anim.data() + pos + 6);
    a.frames.push_back(f);
    if (f.magic != kFrameMagic && f.magic != kFrameMagicNoWait) {
      a.warnings.push_back(Format("%s at offset %llu: magic 0x%04X is not 0xF1FA or 0xF1FE; the "
                                  "player stops here", FrameName(a, i, last).c_str(),
                                  (unsigned long long)pos, unsigned(f.magic)));
      return;
    }
    // The chunk range covers at least the frame header, even for a size of zero or less. A frame
    // of size 0 that claims one chunk gets end = pos + 16, and WalkChunks then reports that the
    // chunk header lies past the end of it.
    uint64_t end = pos + uint64_t(std::max<int32_t>(f.size, 16));
    if (end > anim.size()) {
      a.warnings.push_back(Format("%s: size %d runs past the end of the animation (%llu bytes "
                                  "left)", FrameName(a, i, last).c_str(), int(f.size),
                                  (unsigned long long)(anim.size() - pos)));
      // WalkChunks trusts end as its reading limit, so it must not exceed the data.
      end = anim.size();
    }
    bool stops = false;
    WalkChunks(a, anim, i, pos, end, stops);
    if (stops) return;
    // Set only once the chunk walk has not hit a stop, so a ring frame with an undecodable chunk
    // does not count.
    if (i == last) a.ring_frame = true;
    // Checked after the chunks so that they are still counted. The walk ends here because a size
    // this small points back into the frame's own header or before it.
    if (f.size < 16) {
      a.warnings.push_back(Format("%s: size %d is less than its 16-byte header; the player "
                                  "reads the next frame at a wrong place",
                                  FrameName(a, i, last).c_str(), int(f.size)));
      return;
    }
    // This may move past the end of the animation when the size was too large. The check at the
    // top of the loop then reports the next frame, and after the last one the comparison below
    // keeps the subtraction from wrapping.
    pos += uint32_t(f.size);
  }
  if (pos < anim.size())
    a.warnings.push_back(Format("%llu bytes after the last frame are never played",
                                (unsigned long long)(anim.size() - pos)));
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

const char* KindKey(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kVga320: return "vga";
    case ScreenKind::kOneBit: return "one-bit";
    case ScreenKind::kVesa: return "vesa";
    default: return "none";
  }
}

}  // namespace

// The first frame can vouch for a file whose header magic is wrong. When Analyse stopped before
// the frame walk, frames is empty and the header magic alone decides.
bool Analysis::LooksLikeFlic() const {
  if (magic == kFliMagic || magic == kFlcMagic) return true;
  return !frames.empty() && (frames[0].magic == kFrameMagic || frames[0].magic == kFrameMagicNoWait);
}

Analysis Analyse(std::span<const uint8_t> file) {
  Analysis a;
  a.file_size = file.size();
  Located at = LocateAnimation(file);
  a.self_playing = at.self_playing;
  a.animation_offset = at.offset;
  a.animation_size = at.size;
  // A view into the file, not a copy. subspan does not check its arguments, so this relies on
  // LocateAnimation giving a range within the file.
  auto anim = file.subspan(at.offset, at.size);

  flicrun::AnimationHeader h;
  // Copies no more than either side holds, so an animation shorter than the header fills just the
  // front of it.
  std::copy_n(anim.begin(), std::min<size_t>(anim.size(), h.raw.size()), h.raw.begin());
  flicrun::DecodeAnimationHeader(h);
  a.size = h.Size;
  a.magic = h.Magic;
  a.frame_count = h.FrameCount;
  a.width = h.Width;
  a.height = h.Height;
  a.depth = h.Depth;
  a.flags = h.Flags;
  a.speed = h.Speed;
  a.first_frame_offset = h.FirstFrameOffset;
  a.first_frame = flicrun::FirstFrameOffsetOf(h);
  a.delay_ms = flicrun::HeaderFrameDelay(h);
  // Must come before WalkFrames, which asks this screen which chunk types have a decoder.
  a.screen = ProbeScreen(std::span<const uint8_t>(h.raw.data(), h.raw.size()));

  if (anim.size() < 128)
    a.warnings.push_back(Format("the animation is %zu bytes, shorter than its 128-byte header; "
                                "the player takes the missing bytes as zero", anim.size()));
  if (a.magic != kFliMagic && a.magic != kFlcMagic)
    a.warnings.push_back(Format("header magic 0x%04X is neither 0xAF11 (FLI) nor 0xAF12 (FLC); "
                                "the player plays it as an FLC", unsigned(a.magic)));
  // Returning here leaves frames and chunk_types empty. A screen message without ends_play adds a
  // warning below instead, and the frames are still walked.
  if (a.screen.ends_play) {
    a.warnings.push_back("no screen mode: the player ends with \"" + a.screen.message + "\"");
    return a;  // nothing else of it is ever shown
  }
  if (!a.screen.message.empty())
    a.warnings.push_back("no screen mode: the player says \"" + a.screen.message +
                         "\" and shows nothing");
  // A shorter animation has already been reported above, so it does not get a second warning about
  // its size.
  if (a.size != anim.size() && anim.size() >= 128)
    a.warnings.push_back(Format("the header's size field says %u bytes, the animation has %zu",
                                unsigned(a.size), anim.size()));
  WalkFrames(a, anim);
  return a;
}

// Expects an Analysis that Analyse has filled from the same file.
void PlayOnePass(Analysis& a, std::span<const uint8_t> file, std::span<const uint8_t> player) {
  RenderOptions options;
  options.player = player;
  // The callback drops every picture, because only the frame count and the way the pass ends are
  // kept.
  RenderResult r = Render(file, options, [](const flicrun::Picture&, uint32_t, uint32_t) {});
  a.played = true;
  a.pass_frames = r.frames;
  a.stop_message = r.message;
  while (!a.stop_message.empty() && a.stop_message.back() == '\n') a.stop_message.pop_back();
  // When the screen ends play, Analyse has already given the message as a warning, so it is not
  // repeated.
  if (r.stopped && !a.screen.ends_play) {
    // A warning takes one line, so only the first line of the message is used; without a newline
    // find returns npos and substr keeps it whole.
    std::string first = a.stop_message.substr(0, a.stop_message.find('\n'));
    a.warnings.push_back(Format("the player stops after %u frame%s of the first pass: %s",
                                unsigned(r.frames), r.frames == 1 ? "" : "s", first.c_str()));
  }
}

// Lines that depend on the file are left out when they do not apply: the animation's place for a
// plain file, the first pass when PlayOnePass has not run.
std::string FormatText(const Analysis& a, const std::string& name) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) {
    // Pads the key to 14 columns so that the values line up.
    out += Format("%-14s%s\n", key, value.c_str());
  };
  line("file:", name + Format(" (%zu bytes%s)", a.file_size,
                               a.self_playing ? ", self-playing" : ""));
  if (a.self_playing)
    line("animation:", Format("at offset %zu, %zu bytes", a.animation_offset, a.animation_size));
  const char* kind = a.magic == kFliMagic ? "FLI" : a.magic == kFlcMagic ? "FLC" : "unknown";
  line("magic:", Format("0x%04X (%s)", unsigned(a.magic), kind));
  line("size:", Format("%u bytes", unsigned(a.size)));
  // The number found includes the ring frame, so a complete file with a frame count of 5 reads "5
  // and a ring frame; 6 found".
  line("frames:", Format("%u and a ring frame; %zu found", unsigned(a.frame_count), a.frames.size()));
  line("picture:", Format("%ux%u, depth %u", unsigned(a.width), unsigned(a.height),
                          unsigned(a.depth)));
  line("flags:", Format("0x%04X", unsigned(a.flags)));
  line("speed:", Format("%u (%s) = %d ms a frame", unsigned(a.speed),
                        a.magic == kFliMagic ? "1/70 s" : "ms", int(a.delay_ms)));
  line("first frame:", Format("offset %u", unsigned(a.first_frame)));
  if (a.screen.kind == ScreenKind::kNone) {
    line("screen:", "none" + (a.screen.message.empty() ? "" : ": " + a.screen.message));
  } else {
    line("screen:", DescribeScreen(a.screen));
    line("picture at:", Format("x %u, y %u (origin %u bytes, %u lines)", unsigned(a.screen.crop_x),
                               unsigned(a.screen.crop_y), unsigned(a.screen.origin_x),
                               unsigned(a.screen.origin_y)));
  }
  if (a.played) {
    // The empty message is what marks a normal end here, and FormatJson uses the same test for
    // "stops".
    if (a.stop_message.empty())
      line("first pass:", Format("%u frames shown, ends normally", unsigned(a.pass_frames)));
    else
      line("first pass:", Format("stops after %u frame%s", unsigned(a.pass_frames),
                                 a.pass_frames == 1 ? "" : "s"));
  }
  if (!a.chunk_types.empty()) {
    out += "chunks:\n";
    // chunk_types is a std::map, so the rows come out in ascending type order.
    for (auto [type, count] : a.chunk_types)
      out += Format("  %5u  %-28s %u\n", unsigned(type), ChunkName(type), unsigned(count));
  }
  if (a.warnings.empty()) {
    out += "warnings:     none\n";
  } else {
    out += "warnings:\n";
    for (const auto& w : a.warnings) out += "  " + w + "\n";
  }
  return out;
}

std::string FormatJson(const Analysis& a, const std::string& name) {
  std::string o = "{\n";
  // The value must already be JSON text, so strings go through JsonString first. Only the final
  // field passes last, which drops the comma; a new field belongs before it.
  auto field = [&](const char* key, const std::string& value, bool last = false) {
    o += Format("  \"%s\": %s%s\n", key, value.c_str(), last ? "" : ",");
  };
  auto num = [](uint64_t v) { return std::to_string(v); };
  field("file", JsonString(name));
  field("file_size", num(a.file_size));
  field("self_playing", a.self_playing ? "true" : "false");
  field("animation_offset", num(a.animation_offset));
  field("animation_size", num(a.animation_size));
  field("size", num(a.size));
  // Written in decimal, as JSON has no hexadecimal numbers: 0xAF11 appears as 44817.
  field("magic", num(a.magic));
  field("type", JsonString(a.magic == kFliMagic ? "FLI" : a.magic == kFlcMagic ? "FLC" : "unknown"));
  field("frame_count", num(a.frame_count));
  field("frames_found", num(a.frames.size()));
  field("ring_frame", a.ring_frame ? "true" : "false");
  field("width", num(a.width));
  field("height", num(a.height));
  field("depth", num(a.depth));
  field("flags", num(a.flags));
  field("speed", num(a.speed));
  // The delay is signed and so bypasses num, whose uint64_t would turn -1 into a huge number.
  field("delay_ms", std::to_string(a.delay_ms));
  field("first_frame", num(a.first_frame));
  const ScreenInfo& s = a.screen;
  // The object is left open after the "message" key; the escaped message and the closing brace are
  // added below.
  std::string screen = Format(
      "{\"kind\": \"%s\", \"mode\": %u, \"width\": %u, \"height\": %u, \"bits\": %u, "
      "\"bytes_per_pixel\": %u, \"bytes_per_line\": %u, \"origin_x\": %u, \"origin_y\": %u, "
      "\"picture\": {\"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u}, \"message\": ",
      KindKey(s.kind), unsigned(s.mode), unsigned(s.width), unsigned(s.height), unsigned(s.bits),
      unsigned(s.bytes_per_pixel), unsigned(s.bytes_per_line), unsigned(s.origin_x),
      unsigned(s.origin_y), unsigned(s.crop_x), unsigned(s.crop_y), unsigned(s.crop_width),
      unsigned(s.crop_height));
  screen += JsonString(s.message) + "}";
  field("screen", screen);
  std::string chunks = "{";
  for (auto [type, count] : a.chunk_types) {
    // A size above 1 means something already follows the opening brace, so a comma is due. JSON
    // keys must be strings, hence the quoted type, as in {"4": 1, "15": 6}.
    if (chunks.size() > 1) chunks += ", ";
    chunks += Format("\"%u\": %u", unsigned(type), unsigned(count));
  }
  field("chunk_types", chunks + "}");
  std::string warnings = "[";
  for (const auto& w : a.warnings) {
    if (warnings.size() > 1) warnings += ", ";
    warnings += JsonString(w);
  }
  // The key is absent, not null, when no pass was played.
  if (a.played)
    field("first_pass", Format("{\"frames\": %u, \"stops\": %s, \"message\": ",
                               unsigned(a.pass_frames), a.stop_message.empty() ? "false" : "true") +
                            JsonString(a.stop_message) + "}");
  field("warnings", warnings + "]", true);
  return o + "}\n";
}

}  // namespace flicpack
