// The colours of pictures kept exactly in one palette, as the player's screen shows them:
// its DAC has 6 bits a component, so two colours that differ only below those bits show
// alike and take one entry. Both `flicpack encode` and the library's picture encoder keep
// colours so wherever the pictures hold at most 256 of them.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace flicpack {

// A colour (3 bytes) as the player's 6-bit DAC shows it: 6 bits a component, 18 bits in
// all, so that colours the screen shows alike share one key.
inline uint32_t Key6(const uint8_t* rgb) {
  return uint32_t(rgb[0] >> 2) << 12 | uint32_t(rgb[1] >> 2) << 6 | (rgb[2] >> 2);
}

// A rectangle of a picture: where it changed.
struct ColourArea {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

// The colours of all pictures, merged where the 6-bit screen shows them alike, while
// there are at most 256; counted (by what the screen shows) past that too.
class ExactColours {
 public:
  ExactColours() : index_(1 << 18, -1) {}

  // Index 0 is what the screen shows around a picture that does not fill it.
  void ReserveBackground(uint32_t rgb);

  // Index 0 stands for the transparent pixels alone (and the screen around the picture):
  // it shows the background, and no opaque pixel is given it, whatever its colour. Called
  // before any colour is added, or once the first transparent pixel comes: then an index 0
  // the background's colour shared goes to the transparent pixels, that colour gets an
  // index of its own if it was used, and without one the indices move up by one.
  void ReserveKey(uint32_t rgb);

  // The colours of `area` of an RGB picture `width` pixels wide; false once they are more
  // than 256. Once the key is reserved, the pixels `transparent` marks (one byte a pixel,
  // nonzero; empty for none) stand for no colour.
  bool Add(std::span<const uint8_t> rgb, uint16_t width, ColourArea area,
           std::span<const uint8_t> transparent = {});
  bool Fits() const { return fits_; }
  const std::vector<uint8_t>& Palette() const { return colours_; }
  // Colours as the screen tells them apart, the background given to index 0 aside (the
  // transparent pixels' key counted as one when there are any).
  size_t Distinct() const { return distinct_ - (reserved_ && !background_used_ ? 1 : 0); }
  size_t Merged() const { return merged_; }
  // "#102030 into #112233": the first merge, for the warning that tells of them.
  const std::string& MergeExample() const { return merge_example_; }

  // The indices of `area` of the picture into `out`, which holds those of the picture
  // before (and is sized anew for a whole picture of width x height).
  void Map(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, ColourArea area,
           std::vector<uint8_t>& out) const;

 private:
  void Take(const uint8_t* px);
  void NoteMerge(int16_t slot, const uint8_t* px);

  std::vector<int16_t> index_;  // by 6-bit key: palette index, -2 counted only, -1 unseen
  std::vector<uint8_t> colours_;
  bool fits_ = true;
  bool reserved_ = false, background_used_ = false;
  bool key_ = false;  // index 0 is the transparent pixels' alone
  size_t distinct_ = 0, merged_ = 0;
  std::set<uint32_t> merged_seen_;
  std::string merge_example_;
};

}  // namespace flicpack
