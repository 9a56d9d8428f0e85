// The analysis of a file given as an animation: what it holds and how the player will take
// it. The header, the records of the file as its frame chain links them (walked once, the
// chunks of each frame listed as the player reads them), the screen, one pass played by the
// player itself, and the warnings about where it stops or reads wrong: findings only. What
// a user can do about them is advice.h's; saying them is the writers' (info_writers.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "emulated/screen_probe.h"

namespace flicpack {

struct ChunkInfo {
  uint32_t offset = 0;  // from the animation's start
  uint32_t size = 0;
  uint16_t type = 0;
};

// One record of the chain: a frame (magic 0xF1FA or 0xF1FE) or another record of the
// format (a prefix, a segment table, ...).
struct FrameInfo {
  uint32_t offset = 0;  // from the animation's start
  uint32_t size = 0;
  uint16_t magic = 0;
  uint16_t chunks = 0;  // the header's chunk count
  std::vector<ChunkInfo> chunk_list;  // as far as they lie inside the record
  // The record's size runs past the end of the animation; `chunks_whole` when it is a
  // frame whose chunks lie whole in the animation all the same (its size counts a pad
  // byte the file lacks, say), which the player reads and shows like any other.
  bool cut = false;
  bool chunks_whole = false;
  bool IsFrame() const { return magic == 0xF1FA || magic == 0xF1FE; }
  // A frame the player reads whole from the file.
  bool Present() const { return IsFrame() && size >= 16 && (!cut || chunks_whole); }
};

struct Analysis {
  // The file.
  size_t file_size = 0;
  bool program = false;  // an ELF or PE program
  std::string system;    // the system the program is for (a --target name), if known
  bool self_playing = false;
  size_t animation_offset = 0;
  size_t animation_size = 0;
  size_t trailer = 0;  // the value of a program's last 4 bytes
  const char* picture_format = nullptr;  // "GIF" or "PNG" when the file is such a picture
  bool page = false;         // a web page of make --html: the animation is what it holds
  std::string page_options;  // ... and it plays with these
  // The header.
  uint32_t size = 0;
  uint16_t magic = 0;
  uint16_t frame_count = 0;
  uint16_t width = 0, height = 0, depth = 0, flags = 0, speed = 0;
  uint32_t created = 0, creator = 0, updated = 0, updater = 0;  // FLC only
  uint16_t aspect_x = 0, aspect_y = 0;                          // FLC only
  uint32_t first_frame_offset = 0;  // the field
  uint32_t first_frame = 0;         // where the player reads the first frame
  int32_t delay_ms = 0;             // the player's frame delay
  // A frame time chosen on the command line (--speed, --fps), and the option as given; -1
  // for none.
  int32_t chosen_delay_ms = -1;
  std::string chosen_by;
  // The file's records: those between the header and the first frame, then the chain from
  // the first frame on, each record beginning where the one before ends.
  std::vector<FrameInfo> prefix;
  std::vector<FrameInfo> frames;
  uint32_t frames_in_file = 0;  // frame records in the chain, up to where it breaks
  bool ring_frame = false;      // the chain holds the frames 0 to frame_count
  // Frames of the passes (0 to LastFrameIndex) the file holds no whole copy of because it
  // ends first (cut short, or past its end), from `first_missing` on; the player shows old
  // data for them.
  uint32_t missing_frames = 0;
  uint32_t first_missing = 0;
  uint32_t cut_bytes_present = 0;  // of the frame `first_missing`, when it is cut short
  std::string chain_break;      // why the chain ends before the animation does, else ""
  uint64_t chain_break_offset = 0;
  uint64_t unplayed_bytes = 0;  // after the last record of the chain
  std::map<uint16_t, uint32_t> chunk_types;
  ScreenInfo screen;
  // One pass played by the player itself (PlayOnePass).
  bool played = false;
  uint32_t pass_frames = 0;   // frames shown
  std::string stop_message;   // what the player said when it stopped, else empty
  std::vector<std::string> warnings;
  // What first keeps the player from showing the whole first pass, as advice; "" when
  // nothing does.
  std::string advice;
  // The file as the format reads it (the flic reader, apart from the player), when the
  // info command has read it so (SetAsWritten).
  struct AsWritten {
    bool read = false;           // the reader takes the file and gives pictures
    std::string refusal;         // why it does not, when it does not
    uint32_t frames = 0;         // pictures by the format, the ring frame not counted
    uint32_t shown = 0;          // of them, those the player shows (all of them, or up to a stop)
    uint32_t first_different = 0;  // the first the player shows otherwise (from 1), or 0;
                                   // said from 0, as every frame is
    std::string damage;          // where the reader stopped on damage, else ""
    bool reencode = false;       // flicpack re-encodes it from the reader's pictures
  } as_written;

  // A flic header magic, or a first frame whose magic the player accepts.
  bool LooksLikeFlic() const;
};

Analysis Analyse(std::span<const uint8_t> file);
// Plays the first pass with the player core (attached to `player`, as make would attach
// it) and records how it ends; a stop becomes a warning too, and what keeps the player
// from showing the file whole becomes the advice (Advise).
void PlayOnePass(Analysis& a, std::span<const uint8_t> file, std::span<const uint8_t> player);

// Why this is no animation to describe (not a flic, a program without one, a damaged
// trailer), or "" when it is one.
std::string Refusal(const Analysis& a);
// The player shows every frame of the first pass and ends normally (after PlayOnePass).
bool PlaysWhole(const Analysis& a);

const char* ChunkName(uint16_t type);
const char* RecordName(uint16_t magic);
// A record of a kind the format defines (a frame, a prefix, a segment table, ...).
bool KnownRecord(uint16_t magic);

// The index of the last frame of the first pass: the ring frame (frame 1 when the header
// counts no frames).
inline size_t LastFrameIndex(const Analysis& a) { return size_t(std::max<uint16_t>(a.frame_count, 1)); }

// How long the first pass and a loop last at a frame time: the frames after which the
// player waits are those with magic 0xF1FA. The first pass is frames 0 to the header's
// count, a loop frames 1 to LastFrameIndex.
struct Timing {
  int64_t first_pass_ms = 0, loop_ms = 0;
  uint32_t first_pass_frames = 0, loop_frames = 0;
};
Timing TimingOf(const Analysis& a, int32_t delay_ms);

}  // namespace flicpack
