#include "emulated/analysis.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "emulated/advice.h"
#include "emulated/description_words.h"
#include "emulated/render.h"
#include "flic/container.h"
#include "flic/format.h"
#include "player/play.h"
#include "source/headers.h"

namespace flicpack {

using namespace words;

namespace {

using flicrun::flic::kFrameMagic;
using flicrun::flic::kFrameMagicNoWait;
constexpr size_t kMaxRecords = 1000000;

// A picture file given where an animation is expected, known by its signature alone.
bool LooksLikeGif(std::span<const uint8_t> b) {
  return b.size() >= 6 && std::memcmp(b.data(), "GIF", 3) == 0 &&
         (std::memcmp(b.data() + 3, "87a", 3) == 0 || std::memcmp(b.data() + 3, "89a", 3) == 0);
}
bool LooksLikePng(std::span<const uint8_t> b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// The chunks of a record, as far as they lie inside it.
void ListChunks(Analysis& a, std::span<const uint8_t> anim, FrameInfo& f, uint64_t end) {
  uint64_t at = uint64_t(f.offset) + 16;
  for (unsigned c = 0; c < f.chunks; ++c) {
    if (at + 6 > end) return;
    ChunkInfo chunk;
    chunk.offset = uint32_t(at);
    chunk.size = LoadLong(anim.data() + at);
    chunk.type = LoadWord(anim.data() + at + 4);
    // A frame's chunks are listed as the player reads them, a size past the frame's end
    // included; a record of another kind has only those that fit in it.
    if (!f.IsFrame() && (chunk.size < 6 || at + chunk.size > end)) return;
    f.chunk_list.push_back(chunk);
    if (f.IsFrame()) ++a.chunk_types[chunk.type];
    if (chunk.size < 6) return;
    at += chunk.size;
  }
}

// Whether the chunks of a frame that runs past the animation's end lie whole in it all the
// same, read as the player reads them: each header and its data in the animation, the last
// one's stated size allowed the one trailing byte the format lets a chunk count past its
// data.
bool ChunksLieWhole(std::span<const uint8_t> anim, const FrameInfo& f) {
  uint64_t at = uint64_t(f.offset) + 16;
  for (int c = 1; c <= int16_t(f.chunks); ++c) {
    if (at + 6 > anim.size()) return false;
    const uint32_t size = LoadLong(anim.data() + at);
    if (size < 6) return false;
    at += size;
    if (at > anim.size() + 1) return false;
  }
  return true;
}

// Records from `pos` on, each beginning where the one before ends, up to `stop` (the end
// of the animation, or the first frame for the records before it).
void WalkChain(Analysis& a, std::span<const uint8_t> anim, uint64_t pos, uint64_t stop,
               std::vector<FrameInfo>& out, bool chain) {
  while (pos < stop) {
    if (out.size() >= kMaxRecords) {
      if (chain) {
        a.chain_break = "more than a million records; the rest is not examined";
        a.chain_break_offset = pos;
      }
      return;
    }
    if (pos + 16 > anim.size()) {
      if (chain) a.unplayed_bytes = anim.size() - pos;
      return;
    }
    FrameInfo f;
    f.offset = uint32_t(pos);
    f.size = LoadLong(anim.data() + pos);
    f.magic = LoadWord(anim.data() + pos + 4);
    f.chunks = LoadWord(anim.data() + pos + 6);
    // A record of a kind this tool does not know, whose size fits, is passed over by that
    // size as the format says (the player stops on it); one whose size does not fit ends
    // the chain.
    const bool fits = f.size >= 16 && pos + f.size <= anim.size();
    if (!KnownRecord(f.magic) && !fits) {
      if (chain) {
        out.push_back(f);
        a.chain_break = Format("at offset %llu: magic 0x%04X is no frame and no other record "
                               "of the format", (unsigned long long)pos, unsigned(f.magic));
        a.chain_break_offset = pos;
      }
      return;
    }
    uint64_t end = pos + f.size;
    if (f.size < 16) {
      out.push_back(f);
      if (chain) {
        a.chain_break = Format("at offset %llu: the %s's size is %u, less than its 16-byte "
                               "header", (unsigned long long)pos, RecordName(f.magic),
                               unsigned(f.size));
        a.chain_break_offset = pos;
      }
      return;
    }
    f.cut = end > anim.size();
    f.chunks_whole = f.cut && f.IsFrame() && ChunksLieWhole(anim, f);
    ListChunks(a, anim, f, std::min<uint64_t>(end, anim.size()));
    out.push_back(f);
    if (f.IsFrame() && chain) ++a.frames_in_file;
    // A last frame whose chunks are whole ends the chain as the animation's end does.
    if (f.chunks_whole) return;
    if (f.cut) {
      if (chain) {
        a.chain_break = Format("at offset %llu: the %s's size is %u, %s more than "
                               "the animation holds", (unsigned long long)pos,
                               RecordName(f.magic), unsigned(f.size), Bytes(end - anim.size()).c_str());
        a.chain_break_offset = pos;
      }
      return;
    }
    pos = end;
  }
}

// The first pass as the player walks it, over the records the chain walk found: the
// warnings about where it stops or reads wrong.
void WalkAsThePlayer(Analysis& a, uint64_t anim_size) {
  size_t last = LastFrameIndex(a);
  for (size_t i = 0; i <= last; ++i) {
    if (i >= a.frames.size()) {
      uint64_t pos = a.frames.empty() ? a.first_frame
                                      : uint64_t(a.frames.back().offset) + a.frames.back().size;
      // (A last frame whose chunks lie whole may state a size past the end.)
      if (i == last && pos >= anim_size && (a.frames.empty() || a.frames.back().Present())) {
        a.warnings.push_back(Format("no %s: the animation ends after frame %zu; the player "
                                    "will stop there or repeat old data",
                                    a.frame_count == 0 ? "second frame" : "ring frame", i - 1));
      } else {
        a.warnings.push_back(Format("%s at offset %llu lies past the end of the animation "
                                    "(%s); the player will stop there or repeat old data",
                                    FrameName(a, i, last).c_str(), (unsigned long long)pos,
                                    Bytes(anim_size).c_str()));
      }
      return;
    }
    const FrameInfo& f = a.frames[i];
    if (!f.IsFrame()) {
      a.warnings.push_back(Format("%s at offset %u: magic 0x%04X%s is not 0xF1FA or 0xF1FE; "
                                  "the player stops here", FrameName(a, i, last).c_str(),
                                  unsigned(f.offset), unsigned(f.magic),
                                  KnownRecord(f.magic) ? (std::string(" (") + RecordName(f.magic) + ")").c_str() : ""));
      return;
    }
    uint64_t end = uint64_t(f.offset) + std::max<uint32_t>(f.size, 16);
    if (end > anim_size) {
      a.warnings.push_back(Format("%s: size %u runs past the end of the animation (%s left)%s",
                                  FrameName(a, i, last).c_str(), unsigned(f.size),
                                  Bytes(anim_size - f.offset).c_str(),
                                  f.chunks_whole ? "; its chunks lie whole in it, so the player shows it" : ""));
      end = anim_size;
    }
    // The chunk loop as the player runs it: its count is a signed 16-bit number. The chain
    // walk listed the frame's chunks in the player's steps, as far as their headers lie in
    // the frame: a chunk the list does not reach has its header past the end.
    const int16_t count = int16_t(f.chunks);
    for (int c = 1; c <= count; ++c) {
      if (size_t(c) > f.chunk_list.size()) {
        a.warnings.push_back(Format("frame %zu, chunk %d: its header lies past the end of the %s",
                                    i, c, end == anim_size ? "animation" : "frame"));
        break;
      }
      const ChunkInfo& chunk = f.chunk_list[size_t(c) - 1];
      if (!ChunkDecoded(a.screen, chunk.type)) {
        a.warnings.push_back(Format("frame %zu, chunk %d: type %u (%s) has no decoder on %s; "
                                    "the player stops here", i, c, unsigned(chunk.type),
                                    ChunkName(chunk.type), KindName(a.screen.kind)));
        return;
      }
      if (chunk.size < 6) {
        a.warnings.push_back(Format("frame %zu, chunk %d: size %u is less than its 6-byte header",
                                    i, c, unsigned(chunk.size)));
        break;
      }
    }
    if (f.size < 16) {
      a.warnings.push_back(Format("%s: size %u is less than its 16-byte header; the player "
                                  "reads the next frame at a wrong place",
                                  FrameName(a, i, last).c_str(), unsigned(f.size)));
      return;
    }
  }
  if (a.frames.size() > last + 1) {
    a.warnings.push_back(Format("%zu records after the ring frame are never played",
                                a.frames.size() - last - 1));
  } else if (a.unplayed_bytes > 0) {
    a.warnings.push_back(Bytes(a.unplayed_bytes) + (a.unplayed_bytes == 1 ? " after the last frame is never played"
                                                                           : " after the last frame are never played"));
  }
}

}  // namespace

const char* ChunkName(uint16_t type) {
  switch (type) {
    case 3: return "cel data";
    case 4: return "palette, 8-bit components";
    case 7: return "word delta";
    case 11: return "palette, 6-bit components";
    case 12: return "line delta";
    case 13: return "black";
    case 15: return "byte run";
    case 16: return "literal";
    case 18: return "stamp";
    case 25: return "direct-colour byte run";
    case 26: return "direct-colour literal";
    case 27: return "direct-colour word delta";
    case 30: return "skipped";
    case 31: return "label";
    case 32: return "bitmap mask";
    case 33: return "multilevel mask";
    case 34: return "segment";
    case 35: return "key image";
    case 36: return "key palette";
    case 37: return "region";
    case 38: return "wave";
    case 39: return "user string";
    case 40: return "region mask";
    case 41: return "label extension";
    case 42: return "shift";
    case 43: return "path map";
    default: return "unknown";
  }
}

const char* RecordName(uint16_t magic) {
  switch (magic) {
    case kFrameMagic: return "frame";
    case kFrameMagicNoWait: return "frame without wait";
    case 0xF100: return "prefix";
    case 0xF1E0: return "script";
    case 0xF1FB: return "segment table";
    case 0xF1FC: return "Huffman table";
    default: return "unknown";
  }
}

bool KnownRecord(uint16_t magic) { return std::string_view(RecordName(magic)) != "unknown"; }

bool Analysis::LooksLikeFlic() const {
  if (magic == kFliMagic || magic == kFlcMagic) return true;
  return !frames.empty() && frames[0].IsFrame();
}

Analysis Analyse(std::span<const uint8_t> file) {
  Analysis a;
  a.file_size = file.size();
  a.program = IsProgram(file);
  a.system = ProgramSystem(file);
  Located at = LocateAnimation(file);
  a.self_playing = at.self_playing;
  a.animation_offset = at.offset;
  a.animation_size = at.size;
  if (file.size() >= 4) a.trailer = LoadLong(file.data() + file.size() - 4);
  if (LooksLikeGif(file)) a.picture_format = "GIF";
  if (LooksLikePng(file)) a.picture_format = "PNG";
  auto anim = file.subspan(at.offset, at.size);

  flicrun::AnimationHeader h;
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
  if (a.magic != kFliMagic) {
    const uint8_t* r = h.raw.data();
    a.created = LoadLong(r + 22);
    a.creator = LoadLong(r + 26);
    a.updated = LoadLong(r + 30);
    a.updater = LoadLong(r + 34);
    a.aspect_x = LoadWord(r + 38);
    a.aspect_y = LoadWord(r + 40);
  }
  a.screen = ProbeScreen(std::span<const uint8_t>(h.raw.data(), h.raw.size()));

  // The file's own records, whatever screen the player chooses.
  if (a.first_frame > 128 && a.first_frame <= anim.size())
    WalkChain(a, anim, 128, a.first_frame, a.prefix, false);
  WalkChain(a, anim, a.first_frame, anim.size(), a.frames, true);
  size_t last = LastFrameIndex(a);
  size_t leading = 0;
  while (leading < a.frames.size() && a.frames[leading].Present()) ++leading;
  a.ring_frame = leading > last;
  // The file ends before the pass does: the frames from the first one cut short (or past
  // the end) on are missing. A chain broken by damage is another matter: the player stops.
  if (leading <= last) {
    const bool cut = leading < a.frames.size();
    if (cut ? a.frames[leading].IsFrame() && a.frames[leading].size >= 16 : a.chain_break.empty()) {
      a.first_missing = uint32_t(leading);
      a.missing_frames = uint32_t(last + 1 - leading);
      if (cut) a.cut_bytes_present = uint32_t(anim.size() - a.frames[leading].offset);
    }
  }

  if (anim.size() < 128)
    a.warnings.push_back("the animation is " + Bytes(anim.size()) + ", shorter than its 128-byte header; "
                         "the player takes the missing bytes as zero");
  if (a.magic != kFliMagic && a.magic != kFlcMagic)
    a.warnings.push_back(Format("header magic 0x%04X is neither 0xAF11 (FLI) nor 0xAF12 (FLC); "
                                "the player plays it as an FLC", unsigned(a.magic)));
  if (a.screen.ends_play) {
    a.warnings.push_back("no screen mode: the player ends with \"" + a.screen.message + "\"");
  } else {
    if (!a.screen.message.empty())
      a.warnings.push_back("no screen mode: the player says \"" + a.screen.message +
                           "\" and shows nothing");
    if (a.size != anim.size() && anim.size() >= 128)
      a.warnings.push_back("the header's size field says " + Bytes(a.size) + ", the animation has " +
                           std::to_string(anim.size()));
    WalkAsThePlayer(a, anim.size());
  }
  return a;
}

void PlayOnePass(Analysis& a, std::span<const uint8_t> file, std::span<const uint8_t> player) {
  RenderOptions options;
  options.player = player;
  RenderResult r = Render(file, options, [](const flicrun::Picture&, uint32_t, uint32_t) {});
  a.played = true;
  a.pass_frames = r.frames;
  a.stop_message = r.message;
  while (!a.stop_message.empty() && a.stop_message.back() == '\n') a.stop_message.pop_back();
  std::string first_line = a.stop_message.substr(0, a.stop_message.find('\n'));
  if (r.stopped && !a.screen.ends_play)
    a.warnings.push_back(Format("the player stops after %u frame%s of the first pass: %s",
                                unsigned(r.frames), r.frames == 1 ? "" : "s", first_line.c_str()));
  bool whole = PlaysWhole(a);
  a.advice = whole ? "" : Advise(a);
  if (!whole && a.advice.empty() && !a.stop_message.empty()) a.advice = "the player says: " + first_line;
}

std::string Refusal(const Analysis& a) {
  if (a.program && !a.self_playing)
    return Format("a program with no animation attached (its last 4 bytes point at offset %zu, "
                  "%s)", a.trailer, a.trailer + 4 >= a.file_size ? "past its end" : "inside the program");
  if (a.file_size == 0) return "empty (0 bytes): no FLI/FLC animation";
  if (a.LooksLikeFlic()) return "";
  if (a.picture_format)
    return Format("a %s picture, not a FLI/FLC animation: `flicpack encode` makes a flic of it, "
                  "`flicpack make` a self-playing file", a.picture_format);
  if (a.self_playing)
    return Format("a self-playing file with a damaged trailer: it points at offset %zu, where "
                  "there is no FLI/FLC animation", a.animation_offset);
  return Format("not a FLI/FLC animation (header magic 0x%04X, and no frame the player accepts)",
                unsigned(a.magic));
}

bool PlaysWhole(const Analysis& a) {
  return a.played && a.stop_message.empty() && a.pass_frames > 0 && a.missing_frames == 0 &&
         a.screen.kind != ScreenKind::kNone && !a.screen.ends_play;
}

Timing TimingOf(const Analysis& a, int32_t delay_ms) {
  Timing t;
  size_t last = LastFrameIndex(a);
  int64_t delay = std::max<int32_t>(delay_ms, 0);
  for (size_t i = 0; i <= last; ++i) {
    bool waits = i >= a.frames.size() || a.frames[i].magic != kFrameMagicNoWait;
    int64_t ms = waits ? delay : 0;
    // The first pass plays frames 0 to the header's count: frame 0 alone when it counts
    // none, since every later pass (frame 1) begins after it.
    if (i <= a.frame_count) {
      t.first_pass_ms += ms;
      ++t.first_pass_frames;
    }
    if (i >= 1) {
      t.loop_ms += ms;
      ++t.loop_frames;
    }
  }
  return t;
}

}  // namespace flicpack
