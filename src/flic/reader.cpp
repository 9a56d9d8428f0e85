// The flic reader: the header, the record chain and the frames' chunks handed to their
// decoders (chunk_decoding.cpp). A file is read in two walks over its record chain: the
// constructor walks the record headers alone (a few bytes a frame) to learn how many frames
// the chain holds and where it breaks, so that the ring frame can be told apart before any
// picture is decoded; Next() then walks the chain again and decodes one frame at a time
// into the one picture it keeps.
#include "flic/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flic/chunk_decoding.h"

namespace flicrun::encode {

namespace {

constexpr uint32_t kHeaderSize = 128;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Long(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }

bool IsFrameMagic(uint16_t type) { return type == kFrameMagic || type == kNoDelayFrameMagic; }

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(v));
  return text;
}

using decoding::Canvas;
using decoding::Cursor;
using decoding::Outcome;

uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }

}  // namespace

FlicReader::FlicReader(std::span<const uint8_t> file, const FlicReadLimits& limits)
    : file_(file) {
  if (file.size() < kHeaderSize)
    throw FlicReadError("it is too short for a flic header (" + std::to_string(file.size()) +
                        " bytes)");
  const uint8_t* h = file.data();
  FlicLayout& l = layout_;
  l.magic = Word(h + 4);
  l.fli = l.magic == kFliMagic;
  // 0xAF12 is the FLC of 256 colours, 0xAF44 the same layout for other depths; some
  // writers leave the type word 0 under an otherwise FLC header.
  if (!l.fli && l.magic != kFlcMagic && l.magic != 0xAF44 && l.magic != 0)
    throw FlicReadError("it is no flic (type word " + Hex(l.magic, 4) + ")");
  l.frame_count = Word(h + 6);
  l.width = Word(h + 8);
  l.height = Word(h + 10);
  l.declared_depth = Word(h + 12);
  switch (l.declared_depth) {
    case 0: case 8: l.depth = 8; break;
    case 15: case 16: case 24: l.depth = l.declared_depth; break;
    default:
      throw FlicReadError("its depth of " + std::to_string(l.declared_depth) +
                          " bits is none of the format's (8, 15, 16, 24)");
  }
  l.pixels = flic::LayoutOfDepth(l.depth);
  if (l.width == 0 || l.height == 0)
    throw FlicReadError("its picture is empty (" + std::to_string(l.width) + " x " +
                        std::to_string(l.height) + ")");
  if (l.width > limits.max_width || l.height > limits.max_height)
    throw FlicReadError("its picture of " + std::to_string(l.width) + " x " +
                        std::to_string(l.height) + " is larger than " +
                        std::to_string(limits.max_width) + " x " +
                        std::to_string(limits.max_height));
  if (l.fli) {
    l.speed = Word(h + 16);
    l.delay_ms = flic::FliSpeedMs(l.speed);
  } else {
    l.speed = Long(h + 16);
    l.delay_ms = l.speed;
  }
  // FLI frames follow the header; an FLC says where its first frame lies, and when it
  // does not, the chain from the header's end on passes over any prefix record.
  uint32_t first = l.fli ? kHeaderSize : Long(h + 80);
  if (first == 0) first = kHeaderSize;
  if (first < kHeaderSize || first > file.size())
    throw FlicReadError("its first frame offset (" + std::to_string(first) + ") lies " +
                        (first < kHeaderSize ? "inside its header" : "past its end"));
  l.first_frame = first;

  // The first walk: record headers only.
  position_ = first;
  Record r;
  bool damaged = false;
  while (NextRecord(r, damaged)) {
    if (IsFrameMagic(r.type)) {
      if (++l.records > limits.max_frames + 1)
        throw FlicReadError("it holds more than " + std::to_string(limits.max_frames) +
                            " frames");
    } else {
      ++l.other_records;
    }
  }
  l.ring_by_count = l.frame_count >= 1 && l.records == uint32_t(l.frame_count) + 1;
  l.expected_pictures = l.ring_by_count ? l.frame_count : l.records;
  if (l.expected_pictures > limits.max_frames)
    throw FlicReadError("it holds more than " + std::to_string(limits.max_frames) + " frames");
  position_ = first;

  picture_.assign(size_t(l.width) * l.height * size_t(flic::BytesPerPixel(l.pixels)) + kPictureSlack, 0);
}

