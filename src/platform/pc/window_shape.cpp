/*
 * Fits the emulated screen, at the height ShapeHeight gives, to a desktop in whole multiples or to
 * an area at any size.
 */
#include "platform/pc/window_shape.h"

#include <algorithm>

namespace flicrun {

int ShapeHeight(uint16_t width, uint16_t height) {
  return width == 320 && height == 200 ? 240 : height;
}

WindowSize FitWindow(uint16_t width, uint16_t height, int desktop_width, int desktop_height) {
  WindowSize size;
  const int shape_h = ShapeHeight(width, height);
  if (width == 0 || shape_h == 0) return size;
  // 320 x 200 on 1920 x 1080 gives min(6, 4) = 4, so 1280 x 960; a desktop too small gives 0,
  // raised to 1.
  size.scale = std::max(1, std::min(desktop_width / int(width), desktop_height / shape_h));
  size.width = int(width) * size.scale;
  size.height = shape_h * size.scale;
  return size;
}

PictureArea PlacePicture(uint16_t width, uint16_t height, int area_width, int area_height) {
  PictureArea area;
  const int64_t shape_h = ShapeHeight(width, height);
  if (width == 0 || shape_h == 0) return area;
  // Which side bounds the picture: products of two sizes, in 64 bits.
  if (int64_t(area_width) * shape_h <= int64_t(area_height) * width) {
    area.width = area_width;
    // 320 x 200 in 1000 x 1000 gets 1000 * 240 / 320 = 750 lines, so y becomes 125.
    area.height = int(int64_t(area_width) * shape_h / width);
  } else {
    area.height = area_height;
    area.width = int(int64_t(area_height) * width / shape_h);
  }
  area.x = (area_width - area.width) / 2;
  area.y = (area_height - area.height) / 2;
  return area;
}

}  // namespace flicrun
