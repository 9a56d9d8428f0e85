#include "read/compositor.h"

#include <algorithm>
#include <cstring>

namespace flicpack {

Compositor::Compositor(uint32_t width, uint32_t height, uint32_t background)
    : width_(width),
      height_(height),
      background_{uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)},
      canvas_(size_t(width) * height * 4, 0),
      rgb_(size_t(width) * height * 3),
      transparent_(size_t(width) * height, 1) {
  for (size_t i = 0; i < rgb_.size(); i += 3) std::memcpy(&rgb_[i], background_, 3);
}

void Compositor::Touch(const FrameRect& r) {
  if (r.width == 0 || r.height == 0) return;
  if (!touched_) {
    changed_ = r;
    touched_ = true;
    return;
  }
  const uint32_t x1 = std::max(changed_.x + changed_.width, r.x + r.width);
  const uint32_t y1 = std::max(changed_.y + changed_.height, r.y + r.height);
  changed_.x = std::min(changed_.x, r.x), changed_.y = std::min(changed_.y, r.y);
  changed_.width = x1 - changed_.x, changed_.height = y1 - changed_.y;
}

inline void Compositor::ShowPixel(size_t i) {
  const uint8_t* s = &canvas_[i * 4];
  uint8_t* d = &rgb_[i * 3];
  const uint32_t a = s[3];
  // Opaque and transparent pixels need no blending.
  if (a == 255)
    std::memcpy(d, s, 3);
  else if (a == 0)
    std::memcpy(d, background_, 3);
  else
    for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + background_[c] * (255 - a) + 127) / 255);
  transparent_[i] = a == 0;
}

bool Compositor::Begin(const FrameRect& rect, Blend blend, Dispose dispose) {
  touched_ = false;
  // The frame before (none: a rectangle of no pixels), disposed of. Its rectangle was
  // clipped, so rows are formed only within the canvas.
  const FrameRect& before = frame_;
  bool disposed = false;
  if (dispose_ != Dispose::kNone && before.width > 0 && before.height > 0) {
    const size_t span = size_t(before.width) * 4;
    for (uint32_t y = 0; y < before.height; ++y) {
      const size_t at = size_t(before.y + y) * width_ + before.x;
      if (dispose_ == Dispose::kBackground) {
        std::memset(&canvas_[at * 4], 0, span);
        for (size_t i = at; i < at + before.width; ++i) std::memcpy(&rgb_[i * 3], background_, 3);
        std::memset(&transparent_[at], 1, before.width);
      } else {
        std::memcpy(&canvas_[at * 4], &saved_[y * span], span);
        for (size_t i = at; i < at + before.width; ++i) ShowPixel(i);
      }
    }
    Touch(before);
    disposed = true;
  }

  frame_.x = std::min(rect.x, width_);
  frame_.y = std::min(rect.y, height_);
  frame_.width = std::min(rect.width, width_ - frame_.x);
  frame_.height = std::min(rect.height, height_ - frame_.y);
  blend_ = blend;
  dispose_ = dispose;
  if (dispose == Dispose::kPrevious && frame_.width > 0 && frame_.height > 0) {
    const size_t span = size_t(frame_.width) * 4;
    saved_.resize(span * frame_.height);
    for (uint32_t y = 0; y < frame_.height; ++y)
      std::memcpy(&saved_[y * span], &canvas_[(size_t(frame_.y + y) * width_ + frame_.x) * 4], span);
  }
  Touch(frame_);
  return disposed;
}

void Compositor::Row(uint32_t y, std::span<const uint8_t> rgba) {
  const uint32_t n = uint32_t(std::min<size_t>(frame_.width, rgba.size() / 4));
  // Pointers are formed only into the canvas: a row of no pixels on it forms none.
  if (y >= frame_.height || n == 0) return;
  const size_t at = size_t(frame_.y + y) * width_ + frame_.x;
  const uint8_t* s = rgba.data();
  uint8_t* d = &canvas_[at * 4];
  if (blend_ == Blend::kSource) {
    std::memcpy(d, s, size_t(n) * 4);
    for (size_t i = at; i < at + n; ++i) ShowPixel(i);
    return;
  }
  uint8_t* shown = &rgb_[at * 3];
  uint8_t* clear = &transparent_[at];
  for (uint32_t x = 0; x < n;) {
    const uint32_t as = s[x * 4 + 3];
    if (as == 255) {
      // A run of opaque pixels, the most (all of a GIF's but its holes): copied as it is.
      uint32_t end = x + 1;
      while (end < n && s[end * 4 + 3] == 255) ++end;
      std::memcpy(d + x * 4, s + x * 4, size_t(end - x) * 4);
      for (uint32_t k = x; k < end; ++k) std::memcpy(shown + k * 3, s + k * 4, 3);
      std::memset(clear + x, 0, end - x);
      x = end;
      continue;
    }
    if (as != 0) {  // alpha 0 leaves the canvas, and so the screen, as it was
      // Source over destination, neither premultiplied.
      uint8_t* p = d + x * 4;
      const uint32_t under = p[3] * (255 - as);  // the destination's share, times 255
      const uint32_t total = as * 255 + under;   // the result's alpha, times 255
      for (int c = 0; c < 3; ++c) p[c] = uint8_t((s[x * 4 + c] * as * 255 + p[c] * under + total / 2) / total);
      p[3] = uint8_t((total + 127) / 255);
      ShowPixel(at + x);
    }
    ++x;
  }
}

void Compositor::Show(InputPicture& p) {
  p.width = uint16_t(width_);
  p.height = uint16_t(height_);
  p.rgb = rgb_;
  p.transparent = transparent_;
  // The first picture is whole; each after it tells what changed.
  p.partial = shown_;
  p.changed_x = p.changed_y = p.changed_width = p.changed_height = 0;
  if (shown_ && touched_) {
    p.changed_x = uint16_t(changed_.x), p.changed_y = uint16_t(changed_.y);
    p.changed_width = uint16_t(changed_.width), p.changed_height = uint16_t(changed_.height);
  }
  shown_ = true;
}

}  // namespace flicpack
