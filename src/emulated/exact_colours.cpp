/*
 * Gathers the colours of pictures into one palette and turns their pixels into its indices. A
 * table with a slot for each 18-bit key carries both steps: Add gives new keys the next free
 * index, and Map reads the slots back. Indices mapped before ReserveKey may no longer match the
 * palette after it, since it can move them.
 */
#include "emulated/exact_colours.h"

#include <cstdio>
#include <cstring>

namespace flicpack {
namespace {

std::string Hex(const uint8_t* c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

}  // namespace

// Has to come before any Add: Take appends, so the colour gets index 0 only while the palette is
// empty.
void ExactColours::ReserveBackground(uint32_t rgb) {
  const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
  Take(c);
  reserved_ = true;
}

void ExactColours::ReserveKey(uint32_t rgb) {
  const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
  key_ = true;
  if (reserved_) {
    int16_t& slot = index_[Key6(c)];
    if (slot != 0) return;
    slot = -1;
    // If pictures used the colour, it is taken again at the end of the palette. Take raises
    // distinct_ while index 0 becomes unused, so Distinct stays the same: 1 used of 1 becomes 2
    // less 1.
    if (!background_used_) return;
    background_used_ = false;
    if (colours_.size() >= 256 * 3) {
      fits_ = false;
      slot = -2;
      ++distinct_;
    } else {
      Take(c);
    }
    return;
  }
  // The marks -1 and -2 are no indices and must not move.
  for (int16_t& slot : index_)
    if (slot >= 0) ++slot;
  colours_.insert(colours_.begin(), c, c + 3);
  if (colours_.size() > 256 * 3) fits_ = false;
  ++distinct_;
  reserved_ = true;
}

bool ExactColours::Add(std::span<const uint8_t> rgb, uint16_t width, ColourArea a,
                       std::span<const uint8_t> transparent) {
  const bool skip = key_ && !transparent.empty();
  for (uint16_t y = a.y; y < a.y + a.height; ++y) {
    const uint8_t* px = &rgb[(size_t(y) * width + a.x) * 3];
    const uint8_t* clear = skip ? &transparent[size_t(y) * width + a.x] : nullptr;
    uint32_t last = ~0u;  // the colour of the pixel before, which needs no new look
    for (uint16_t x = 0; x < a.width; ++x, px += 3) {
      if (skip && clear[x]) {
        background_used_ = true;  // the key is
        last = ~0u;
        continue;
      }
      const uint32_t c = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
      if (c == last) continue;
      last = c;
      int16_t& slot = index_[Key6(px)];
      if (slot != -1) {
        if (slot >= 0) NoteMerge(slot, px);
        continue;
      }
      // The 257th key clears fits_ for good, but the scan goes on so that Distinct counts the
      // rest.
      if (fits_ && colours_.size() >= 256 * 3) fits_ = false;
      if (fits_) {
        Take(px);
      } else {
        slot = -2;  // counted, not in the palette
        ++distinct_;
      }
    }
  }
  return fits_;
}

// Needs an area already added and Fits() true: a slot of -2 would come out as index 254.
// Transparent pixels are looked up by their colour like the others.
void ExactColours::Map(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, ColourArea a,
                       std::vector<uint8_t>& out) const {
  out.resize(size_t(width) * height);
  for (uint16_t y = a.y; y < a.y + a.height; ++y) {
    const size_t at = size_t(y) * width + a.x;
    for (uint16_t x = 0; x < a.width; ++x) out[at + x] = uint8_t(index_[Key6(&rgb[(at + x) * 3])]);
  }
}

void ExactColours::Take(const uint8_t* px) {
  index_[Key6(px)] = int16_t(colours_.size() / 3);
  colours_.insert(colours_.end(), px, px + 3);
  ++distinct_;
}

// A colour whose key is already taken: the same colour, or another that shows alike.
void ExactColours::NoteMerge(int16_t slot, const uint8_t* px) {
  if (slot == 0 && reserved_) background_used_ = true;
  const uint8_t* have = &colours_[size_t(slot) * 3];
  if (std::memcmp(have, px, 3) == 0) return;
  if (slot == 0 && reserved_) return;  // shows as the background: nothing is lost
  uint32_t pair = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
  // Counts each exact colour once, however many pixels have it.
  if (!merged_seen_.insert(pair).second) return;
  ++merged_;
  if (merge_example_.empty()) merge_example_ = Hex(px) + " into " + Hex(have);
}

}  // namespace flicpack
