// A reader of flics as the format itself defines them, apart from the player: it gives the
// plain pictures a flic holds, frame by frame, whatever screen the player would choose for
// it and wherever the player would stop.
//
// It follows the format's general rules where the player keeps to its own:
//   - every chunk type decodes at any picture size: line deltas (12) at the picture's own
//     width, the black chunk (13), word deltas (7) with all three kinds of line word (the
//     last-pixel word of odd widths included), byte runs (15, 25) filled to the picture's
//     width whatever a line's count byte says, literal and direct-colour copies (16, 26),
//     direct-colour word deltas (27); unknown chunk types are passed over by their size;
//   - depth 0 is read as 8, depths 15 and 16 both as 5-5-5 words, 24 as blue, green, red;
//   - FLI speeds are 1/70 s, FLC speeds milliseconds (all 32 bits of them);
//   - records that are no frames (the 0xF100 prefix, segment tables, anything unknown)
//     are passed over by their size, before and among the frames;
//   - the frames are those the chain holds; the ring frame that closes the loop is
//     recognised (the frame after the header's count or, in a chain of any other length,
//     a last frame that brings back the first picture) and not handed out.
//
// Every read is bounded by the file's bytes and every write by the picture: a size field
// that says more than the file holds ends reading with one warning naming the frame, and
// the pictures decoded before it stay valid (a last frame cut short is decoded from the
// bytes there are, and kept when its chunks are whole). Memory is a few pictures, whatever the number
// of frames.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "flic/chunks.h"
#include "flic/error.h"

namespace flicrun::encode {

struct FlicReadLimits {
  uint16_t max_width = 4096;
  uint16_t max_height = 4096;
  uint32_t max_frames = 65535;
};

// The header cannot be read as a flic, or it is beyond the limits: the format's one error.
using FlicReadError = flic::Error;

struct FlicLayout {
  uint16_t magic = 0;
  bool fli = false;            // 0xAF11: speed in 1/70 s, first frame right after the header
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t declared_depth = 0;  // as the header states it
  uint16_t depth = 8;           // 8, 15, 16 or 24 (0 read as 8)
  // How Pixels() lie: indexes, 5-5-5 words (depths 15 and 16) or blue, green, red.
  flic::PixelLayout pixels = flic::PixelLayout::kIndexed8;
  uint32_t speed = 0;           // as stored: 1/70 s for FLI, ms otherwise
  uint32_t delay_ms = 0;        // the speed in milliseconds (FLI rounded to the nearest)
  uint16_t frame_count = 0;     // the header's count, the ring frame not included
  uint32_t first_frame = 0;     // offset of the first frame record
  uint32_t records = 0;         // frame records the chain holds up to its end or damage
  uint32_t other_records = 0;   // records of other kinds, passed over by their size
  // Pictures handed out when the chain is read to its end: the frames, less a ring frame
  // known from the header's count. A ring frame found only by its picture (a chain that
  // disagrees with the count) is taken off once it has been decoded: see Frames().
  uint32_t expected_pictures = 0;
  bool ring_by_count = false;   // the chain holds exactly frame_count + 1 frames
  std::string chain_damage;     // why the chain ends before the file does, else ""
};

class FlicReader {
 public:
  // `file` is the animation alone (from its header on); it must outlive the reader.
  // Throws FlicReadError when it is no flic this reader takes (its type word, depth or
  // size), or when it is larger than `limits`.
  explicit FlicReader(std::span<const uint8_t> file, const FlicReadLimits& limits = {});
  // The reader keeps a view of the bytes: a temporary vector would be gone before Next().
  FlicReader(std::vector<uint8_t>&&, const FlicReadLimits& = {}) = delete;

  const FlicLayout& Layout() const { return layout_; }

  // Decodes the next picture. False when there is none left: the chain has ended, the ring
  // frame has been reached, or damage stopped reading (Warning() says where and why).
  bool Next();

  // Of the picture Next() decoded last.
  uint32_t Frame() const { return frame_; }        // from 1
  uint32_t DelayMs() const { return delay_ms_; }   // 0 after a frame that asks for no wait
  // width x height pixels of BytesPerPixel(Layout().pixels) bytes: indexes for depth 8,
  // 5-5-5 words (little-endian) for depth 15 and 16, blue, green, red for depth 24.
  std::span<const uint8_t> Pixels() const {
    return std::span<const uint8_t>(picture_).first(picture_.size() - kPictureSlack);
  }
  // The colours loaded so far, in 8-bit components (6-bit ones widened as a DAC shows
  // them). Meaningful for depth 8.
  const Palette& Colours() const { return palette_; }
  // The picture as red, green, blue bytes. Made again only after a frame that changed it.
  std::span<const uint8_t> Rgb();
  // The same into `out`, width x height x 3 bytes of the caller's.
  void RgbInto(uint8_t* out) const;
  // False when the picture Next() decoded last is the one before it, colours and all: its
  // frame held no chunk that draws or loads colours (an empty frame, say). Readers of the
  // pictures can then pass it over at no cost.
  bool Changed() const { return changed_; }

  // Pictures handed out so far; once Next() has returned false, all the file gives.
  uint32_t Frames() const { return handed_out_; }
  bool RingFrameSeen() const { return ring_seen_; }
  // Empty unless damage ended reading: then one line saying where (the frame, numbered
  // from 0 as the player's messages number frames, its offset, the chunk) and why, e.g.
  // "frame 3 (offset 4410), chunk 1 of type 15: its data ends before its lines do".
  const std::string& Warning() const { return warning_; }
  // Chunk types passed over because they carry nothing the picture shows (or are unknown),
  // each once, in the order first met.
  const std::vector<uint16_t>& SkippedChunkTypes() const { return skipped_types_; }
  // Frames whose word deltas set a line's last pixel with a line word of their own, and
  // frames whose byte runs state a packet count that does not fill the line: the two
  // places where the player shows other pictures than these.
  uint32_t LastPixelFrames() const { return last_pixel_frames_; }
  uint32_t ByteRunCountFrames() const { return byte_run_count_frames_; }

 private:
  struct Record {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint16_t type = 0;
    bool cut = false;  // a frame that runs past the file's end, read as far as it goes
    uint32_t missing = 0;  // of a cut frame: the bytes its size states past the file's end
  };
  bool NextRecord(Record& out, bool& damaged);
  bool DecodeFrameRecord(const Record& record);
  bool Fail(const std::string& why);

  std::span<const uint8_t> file_;
  FlicLayout layout_;
  uint32_t position_ = 0;        // next record
  uint32_t frame_records_read_ = 0;
  uint32_t frame_ = 0;
  uint32_t delay_ms_ = 0;
  uint32_t handed_out_ = 0;
  bool done_ = false;
  bool ring_seen_ = false;
  bool held_first_ = false;
  // The picture, and kPictureSlack bytes after it that the decoders may load and store
  // back unchanged (short runs are merged into 16 bytes at a time).
  static constexpr size_t kPictureSlack = 16;
  std::vector<uint8_t> picture_;
  std::vector<uint8_t> first_picture_;
  Palette palette_{};
  Palette first_palette_{};
  std::vector<uint8_t> rgb_;
  bool rgb_current_ = false;  // rgb_ is the picture as it stands
  bool changed_ = true;
  std::string warning_;
  std::vector<uint16_t> skipped_types_;
  uint32_t last_pixel_frames_ = 0;
  uint32_t byte_run_count_frames_ = 0;
};

}  // namespace flicrun::encode