// The record at position_, when there is one. The chain ends cleanly at the end of the
// file, at the end the header's size states, or with fewer bytes left than a record header
// (padding); a record whose size cannot hold its header or runs past the file's end is
// damage, named in layout_.chain_damage.
bool FlicReader::NextRecord(Record& out, bool& damaged) {
  const uint32_t end = uint32_t(file_.size());
  const uint32_t stated_end = Long(file_.data());
  if (position_ >= end || position_ == stated_end || end - position_ < 6) return false;
  const uint8_t* p = file_.data() + position_;
  out.offset = position_;
  out.size = Long(p);
  out.type = Word(p + 4);
  const bool frame = IsFrameMagic(out.type);
  const uint32_t least = frame ? 16 : 6;
  const uint32_t left = end - position_;
  std::string why;
  if (out.size < least)
    why = "states a size of " + std::to_string(out.size) + " bytes, too small for its header";
  else if (out.size > left)
    why = "states " + std::to_string(out.size) + " bytes, but the file holds only " +
          std::to_string(left) + " from there on";
  out.cut = frame && out.size > left && left >= least;
  if (!why.empty()) {
    damaged = !out.cut;
    if (layout_.chain_damage.empty()) {
      // Frames are numbered from 0, as the player's messages number them.
      layout_.chain_damage = (IsFrameMagic(out.type)
                                  ? "frame " + std::to_string(layout_.records)
                                  : std::string("the record")) +
                             " at offset " + std::to_string(position_) + " " + why;
    }
    if (!out.cut) return false;
    out.missing = out.size - left;
    out.size = left;
  }
  position_ += out.size;
  return true;
}

bool FlicReader::Fail(const std::string& why) {
  warning_ = why;
  done_ = true;
  return false;
}

bool FlicReader::Next() {
  if (done_) return false;
  for (;;) {
    Record r;
    bool damaged = false;
    if (!NextRecord(r, damaged)) {
      done_ = true;
      if (damaged) warning_ = layout_.chain_damage;
      return false;
    }
    if (!IsFrameMagic(r.type)) continue;
    ++frame_records_read_;
    if (layout_.ring_by_count && frame_records_read_ > layout_.frame_count) {
      ring_seen_ = true;
      done_ = true;
      return false;
    }
    if (!DecodeFrameRecord(r)) {
      // In a frame cut short the cut is the damage to name.
      if (r.cut) warning_ = layout_.chain_damage;
      return false;
    }
    const bool last = frame_records_read_ == layout_.records && layout_.chain_damage.empty();
    // A chain that is not the count's frames and one more may still end in a ring frame
    // (the count is wrong, or a frame has been replaced by another record): a last frame
    // that brings back the first picture.
    if (!layout_.ring_by_count && last && held_first_ && picture_ == first_picture_ &&
        (layout_.depth != 8 || palette_ == first_palette_)) {
      ring_seen_ = true;
      done_ = true;
      return false;
    }
    if (!held_first_) {
      first_picture_ = picture_;
      first_palette_ = palette_;
      held_first_ = true;
    }
    frame_ = ++handed_out_;
    delay_ms_ = r.type == kNoDelayFrameMagic ? 0 : layout_.delay_ms;
    if (r.cut) {
      // Its chunks were whole in what the file holds; the chain ends with it. One byte
      // short is the pad byte some writers count and never write: no damage.
      if (r.missing > 1) warning_ = layout_.chain_damage + "; its chunks are whole";
      done_ = true;
    }
    return true;
  }
}

