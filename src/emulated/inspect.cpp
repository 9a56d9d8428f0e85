/*
 * Reads an FLI/FLC file, plain or self-playing, into an Analysis and says in words what it found.
 * Analyse decodes the header, has the screen probed, walks the records and gathers warnings;
 * PlayOnePass then runs the player and sets the advice, which SetAsWritten may rewrite afterwards,
 * so the three are called in that order. Refusal, PlaysWhole and CannotShowReason answer questions
 * from the filled Analysis, and FormatText and FormatJson print it without changing it.
 */
#include "emulated/inspect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "player/play.h"
#include "emulated/render.h"
#include "source/headers.h"
#include "flic/container.h"
#include "flic/format.h"

namespace flicpack {
namespace {

using flicrun::flic::kFrameMagic;
using flicrun::flic::kFrameMagicNoWait;
// Bounds the memory one list of records can take: a record may be as small as 16 bytes, so a large
// file of bare headers would otherwise grow the list without limit.
constexpr size_t kMaxRecords = 1000000;

// A picture file given where an animation is expected, known by its signature alone.
bool LooksLikeGif(std::span<const uint8_t> b) {
  // The length comes first, since memcmp reads six bytes in all from the start of the file.
  return b.size() >= 6 && std::memcmp(b.data(), "GIF", 3) == 0 &&
         (std::memcmp(b.data() + 3, "87a", 3) == 0 || std::memcmp(b.data() + 3, "89a", 3) == 0);
}
bool LooksLikePng(std::span<const uint8_t> b) {
  // The escape \x89 ends at the P, which is no hexadecimal digit, so the literal holds exactly the
  // eight bytes of the PNG signature.
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// The attribute lets the compiler check arguments against the format string, as it does for
// printf; the casts to unsigned and int at the calls make the types match it.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  // The result holds at most 1023 characters; vsnprintf cuts what is longer and still ends the
  // text with a zero. Text of open length, such as names and messages, is mostly joined with +
  // outside this function.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "1 byte", "2 bytes".
std::string Bytes(uint64_t n) { return Format("%llu byte%s", (unsigned long long)n, n == 1 ? "" : "s"); }

// The phrases are made to stand inside a sentence, as in "has no decoder on the 320x200 screen",
// so they carry their article and no capital.
const char* KindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kVga320: return "the 320x200 screen";
    case ScreenKind::kOneBit: return "a one-bit screen";
    case ScreenKind::kVesa: return "this VESA screen";
    default: return "a screen without a mode";
  }
}

// The test hangs on the word that RecordName returns by default, compared as text through
// string_view and not as a pointer. Giving a new magic a name in RecordName therefore also changes
// how WalkChain treats it.
bool KnownRecord(uint16_t magic) { return std::string_view(RecordName(magic)) != "unknown"; }

// The index of the last frame of the first pass: the ring frame (frame 1 when the header
// counts no frames).
size_t LastFrameIndex(const Analysis& a) { return size_t(std::max<uint16_t>(a.frame_count, 1)); }

// Which frame of the first pass index i is.
std::string FrameName(const Analysis& a, size_t i, size_t last) {
  // The last index gets a remark because it is the ring frame, or, when the header counts no
  // frames, the one frame that later passes repeat.
  if (i == last) {
    if (a.frame_count == 0) return Format("frame %zu (the one every later pass plays)", i);
    return Format("frame %zu (the ring frame)", i);
  }
  return Format("frame %zu", i);
}

// The chunks of a record, as far as they lie inside it.
void ListChunks(Analysis& a, std::span<const uint8_t> anim, FrameInfo& f, uint64_t end) {
  // The first chunk follows the 16-byte record header. The position is kept in 64 bits, so adding
  // a 32-bit chunk size cannot wrap it round to an earlier place.
  uint64_t at = uint64_t(f.offset) + 16;
  for (unsigned c = 0; c < f.chunks; ++c) {
    // The caller passes an end already clipped to the animation, so this one test keeps the six
    // header bytes read below inside the data.
    if (at + 6 > end) return;
    ChunkInfo chunk;
    chunk.offset = uint32_t(at);
    chunk.size = LoadLong(anim.data() + at);
    chunk.type = LoadWord(anim.data() + at + 4);
    // A frame's chunks are listed as the player reads them, a size past the frame's end
    // included; a record of another kind has only those that fit in it.
    if (!f.IsFrame() && (chunk.size < 6 || at + chunk.size > end)) return;
    f.chunk_list.push_back(chunk);
    // Only chunks of frames are tallied; those of prefix and other records are listed with their
    // record but stay out of the totals by type.
    if (f.IsFrame()) ++a.chunk_types[chunk.type];
    // Comes after the chunk was stored, so a frame's chunk with a size too small for its own
    // header is still shown; the walk ends there because such a size leads to no next chunk.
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
  // The count is taken as signed 16-bit, as in WalkAsThePlayer, so a stated count above 32767 is
  // negative and the loop does not run. A frame without chunks to read counts as whole.
  for (int c = 1; c <= int16_t(f.chunks); ++c) {
    if (at + 6 > anim.size()) return false;
    const uint32_t size = LoadLong(anim.data() + at);
    if (size < 6) return false;
    at += size;
    // In an animation of 1000 bytes, a chunk that ends at 1001 passes and one that ends at 1002
    // does not. If another chunk follows the one at 1001, the header test at the top of the loop
    // refuses it.
    if (at > anim.size() + 1) return false;
  }
  return true;
}

// Records from `pos` on, each beginning where the one before ends, up to `stop` (the end
// of the animation, or the first frame for the records before it).
void WalkChain(Analysis& a, std::span<const uint8_t> anim, uint64_t pos, uint64_t stop,
               std::vector<FrameInfo>& out, bool chain) {
  // With `chain` false, for the records before the first frame, the walk ends silently; with it
  // true, an early end leaves its reason in chain_break or the leftover length in unplayed_bytes.
  // Each pass moves pos by at least 16, since smaller sizes return before the end of the loop.
  while (pos < stop) {
    if (out.size() >= kMaxRecords) {
      if (chain) {
        a.chain_break = "more than a million records; the rest is not examined";
        a.chain_break_offset = pos;
      }
      return;
    }
    // Fewer than 16 bytes cannot hold a record header. That is not damage: the rest is only noted
    // as unplayed, and chain_break stays empty.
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
        // The record that breaks the chain is stored as well, so that WalkAsThePlayer and Advise
        // find it at its index and can say what the player meets there.
        out.push_back(f);
        a.chain_break = Format("at offset %llu: magic 0x%04X is no frame and no other record "
                               "of the format", (unsigned long long)pos, unsigned(f.magic));
        a.chain_break_offset = pos;
      }
      return;
    }
    uint64_t end = pos + f.size;
    // A size below the header's own length cannot lead to the next record, so the walk ends. The
    // record is kept in the list but not counted in frames_in_file.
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
    // cut and chunks_whole have to be set, and the chunks listed, before push_back, because the
    // list receives a copy of f as it is at that moment.
    f.cut = end > anim.size();
    f.chunks_whole = f.cut && f.IsFrame() && ChunksLieWhole(anim, f);
    ListChunks(a, anim, f, std::min<uint64_t>(end, anim.size()));
    out.push_back(f);
    // Counted before the tests for a cut record, so a frame that runs past the end of the
    // animation is among the frames in the file.
    if (f.IsFrame() && chain) ++a.frames_in_file;
    // A last frame whose chunks are whole ends the chain as the animation's end does.
    if (f.chunks_whole) return;
    // The reason states how far the record overshoots: one that ends at 1200 in an animation of
    // 1000 bytes is "200 bytes more than the animation holds".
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

// The first pass as the player walks it: the warnings about where it stops or reads wrong.
void WalkAsThePlayer(Analysis& a, std::span<const uint8_t> anim) {
  // Needs the screen and the chain that Analyse has already filled in. A return marks a place
  // where the pass cannot be followed further; a break ends only the chunks of one frame, and the
  // walk goes on with the next, since records are found by the frame sizes and not by the chunks.
  size_t last = LastFrameIndex(a);
  for (size_t i = 0; i <= last; ++i) {
    if (i >= a.frames.size()) {
      // Where the missing frame would begin: the end of the last listed record, or the first-frame
      // offset when there are no records at all.
      uint64_t pos = a.frames.empty() ? a.first_frame
                                      : uint64_t(a.frames.back().offset) + a.frames.back().size;
      // (A last frame whose chunks lie whole may state a size past the end.)
      if (i == last && pos >= anim.size() && (a.frames.empty() || a.frames.back().Present())) {
        // LastFrameIndex is at least 1, so i is at least 1 in this branch and i - 1 names a real
        // frame.
        a.warnings.push_back(Format("no %s: the animation ends after frame %zu; the player "
                                    "will stop there or repeat old data",
                                    a.frame_count == 0 ? "second frame" : "ring frame", i - 1));
      } else {
        a.warnings.push_back(Format("%s at offset %llu lies past the end of the animation "
                                    "(%s); the player will stop there or repeat old data",
                                    FrameName(a, i, last).c_str(), (unsigned long long)pos,
                                    Bytes(anim.size()).c_str()));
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
    // A size below 16 is raised to 16 for the moment, so that the end does not lie before the
    // chunks begin; the warning about the size itself follows after the chunk loop.
    uint64_t end = uint64_t(f.offset) + std::max<uint32_t>(f.size, 16);
    if (end > anim.size()) {
      a.warnings.push_back(Format("%s: size %u runs past the end of the animation (%s left)%s",
                                  FrameName(a, i, last).c_str(), unsigned(f.size),
                                  Bytes(anim.size() - f.offset).c_str(),
                                  f.chunks_whole ? "; its chunks lie whole in it, so the player shows it" : ""));
      // From here on the end is clipped to the data, which keeps the chunk headers read below
      // inside the animation.
      end = anim.size();
    }
    // The chunk loop as the player runs it: its count is a signed 16-bit number.
    int16_t count = int16_t(f.chunks);
    uint64_t at = uint64_t(f.offset) + 16;
    for (int c = 1; c <= count; ++c) {
      // The comparison with the animation's size decides which end the message names, as the
      // clipping above may have made it the animation's end and not the frame's.
      if (at + 6 > end) {
        a.warnings.push_back(Format("frame %zu, chunk %d: its header lies past the end of the %s",
                                    i, c, end == anim.size() ? "animation" : "frame"));
        break;
      }
      uint32_t size = LoadLong(anim.data() + at);
      uint16_t type = LoadWord(anim.data() + at + 4);
      // Tested before the chunk's size, so a chunk that has both an undecodable type and a bad
      // size is reported for its type, and the walk ends.
      if (!ChunkDecoded(a.screen, type)) {
        a.warnings.push_back(Format("frame %zu, chunk %d: type %u (%s) has no decoder on %s; "
                                    "the player stops here", i, c, unsigned(type),
                                    ChunkName(type), KindName(a.screen.kind)));
        return;
      }
      // Only this frame is given up: without a usable size the next chunk cannot be found, but the
      // next frame can.
      if (size < 6) {
        a.warnings.push_back(Format("frame %zu, chunk %d: size %u is less than its 6-byte header",
                                    i, c, unsigned(size)));
        break;
      }
      at += size;
    }
    if (f.size < 16) {
      a.warnings.push_back(Format("%s: size %u is less than its 16-byte header; the player "
                                  "reads the next frame at a wrong place",
                                  FrameName(a, i, last).c_str(), unsigned(f.size)));
      return;
    }
  }
  // Reached only when every frame of the pass was walked. With a header count of 27 the last index
  // is 27, so a chain of 30 records has 30 - 27 - 1 = 2 that are not played. Leftover bytes are
  // mentioned only when there are no such records.
  if (a.frames.size() > last + 1) {
    a.warnings.push_back(Format("%zu records after the ring frame are never played",
                                a.frames.size() - last - 1));
  } else if (a.unplayed_bytes > 0) {
    a.warnings.push_back(Bytes(a.unplayed_bytes) + (a.unplayed_bytes == 1 ? " after the last frame is never played"
                                                                           : " after the last frame are never played"));
  }
}

// Which frames of the first pass the file lacks, in words: "it ends inside frame 0 (2094 of
// its 3602 bytes), and frames 1 to 27 lie past its end".
std::string MissingFrames(const Analysis& a) {
  // Meant for a file with missing_frames above 0, which the callers test first, because
  // first_missing is set together with it.
  const size_t last = LastFrameIndex(a);
  uint32_t past = a.first_missing;
  std::string text;
  // A record at that index means that the frame has begun and is cut short; without one, the file
  // ends exactly between two frames and the text has only its second half.
  if (a.first_missing < a.frames.size()) {
    const FrameInfo& f = a.frames[a.first_missing];
    text = Format("it ends inside frame %u (%u of its %s)", unsigned(a.first_missing),
                  unsigned(a.cut_bytes_present), Bytes(f.size).c_str());
    ++past;
  }
  // Skipped when the cut frame was itself the last one. A single frame past the end is named by
  // FrameName, so that a missing ring frame is called that; several are given as a range.
  if (past <= last) {
    std::string which = past == last ? FrameName(a, past, last)
                                     : Format("frames %u to %zu", unsigned(past), last);
    text += (text.empty() ? "" : ", and ") + which + (past == last ? " lies" : " lie") + " past its end";
  }
  return text;
}

// Advice for what keeps the player from showing the file: the header's screen first, then
// the first stop the walk found.
std::string Advise(const Analysis& a) {
  const unsigned w = a.width, h = a.height, d = a.depth;
  // Depth 15 counts as hi-colour only with a type word of 0; with another type word it gets its
  // own advice below.
  const bool true_colour = d == 24, hi = d == 16 || (d == 15 && a.magic == 0);
  // Without a usable screen no frame is shown, whatever the records hold, so the causes in the
  // header are settled before any frame is looked at.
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
    // Depths other than 1, 15, 16 and 24 are measured against the limit for 256 colours. A
    // 1280x720 picture of depth 8 is refused for its width; one of depth 4 also gets the remark on
    // how its depth is taken.
    if (!true_colour && !hi && d != 1 && d != 15 && (w > 1024 || h > 768))
      return Format("256-colour pictures are shown up to 1024x768 and this one is %ux%u", w, h) +
             (d == 0 || d == 8 ? std::string() : Format(" (the player takes depth %u for 256 colours)", d));
    // What is left are sizes within the limits for which the probe still found no mode, so the
    // probe's own message is quoted as the only evidence.
    return "the player's display adapter has no mode for a " + Format("%ux%u", w, h) +
           " picture of depth " + std::to_string(d) + ": \"" + a.screen.message + "\"";
  }
  size_t last = LastFrameIndex(a);
  // Bounded by both the pass and the list: records after the last frame of the pass do not matter
  // here, and frames that are not in the list are dealt with after the loop.
  for (size_t i = 0; i <= last && i < a.frames.size(); ++i) {
    const FrameInfo& f = a.frames[i];
    if (!f.IsFrame()) {
      // The first-frame offset leads to the prefix record itself. That record's end is where the
      // frames start, so the advice can give the right offset: a prefix at 128 of 100 bytes gives
      // 228.
      if (i == 0 && f.magic == 0xF100)
        return Format("the header's first-frame offset (%u) points at the prefix record, not "
                      "at the first frame; the frames begin at offset %u",
                      unsigned(a.first_frame), unsigned(f.offset + f.size));
      // With an offset of 0 the file header is walked as if it were record 0, which is why the
      // first record lies at offset 0.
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
      // The first chunk without a decoder decides the advice, because the player gets no further
      // than that one.
      if (ChunkDecoded(a.screen, c.type)) continue;
      // The named types are valid ones on the wrong kind of screen, so each gets the remedy that
      // fits it; every other type shares the general text.
      switch (c.type) {
        case 12:
          return Format("frame %zu has line deltas (type 12, as FLI files have them), which the "
                        "player decodes only on the 320x200 and the one-bit screens; for this "
                        "%ux%u screen `flicpack encode` writes word deltas (type 7)", i,
                        unsigned(a.screen.width), unsigned(a.screen.height));
        case 7:
          return Format("frame %zu has word deltas (type 7), which the player does not decode on "
                        "the one-bit screens; `flicpack encode --depth 1` writes line deltas "
                        "(type 12)", i);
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
  // Holds when more than the last frame is missing, or when a record was begun and cut. If only
  // the ring frame is absent, say 27 whole frames with a last index of 27, both comparisons fail
  // and the next test words it as a missing ring frame.
  if (a.missing_frames > 0 && a.stop_message.empty() &&
      (a.first_missing < last || a.first_missing < a.frames.size()))
    return Format("the file is cut short: %s; the player shows old pictures in their place",
                  MissingFrames(a).c_str());
  if (a.frames_in_file <= last && a.chain_break.empty())
    return Format("the animation has %u frame%s and no ring frame after %s, so the player "
                  "reads on past its end; `flicpack encode` writes the ring frame",
                  unsigned(a.frames_in_file), a.frames_in_file == 1 ? "" : "s",
                  a.frames_in_file == 1 ? "it" : "them");
  if (!a.chain_break.empty()) return "the file is damaged " + a.chain_break;
  // Empty means that no cause was found in the header or the records; PlayOnePass and
  // CannotShowReason then put a text of their own in its place.
  return "";
}

// Valid UTF-8 sequences as they are; every other byte as the lone surrogate U+DC00 + byte.
void AppendJsonText(std::string& out, const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  // Each branch moves the index itself, by one byte or by a whole sequence, so every round
  // consumes something and the loop ends.
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, or 0.
    size_t len = 0;
    // Bytes 80 to C1 and F5 to FF cannot begin a sequence: they are continuation bytes, leads of
    // overlong forms, or leads of values past the last code point. They keep a length of 0 and are
    // escaped singly.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      if (c == 0xE0 && p[i + 1] < 0xA0) ok = false;  // overlong
      if (c == 0xED && p[i + 1] >= 0xA0) ok = false;  // a surrogate
    }
    if (ok && len == 4) {
      if (c == 0xF0 && p[i + 1] < 0x90) ok = false;
      if (c == 0xF4 && p[i + 1] >= 0x90) ok = false;
    }
    if (!ok) {
      out += Format("\\udc%02x", c);
      ++i;
      continue;
    }
    out.append(s, i, len);
    i += len;
  }
}

// The FLC header's dates: seconds since 1970 as the files at hand keep them, else an MS-DOS
// date and time (the date in the high word) as the format's first writers did; "" when the
// value is neither.
std::string FlcDate(uint32_t v) {
  // The lower bound is the first second of 1980 in UTC. This reading is tried first, so a value
  // that both readings would accept is taken as seconds.
  if (v >= 315532800u && v < 0x7FFFFFFFu) {  // 1980 on
    time_t t = time_t(v);
    struct tm tm;
    gmtime_r(&t, &tm);
    return Format("%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  // The date word holds the years since 1980 in its upper 7 bits, then 4 bits of month and 5 of
  // day; the time word holds 5 bits of hour, 6 of minute and 5 of seconds in steps of two. So
  // 0x10216000 is 1988-01-01 12:00:00. No UTC is added, as this form states no time zone.
  unsigned date = v >> 16, time = v & 0xFFFF;
  unsigned year = 1980 + (date >> 9), month = date >> 5 & 15, day = date & 31;
  unsigned hour = time >> 11, minute = time >> 5 & 63, second = (time & 31) * 2;
  // The bit fields can hold more than a calendar does, for instance month 15 or second 62, and
  // such values mark the number as no date. The day needs no upper test for 31, which is the most
  // its 5 bits hold.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return "";
  return Format("%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

std::string CreatorName(uint32_t v) {
  if (v == 0x464C4942) return "Autodesk FlicLib";
  if (v == 0x45474900) return "EGI";
  // The caller then shows the number alone, without a name in brackets.
  return "";
}

// A record's chunk count when that many chunks (6 bytes each at least) fit in it.
bool ChunksFit(const FrameInfo& f) { return f.size >= 16 && uint64_t(f.chunks) * 6 <= f.size - 16; }

// The header's flags, in words. Writers set 0x0003 once the file is finished (bit 0) and
// its ring frame written (bit 1); the player does not read them.
std::string FlagsText(const Analysis& a) {
  std::string text = Format("0x%04X", unsigned(a.flags));
  if (a.flags == 0x0003) return text + " (the writer finished the file: ring frame and header written; the player does not read them)";
  if (a.flags == 0) return text + " (not set; the player does not read them)";
  // The parts are gathered first and joined afterwards, so the comma falls between them whichever
  // of the three are present.
  std::vector<std::string> said;
  if (a.flags & 1) said.push_back("bit 0: the file finished");
  if (a.flags & 2) said.push_back("bit 1: the ring frame written");
  if (a.flags & ~3u) said.push_back(Format("0x%04X: no meaning", unsigned(a.flags & ~3u)));
  std::string all;
  for (const std::string& part : said) all += (all.empty() ? "" : ", ") + part;
  return text + " (" + all + "; the player does not read them)";
}

// Durations in milliseconds and frame counts of one first pass and of one later pass; the counts
// include frames shown without waiting.
struct Timing {
  int64_t first_pass_ms = 0, loop_ms = 0;
  uint32_t first_pass_frames = 0, loop_frames = 0;
};

// The frames after which the player waits: those with magic 0xF1FA.
Timing TimingOf(const Analysis& a, int32_t delay_ms) {
  Timing t;
  size_t last = LastFrameIndex(a);
  // A negative delay counts as no wait, so the sums cannot go below zero.
  int64_t delay = std::max<int32_t>(delay_ms, 0);
  for (size_t i = 0; i <= last; ++i) {
    // A frame that is absent from the file counts as a waiting one, so the result is the length of
    // the pass the header states and not of what the file still holds.
    bool waits = i >= a.frames.size() || a.frames[i].magic != kFrameMagicNoWait;
    int64_t ms = waits ? delay : 0;
    t.first_pass_ms += ms;
    ++t.first_pass_frames;
    // Later passes begin at frame 1. With a header count of 3, a delay of 70 ms and frame 2 of the
    // kind without wait, the first pass has 4 frames and 210 ms, and the loop has 3 frames and 140
    // ms.
    if (i >= 1) {
      t.loop_ms += ms;
      ++t.loop_frames;
    }
  }
  return t;
}

// An unknown type word is only named so here; elsewhere such a header is handled like an FLC, by
// testing that it is not FLI.
const char* TypeName(uint16_t magic) {
  return magic == kFliMagic ? "FLI" : magic == kFlcMagic ? "FLC" : "unknown";
}

}  // namespace

// Names for display only: having a name does not mean that the player decodes the type, which
// ChunkDecoded answers for a given screen. The literals live as long as the program, so the
// pointer can be kept.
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

// The default word is more than a label, as KnownRecord compares against it to tell whether a
// record may be stepped over or named in a message.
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

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  AppendJsonText(out, s);
  return out + "\"";
}

// A known type word is enough even when no frame follows. With an unknown one, the first record
// has to be a frame, which lets a flic with an unusual type word through. Refusal relies on this
// answer, so it needs the chain already walked.
bool Analysis::LooksLikeFlic() const {
  if (magic == kFliMagic || magic == kFlcMagic) return true;
  return !frames.empty() && frames[0].IsFrame();
}

// The steps build on each other: the animation is located first, its header gives the first-frame
// offset and the screen, the records are walked from that offset, and the warnings are drawn from
// all of these. Nothing is played here, so `played` and the results of the pass are left for
// PlayOnePass.
Analysis Analyse(std::span<const uint8_t> file) {
  Analysis a;
  a.file_size = file.size();
  a.program = IsProgram(file);
  a.system = ProgramSystem(file);
  Located at = LocateAnimation(file);
  a.self_playing = at.self_playing;
  a.animation_offset = at.offset;
  a.animation_size = at.size;
  // Taken from the end of the whole file, not of the animation, so that Refusal can say where a
  // program without an attached animation points.
  if (file.size() >= 4) a.trailer = LoadLong(file.data() + file.size() - 4);
  if (LooksLikeGif(file)) a.picture_format = "GIF";
  if (LooksLikePng(file)) a.picture_format = "PNG";
  auto anim = file.subspan(at.offset, at.size);

  flicrun::AnimationHeader h;
  // Copies no more than the animation holds, so one shorter than the header is not read past its
  // end.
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
  // The FLI header has no such fields at these places, so they are read for the other type words
  // only.
  if (a.magic != kFliMagic) {
    const uint8_t* r = h.raw.data();
    a.created = LoadLong(r + 22);
    a.creator = LoadLong(r + 26);
    a.updated = LoadLong(r + 30);
    a.updater = LoadLong(r + 34);
    a.aspect_x = LoadWord(r + 38);
    a.aspect_y = LoadWord(r + 40);
  }
  // The screen is chosen from the header bytes alone, before any record is looked at.
  a.screen = ProbeScreen(std::span<const uint8_t>(h.raw.data(), h.raw.size()));

  // The file's own records, whatever screen the player chooses.
  if (a.first_frame > 128 && a.first_frame <= anim.size())
    WalkChain(a, anim, 128, a.first_frame, a.prefix, false);
  // The records between the header and the first frame were walked apart, into `prefix` and with
  // `chain` false, so damage there does not count as a break of the frames' chain.
  WalkChain(a, anim, a.first_frame, anim.size(), a.frames, true);
  size_t last = LastFrameIndex(a);
  size_t leading = 0;
  while (leading < a.frames.size() && a.frames[leading].Present()) ++leading;
  // The whole pass has to be there without a gap: with a last index of 27, the 28 records from 0
  // to 27 must all be present, which makes `leading` 28.
  a.ring_frame = leading > last;
  // The file ends before the pass does: the frames from the first one cut short (or past
  // the end) on are missing. A chain broken by damage is another matter: the player stops.
  if (leading <= last) {
    const bool cut = leading < a.frames.size();
    // The condition differs by case. If a record stands at the gap, it must be a frame with a
    // plausible size that merely runs out of data; if none does, the chain must have ended without
    // a break.
    if (cut ? a.frames[leading].IsFrame() && a.frames[leading].size >= 16 : a.chain_break.empty()) {
      a.first_missing = uint32_t(leading);
      // Both ends count: a last index of 27 with 10 leading records gives 27 + 1 - 10 = 18 missing
      // frames.
      a.missing_frames = uint32_t(last + 1 - leading);
      // The bytes of the cut frame that the file still has, its 16-byte header included;
      // MissingFrames sets them against the frame's stated size.
      if (cut) a.cut_bytes_present = uint32_t(anim.size() - a.frames[leading].offset);
    }
  }

  if (anim.size() < 128)
    a.warnings.push_back("the animation is " + Bytes(anim.size()) + ", shorter than its 128-byte header; "
                         "the player takes the missing bytes as zero");
  if (a.magic != kFliMagic && a.magic != kFlcMagic)
    a.warnings.push_back(Format("header magic 0x%04X is neither 0xAF11 (FLI) nor 0xAF12 (FLC); "
                                "the player plays it as an FLC", unsigned(a.magic)));
  // When the player ends over the screen mode, it does not get as far as the frames, so warnings
  // about the records' playback would say nothing true and the walk is left out.
  if (a.screen.ends_play) {
    a.warnings.push_back("no screen mode: the player ends with \"" + a.screen.message + "\"");
  } else {
    if (!a.screen.message.empty())
      a.warnings.push_back("no screen mode: the player says \"" + a.screen.message +
                           "\" and shows nothing");
    // Not compared for an animation shorter than its header, which already has a warning of its
    // own.
    if (a.size != anim.size() && anim.size() >= 128)
      a.warnings.push_back("the header's size field says " + Bytes(a.size) + ", the animation has " +
                           std::to_string(anim.size()));
    WalkAsThePlayer(a, anim);
  }
  return a;
}

// Runs the player once over a file that Analyse has described, and adds what came of it. The
// pictures themselves are dropped by the empty callback; only the frame count, the stop and its
// message are kept.
void PlayOnePass(Analysis& a, std::span<const uint8_t> file, std::span<const uint8_t> player) {
  RenderOptions options;
  options.player = player;
  RenderResult r = Render(file, options, [](const flicrun::Picture&, uint32_t, uint32_t) {});
  a.played = true;
  a.pass_frames = r.frames;
  a.stop_message = r.message;
  while (!a.stop_message.empty() && a.stop_message.back() == '\n') a.stop_message.pop_back();
  // Taken after the trailing newlines are gone, so a message of one line comes through whole and a
  // longer one gives its first line only.
  std::string first_line = a.stop_message.substr(0, a.stop_message.find('\n'));
  // If the player ends over the screen mode, Analyse has already said so, and a second warning
  // would repeat it.
  if (r.stopped && !a.screen.ends_play)
    a.warnings.push_back(Format("the player stops after %u frame%s of the first pass: %s",
                                unsigned(r.frames), r.frames == 1 ? "" : "s", first_line.c_str()));
  // PlaysWhole looks at played, pass_frames and stop_message, so all three have to be stored
  // before this call.
  bool whole = PlaysWhole(a);
  a.advice = whole ? "" : Advise(a);
  // The last resort when Advise finds no cause in the file: the player's own words stand in for
  // the reason.
  if (!whole && a.advice.empty() && !a.stop_message.empty()) a.advice = "the player says: " + first_line;
}

// Returns why the file is not taken, or an empty text when it is. The order matters: a program
// without an animation is named before its bytes are judged as a flic, and a GIF or PNG is named
// before the general refusal.
std::string Refusal(const Analysis& a) {
  if (a.program && !a.self_playing)
    return Format("a program with no animation attached (its last 4 bytes point at offset %zu, "
                  "%s)", a.trailer, a.trailer + 4 >= a.file_size ? "past its end" : "inside the program");
  if (a.file_size == 0) return "empty (0 bytes): no FLI/FLC animation";
  if (a.LooksLikeFlic()) return "";
  if (a.picture_format)
    return Format("a %s picture, not a FLI/FLC animation: `flicpack encode` makes a flic of it, "
                  "`flicpack make` a self-playing file", a.picture_format);
  // Getting here means that an animation was located, yet what lies there has neither a known type
  // word nor a frame to begin with.
  if (a.self_playing)
    return Format("a self-playing file with a damaged trailer: it points at offset %zu, where "
                  "there is no FLI/FLC animation", a.animation_offset);
  return Format("not a FLI/FLC animation (header magic 0x%04X, and no frame the player accepts)",
                unsigned(a.magic));
}

// True only after PlayOnePass, since `played` is required. Missing frames are tested separately
// because the player may run through a file cut short without any stop message, showing old
// pictures.
bool PlaysWhole(const Analysis& a) {
  return a.played && a.stop_message.empty() && a.pass_frames > 0 && a.missing_frames == 0 &&
         a.screen.kind != ScreenKind::kNone && !a.screen.ends_play;
}

std::string CannotShowReason(const Analysis& a) {
  // Advice that is already set wins, as it may have been rewritten by SetAsWritten; otherwise it
  // is worked out anew, which also serves an analysis that was not played.
  if (!a.advice.empty()) return a.advice;
  std::string advice = Advise(a);
  return advice.empty() ? "the player stops" : advice;
}

// What re-encodes the pictures the file defines into a flic the player shows whole: encode
// as it is, or where they are larger than the screens of their depth, --fit to those, or
// a depth whose screens hold them.
std::string ReencodeRemedy(const Analysis& a, uint32_t frames) {
  const std::string defined = Format("the %u frame%s the file defines", unsigned(frames), frames == 1 ? "" : "s");
  struct Limit {
    unsigned width, height;
  };
  // The largest picture for each group of depths, the same limits that Advise states. Only 24, 16
  // and 8 are asked for; the last return serves as the 256-colour case.
  auto limit = [](unsigned depth) {
    return depth == 24 ? Limit{640, 480} : depth == 16 ? Limit{800, 600} : Limit{1024, 768};
  };
  auto fits = [&](unsigned depth) { return a.width <= limit(depth).width && a.height <= limit(depth).height; };
  // Reduces the header's depth to one of the three groups: 15 joins 16, and all depths other than
  // 15, 16 and 24, a depth of 1 among them, are treated as 256 colours.
  const unsigned depth = a.depth == 24 ? 24 : a.depth == 15 || a.depth == 16 ? 16 : 8;
  if (fits(depth))
    return "`flicpack encode` re-encodes " + defined +
           " into a flic the player shows whole (make and play do so by themselves)";
  std::string remedy = Format("`flicpack encode --fit %ux%u` scales ", limit(depth).width, limit(depth).height) +
                       defined + " down to a flic the player shows whole";
  // Offers each lower depth whose screens hold the picture unscaled. For 1024x700 in true colour,
  // the scaling goes to 640x480; hi-colour ends at 800x600 and is passed over, while 256 colours
  // reach 1024x768, so --depth 8 is offered.
  for (unsigned lower : {16u, 8u})
    if (lower < depth && fits(lower))
      remedy += Format(", `--depth %u` keeps their size in %s (shown up to %ux%u)", lower,
                       lower == 16 ? "hi-colour" : "256 colours", limit(lower).width, limit(lower).height);
  return remedy + " (make takes the same options)";
}

void SetAsWritten(Analysis& a, const Analysis::AsWritten& w, const std::string& why,
                  const std::string& detail) {
  // Stored before the early return, so the result is there to be printed even when the advice
  // stays as it was. PlayOnePass sets the advice anew, so it has to come before this call.
  a.as_written = w;
  if (!w.read || !w.reencode) return;
  if (w.first_different != 0)
    a.warnings.push_back(Format("the player shows frame %u otherwise than the file defines it",
                                unsigned(w.first_different - 1)) + (detail.empty() ? "" : " " + detail));
  // The advice of the player's own view names the cause; its remedy gives way to the one
  // that works for every such file.
  std::string cause = a.advice;
  // A backtick marks the start of a command in the advice, and so of a remedy. The text is cut at
  // the separator before it: "...past its end; `flicpack encode` writes the ring frame" keeps what
  // stands before the semicolon.
  if (size_t tick = cause.find('`'); tick != std::string::npos) {
    size_t cut = cause.rfind("; ", tick);
    // The semicolon is looked for first because the remedy itself may hold commas before its
    // command, as in "15 with type word 0, 16 or 24". With neither separator before the command,
    // the whole text is remedy and nothing is kept.
    if (cut == std::string::npos) cut = cause.rfind(", ", tick);
    cause.resize(cut == std::string::npos ? 0 : cut);
  }
  // A file cut short: the cause says all the player does with it.
  const bool cut_short = a.missing_frames > 0 && a.stop_message.empty() && !cause.empty();
  // Without a cause the caller's reason stands alone; a file cut short, or an empty reason, keeps
  // the cause alone; otherwise both are joined.
  std::string text = cause.empty() ? why : cut_short || why.empty() ? cause : cause + "; " + why;
  a.advice = (text.empty() ? "" : text + "; ") + ReencodeRemedy(a, w.frames);
}

// Reads the finished analysis and prints it in a fixed order, from the file and its header through
// the records to what the player made of them. Lines whose condition fails are left out, so an
// analysis that was not played simply has no line for the first pass.
std::string FormatText(const Analysis& a, const std::string& name, bool list_frames) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) {
    out += Format("%-14s", key) + value + "\n";
  };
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
  std::string speed = Format("%u (%s) = %d ms a frame", unsigned(a.speed),
                             a.magic == kFliMagic ? "1/70 s" : "ms", int(a.delay_ms));
  if (a.delay_ms > 0) speed += Format(", %.2f frames a second", 1000.0 / a.delay_ms);
  else speed += ", no wait between frames";
  line("speed:", speed);
  // Times are summed as whole milliseconds and turned into seconds only here, so 1960 ms is shown
  // as 1.960 s.
  auto duration = [](const Timing& t) {
    return Format("%.3f s a loop (%u frame%s); the first pass %.3f s (%u frames)",
                  double(t.loop_ms) / 1000, unsigned(t.loop_frames), t.loop_frames == 1 ? "" : "s",
                  double(t.first_pass_ms) / 1000, unsigned(t.first_pass_frames));
  };
  line("duration:", duration(TimingOf(a, a.delay_ms)));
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
    auto when = [&](uint32_t date, uint32_t who) {
      // Who wrote it belongs to when: beside "not set" a serial number says nothing.
      if (date == 0) return std::string("not set");
      // A date that cannot be read is still shown as its raw number, so that it differs from "not
      // set", which is kept for 0.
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
  in_file += a.ring_frame ? " (present)" : " (missing)";
  // The variable is declared in the if statement and tested after the semicolon, so it exists only
  // for this remark. The min guards the unsigned subtraction.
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
    // On this screen only a narrower picture gets the remark about the left edge; a picture that
    // is merely lower falls to the next test and is called centred.
    if (s.kind == ScreenKind::kVga320 && s.crop_width < s.width)
      where += ": the 320x200 screen draws each line from its left edge, so a narrower picture is not "
               "centred across (flicpack encode centres it by writing it 320 wide)";
    else if (s.crop_width < s.width || s.crop_height < s.height)
      where += ": centred on the screen";
    line("picture at:", where);
  }
  if (a.played) {
    // The order goes from the narrow case to the wide one: frames missing without a stop, a normal
    // end, and then everything else, which includes a pass that showed no frame.
    if (a.stop_message.empty() && a.pass_frames > 0 && a.missing_frames > 0)
      line("first pass:", Format("%u frames shown, %u of them missing from the file: %s",
                                 unsigned(a.pass_frames), unsigned(a.missing_frames),
                                 MissingFrames(a).c_str()));
    else if (a.stop_message.empty() && a.pass_frames > 0)
      line("first pass:", Format("%u frames shown, ends normally", unsigned(a.pass_frames)));
    else
      line("first pass:", Format("stops after %u frame%s", unsigned(a.pass_frames),
                                 a.pass_frames == 1 ? "" : "s"));
  }
  if (a.as_written.read) {
    std::string w = Format("%u frame%s by the format", unsigned(a.as_written.frames),
                           a.as_written.frames == 1 ? "" : "s");
    if (a.as_written.reencode) {
      w += Format("; the player shows %u", unsigned(a.as_written.shown));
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
  // The heading is written only when there is something under it; the types are counted over the
  // frames, not over the records before them.
  if (!a.chunk_types.empty()) {
    out += "chunks:\n";
    for (auto [type, count] : a.chunk_types)
      out += Format("  %5u  %-28s %u\n", unsigned(type), ChunkName(type), unsigned(count));
  }
  if (a.warnings.empty()) {
    out += "warnings:     none\n";
  } else {
    out += "warnings:\n";
    for (const auto& w : a.warnings) out += "  " + w + "\n";
  }
  if (list_frames) {
    out += "records:\n";
    out += Format("  %6s %10s %10s  %-6s  %s\n", "index", "offset", "size", "magic", "chunks (type name size)");
    auto record = [&](const std::string& index, const FrameInfo& f) {
      std::string chunks;
      for (const ChunkInfo& c : f.chunk_list)
        chunks += Format("%s%u %s %u", chunks.empty() ? "" : ", ", unsigned(c.type),
                         ChunkName(c.type), unsigned(c.size));
      if (!f.IsFrame()) chunks = std::string("[") + RecordName(f.magic) + "] " + chunks;
      out += Format("  %6s %10u %10u  0x%04X  ", index.c_str(), unsigned(f.offset),
                    unsigned(f.size), unsigned(f.magic)) + chunks + "\n";
    };
    for (const FrameInfo& p : a.prefix) record("-", p);
    for (size_t i = 0; i < a.frames.size(); ++i) record(std::to_string(i), a.frames[i]);
  }
  return out;
}

// Each piece appended has to be complete JSON in itself, since nothing checks the object
// afterwards. The order of the members is the order of the calls.
std::string FormatJson(const Analysis& a, const std::string& name, bool list_frames) {
  std::string o = "{";
  bool first = true;
  auto field = [&](const char* key, const std::string& value) {
    // The comma is written before every member except the first, so members that are left out by
    // their condition leave no stray comma behind.
    o += first ? "\n  " : ",\n  ";
    first = false;
    o += Format("\"%s\": ", key) + value;
  };
  auto num = [](uint64_t v) { return std::to_string(v); };
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  auto record = [&](const FrameInfo& f, const std::string& index) {
    std::string r = "{\"index\": " + index + Format(", \"offset\": %u, \"size\": %u, \"magic\": %u, "
                                                    "\"record\": ", unsigned(f.offset),
                                                    unsigned(f.size), unsigned(f.magic));
    r += JsonString(RecordName(f.magic)) + Format(", \"chunk_count\": %u, \"chunks\": [", unsigned(f.chunks));
    // Lists the chunks that ListChunks kept; their number may be lower than chunk_count when the
    // record ended early.
    for (size_t c = 0; c < f.chunk_list.size(); ++c) {
      const ChunkInfo& k = f.chunk_list[c];
      r += Format("%s{\"offset\": %u, \"size\": %u, \"type\": %u, \"name\": ", c ? ", " : "",
                  unsigned(k.offset), unsigned(k.size), unsigned(k.type));
      r += JsonString(ChunkName(k.type)) + "}";
    }
    return r + "]}";
  };
  field("file", JsonString(name));
  field("file_size", num(a.file_size));
  field("self_playing", boolean(a.self_playing));
  if (a.self_playing && !a.system.empty()) field("player_system", JsonString(a.system));
  field("web_page", a.page ? "{\"options\": " + JsonString(a.page_options) + "}" : std::string("null"));
  field("animation_offset", num(a.animation_offset));
  field("animation_size", num(a.animation_size));
  field("size", num(a.size));
  field("magic", num(a.magic));
  field("type", JsonString(TypeName(a.magic)));
  field("frame_count", num(a.frame_count));
  field("width", num(a.width));
  field("height", num(a.height));
  field("depth", num(a.depth));
  field("flags", num(a.flags));
  field("speed", num(a.speed));
  field("delay_ms", std::to_string(a.delay_ms));
  field("fps", a.delay_ms > 0 ? Format("%.4g", 1000.0 / a.delay_ms) : "null");
  Timing t = TimingOf(a, a.delay_ms);
  if (a.chosen_delay_ms >= 0) {
    Timing c = TimingOf(a, a.chosen_delay_ms);
    field("chosen_delay_ms", std::to_string(a.chosen_delay_ms));
    field("chosen_duration_ms", Format("{\"first_pass\": %lld, \"loop\": %lld}", (long long)c.first_pass_ms,
                                       (long long)c.loop_ms));
  }
  field("duration_ms", Format("{\"first_pass\": %lld, \"loop\": %lld}", (long long)t.first_pass_ms,
                              (long long)t.loop_ms));
  // Fields that only the longer header has are null for an FLI file, so a reader can tell them
  // from a stored 0, which creator and updater give as a number.
  bool flc = a.magic != kFliMagic;
  auto date = [&](uint32_t v) {
    if (!flc || v == 0) return std::string("null");
    std::string d = FlcDate(v);
    return d.empty() ? "null" : JsonString(d);
  };
  field("aspect", flc && a.aspect_x && a.aspect_y
                      ? Format("{\"x\": %u, \"y\": %u}", unsigned(a.aspect_x), unsigned(a.aspect_y))
                      : "null");
  field("created", date(a.created));
  field("creator", flc ? num(a.creator) : "null");
  field("updated", date(a.updated));
  field("updater", flc ? num(a.updater) : "null");
  field("first_frame", num(a.first_frame));
  std::string prefix = "[";
  for (size_t i = 0; i < a.prefix.size(); ++i) prefix += (i ? ", " : "") + record(a.prefix[i], "null");
  field("before_first_frame", prefix + "]");
  field("frames_in_file", num(a.frames_in_file));
  field("records_in_chain", num(a.frames.size()));
  field("ring_frame", boolean(a.ring_frame));
  // An empty reason is the sign that the chain did not break; the offset has a meaning only
  // together with a reason.
  field("chain_break", a.chain_break.empty()
                           ? std::string("null")
                           : Format("{\"offset\": %llu, \"reason\": ", (unsigned long long)a.chain_break_offset) +
                                 JsonString(a.chain_break) + "}");
  field("unplayed_bytes", num(a.unplayed_bytes));
  const ScreenInfo& s = a.screen;
  // The template stops at the message key, so that the message, which may hold quotes, is escaped
  // by JsonString and joined on afterwards.
  std::string screen = Format(
      "{\"kind\": \"%s\", \"mode\": %u, \"width\": %u, \"height\": %u, \"bits\": %u, "
      "\"bytes_per_pixel\": %u, \"bytes_per_line\": %u, \"origin_x_bytes\": %u, "
      "\"origin_y_lines\": %u, \"picture\": {\"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u}, "
      "\"message\": ",
      s.kind == ScreenKind::kVga320 ? "vga" : s.kind == ScreenKind::kOneBit ? "one-bit"
                                          : s.kind == ScreenKind::kVesa   ? "vesa" : "none",
      unsigned(s.mode), unsigned(s.width), unsigned(s.height), unsigned(s.bits),
      unsigned(s.bytes_per_pixel), unsigned(s.bytes_per_line), unsigned(s.origin_x),
      unsigned(s.origin_y), unsigned(s.crop_x), unsigned(s.crop_y), unsigned(s.crop_width),
      unsigned(s.crop_height));
  field("screen", screen + JsonString(s.message) + "}");
  std::string chunks = "[";
  for (auto [type, count] : a.chunk_types) {
    if (chunks.size() > 1) chunks += ", ";
    chunks += Format("{\"type\": %u, \"name\": ", unsigned(type)) + JsonString(ChunkName(type)) +
              Format(", \"count\": %u}", unsigned(count));
  }
  field("chunk_types", chunks + "]");
  // `stops` is derived from the message alone, so it is false both for a pass that ended normally
  // and for a file that was not played; plays_whole tells the two apart.
  field("first_pass", Format("{\"frames\": %u, \"stops\": %s, \"missing_frames\": %u, \"message\": ",
                             unsigned(a.pass_frames), a.stop_message.empty() ? "false" : "true",
                             unsigned(a.missing_frames)) +
                          JsonString(a.stop_message) + "}");
  field("plays_whole", boolean(PlaysWhole(a)));
  field("why", a.advice.empty() ? "null" : JsonString(a.advice));
  const Analysis::AsWritten& w = a.as_written;
  // The unread form is tested first, because the counts below mean something only after a reading.
  // The frame number is written counting from 0, with null for a file without a differing frame.
  field("as_written",
        !w.read ? (w.refusal.empty() ? std::string("null")
                                      : "{\"read\": false, \"refusal\": " + JsonString(w.refusal) + "}")
                : Format("{\"read\": true, \"frames\": %u, \"shown_by_player\": %u, \"first_different\": %s, "
                         "\"reencoded\": %s, \"damage\": ",
                         unsigned(w.frames), unsigned(w.shown),
                         w.first_different ? std::to_string(w.first_different - 1).c_str() : "null",
                         w.reencode ? "true" : "false") +
                      (w.damage.empty() ? std::string("null") : JsonString(w.damage)) + "}");
  std::string warnings = "[";
  for (const auto& w : a.warnings) {
    if (warnings.size() > 1) warnings += ", ";
    warnings += JsonString(w);
  }
  field("warnings", warnings + "]");
  field("error", "null");  // a file that cannot be described has only "file" and "error"
  if (list_frames) {
    std::string frames = "[";
    for (size_t i = 0; i < a.frames.size(); ++i)
      frames += (i ? ",\n    " : "\n    ") + record(a.frames[i], std::to_string(i));
    // An empty list closes on the same line; otherwise the bracket goes on a line of its own, in
    // step with the indented records.
    field("frames", frames + (a.frames.empty() ? "]" : "\n  ]"));
  }
  return o + "\n}";
}

}  // namespace flicpack