bool FlicReader::DecodeFrameRecord(const Record& record) {
  const uint8_t* f = file_.data() + record.offset;
  const uint32_t frame_number = frame_records_read_ - 1;  // from 0, as the player counts
  const uint16_t chunks = Word(f + 6);
  uint32_t at = 16;
  const Canvas canvas{picture_.data(), layout_.width, layout_.height,
                      uint32_t(flic::BytesPerPixel(layout_.pixels))};
  const bool indexed = layout_.pixels == flic::PixelLayout::kIndexed8;
  bool last_pixel = false, count_mismatch = false;
  changed_ = false;
  // A count larger than the chunks the frame holds is passed over, as is padding after
  // the chunks: the frame's size alone says where the next frame lies.
  uint32_t c = 1;
  for (; c <= chunks && record.size - at >= 6; ++c) {
    const uint32_t size = Long(f + at);
    const uint16_t type = Word(f + at + 4);
    auto damage = [&](const std::string& why) {
      return Fail("frame " + std::to_string(frame_number) + " (offset " +
                  std::to_string(record.offset) + "), chunk " + std::to_string(c) +
                  " of type " + std::to_string(type) + ": " + why);
    };
    if (size < 6) return damage("its size of " + std::to_string(size) + " is too small for its header");
    // Some writers state a chunk one byte (a pad) past its frame's end: its data is what
    // the frame holds.
    const uint32_t held = std::min(size, record.size - at);
    Cursor in(std::span<const uint8_t>(f + at + 6, held - 6));
    Outcome out;
    switch (type) {
      case kPalette256: out = DecodeColours(in, palette_, false); break;
      case kPalette64: out = DecodeColours(in, palette_, true); break;
      case kBlack: std::fill(picture_.begin(), picture_.end(), uint8_t(0)); break;
      case kLiteral:
      case 26: out = DecodeCopy(in, canvas); break;
      case kDirectByteRun: out = DecodeByteRun(in, canvas); break;
      case kDirectWordDelta: out = DecodeDirectWordDelta(in, canvas); break;
      case kLineDelta:
      case kWordDelta:
      case kByteRun:
        if (!indexed)
          return damage("it is a 256-colour chunk, in a picture of " +
                        std::to_string(layout_.declared_depth) + "-bit pixels");
        out = type == kLineDelta ? DecodeLineDelta(in, canvas)
              : type == kWordDelta ? DecodeWordDelta(in, canvas)
                                   : DecodeByteRun(in, canvas);
        break;
      default:
        // Postage stamps (18), labels (30) and types this reader does not know carry
        // nothing the picture shows.
        if (std::find(skipped_types_.begin(), skipped_types_.end(), type) == skipped_types_.end())
          skipped_types_.push_back(type);
        at += held;
        continue;
    }
    // A chunk that draws or loads colours, even one that turns out to change nothing.
    changed_ = true;
    rgb_current_ = false;
    if (!out.damage.empty()) return damage(out.damage);
    last_pixel |= out.last_pixel;
    count_mismatch |= out.count_mismatch;
    at += held;
  }
  // Where the file ends inside a frame, chunks it counts but does not hold are lost.
  if (record.cut && c <= chunks) return false;
  last_pixel_frames_ += last_pixel;
  byte_run_count_frames_ += count_mismatch;
  return true;
}

std::span<const uint8_t> FlicReader::Rgb() {
  const size_t bytes = size_t(layout_.width) * layout_.height * 3;
  if (rgb_current_ && rgb_.size() == bytes) return rgb_;
  rgb_current_ = true;
  rgb_.resize(bytes);
  RgbInto(rgb_.data());
  return rgb_;
}

void FlicReader::RgbInto(uint8_t* out) const {
  const size_t pixels = size_t(layout_.width) * layout_.height;
  const uint8_t* from = picture_.data();
  uint8_t* to = out;
  switch (layout_.pixels) {
    case flic::PixelLayout::kIndexed8:
      for (size_t i = 0; i < pixels; ++i, to += 3) std::memcpy(to, &palette_[3 * size_t(from[i])], 3);
      break;
    case flic::PixelLayout::kRgb555:
      for (size_t i = 0; i < pixels; ++i, from += 2, to += 3) {
        uint32_t w = Word(from);
        to[0] = Widen5(w >> 10 & 31);
        to[1] = Widen5(w >> 5 & 31);
        to[2] = Widen5(w & 31);
      }
      break;
    default:
      for (size_t i = 0; i < pixels; ++i, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
      break;
  }
}

}  // namespace flicrun::encode
