#include "read/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "services/files.h"

namespace flicpack {

bool LooksLikeGif(std::span<const uint8_t> b) {
  return b.size() >= 6 && std::memcmp(b.data(), "GIF", 3) == 0 &&
         (std::memcmp(b.data() + 3, "87a", 3) == 0 || std::memcmp(b.data() + 3, "89a", 3) == 0);
}

namespace {

struct Source {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int size) {
  auto* s = static_cast<Source*>(gif->UserData);
  size_t n = std::min(size_t(std::max(size, 0)), s->bytes.size() - s->pos);
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
  return int(n);
}

std::string ErrorText(int error) {
  const char* text = GifErrorString(error);
  return text ? text : "error " + std::to_string(error);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

// The order in which an interlaced image stores its rows: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<uint32_t> RowOrder(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static const uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  return order;
}

}  // namespace

void ReadGif(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
             const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  Source source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  if (!gif) throw Failure(name + ": not a GIF file it can read (" + ErrorText(error) + ")");
  GifCloser closer{gif};
  auto fail = [&](uint32_t frame, const std::string& what) {
    throw Failure(name + (frame ? ": frame " + std::to_string(frame) : std::string()) + ": " + what);
  };
  auto gif_error = [&]() { return ErrorText(gif->Error); };

  uint32_t width = uint32_t(gif->SWidth), height = uint32_t(gif->SHeight);
  std::vector<uint8_t> canvas, saved, line;
  const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  auto allocate = [&]() {
    if (width == 0 || height == 0) fail(0, "the picture is empty (0 pixels wide or high)");
    if (width > 65535 || height > 65535) fail(0, "its images reach past 65535 pixels");
    if (uint64_t(width) * height > limits.max_pixels)
      fail(0, "its screen of " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels is " + limits.too_large);
    canvas.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < canvas.size(); i += 3) std::memcpy(&canvas[i], bg, 3);
  };

  // What the image before this one asked to be done with its rectangle once shown.
  int dispose = DISPOSAL_UNSPECIFIED;
  uint32_t dx = 0, dy = 0, dw = 0, dh = 0;  // its rectangle, clipped to the screen
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  uint32_t frame = 0;

  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      fail(frame + 1, frame ? "the file ends early or is damaged after this frame (" + gif_error() + ")"
                            : "the file ends early or is damaged (" + gif_error() + ")");
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) fail(frame + 1, "damaged extension (" + gif_error() + ")");
      bool first = true;
      while (block) {
        if (first && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4)
          DGifExtensionToGCB(4, block + 1, &gcb);
        first = false;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) fail(frame + 1, "damaged extension (" + gif_error() + ")");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) fail(frame + 1, "damaged image descriptor (" + gif_error() + ")");
    ++frame;
    if (frame > limits.max_pictures)
      fail(frame, "more than " + std::to_string(limits.max_pictures) + " pictures");
    const GifImageDesc& d = gif->Image;
    uint32_t iw = uint32_t(std::max(d.Width, 0)), ih = uint32_t(std::max(d.Height, 0));
    uint32_t ix = uint32_t(std::max(d.Left, 0)), iy = uint32_t(std::max(d.Top, 0));
    if (canvas.empty()) {
      // A file without a screen size takes the first image's extent, as browsers do.
      if (width == 0 || height == 0) width = ix + iw, height = iy + ih;
      allocate();
    }
    if (uint64_t(iw) * ih > limits.max_pixels)
      fail(frame, "its image of " + std::to_string(iw) + "x" + std::to_string(ih) +
                      " pixels is " + limits.too_large);
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) fail(frame, "no colour table (neither a local nor a global one)");

    // The disposal of the image before.
    // Rectangles are clipped to the screen and may be empty: only pointers into the
    // canvas (never references past its end) are formed.
    uint8_t* const screen = canvas.data();
    if (dispose == DISPOSE_BACKGROUND) {
      for (uint32_t y = dy; y < dy + dh; ++y)
        for (uint32_t x = dx; x < dx + dw; ++x) std::memcpy(screen + (size_t(y) * width + x) * 3, bg, 3);
    } else if (dispose == DISPOSE_PREVIOUS && !saved.empty()) {
      for (uint32_t y = 0; y < dh; ++y)
        std::memcpy(screen + (size_t(dy + y) * width + dx) * 3, saved.data() + size_t(y) * dw * 3, size_t(dw) * 3);
    }
    dispose = gcb.DisposalMode;
    dx = std::min(ix, width);
    dy = std::min(iy, height);
    dw = std::min(iw, width - dx);
    dh = std::min(ih, height - dy);
    if (dispose == DISPOSE_PREVIOUS) {
      saved.resize(size_t(dw) * dh * 3);
      for (uint32_t y = 0; y < dh && dw > 0; ++y)
        std::memcpy(saved.data() + size_t(y) * dw * 3, screen + (size_t(dy + y) * width + dx) * 3, size_t(dw) * 3);
    }

    line.resize(std::max<uint32_t>(iw, 1));
    std::vector<uint32_t> rows = RowOrder(ih, d.Interlace);
    const int transparent = gcb.TransparentColor;
    for (uint32_t k = 0; k < ih; ++k) {
      if (DGifGetLine(gif, line.data(), int(iw)) == GIF_ERROR)
        fail(frame, "the image data ends early or is damaged (" + gif_error() + ")");
      uint32_t y = iy + rows[k];
      if (y >= height) continue;
      uint8_t* out = screen + (size_t(y) * width + dx) * 3;
      for (uint32_t x = 0; x < dw; ++x, out += 3) {
        int c = line[x];
        if (c == transparent) continue;
        // An index past the colour table paints nothing, as browsers take it.
        if (c >= map->ColorCount) continue;
        out[0] = map->Colors[c].Red;
        out[1] = map->Colors[c].Green;
        out[2] = map->Colors[c].Blue;
      }
    }

    InputPicture p;
    p.width = uint16_t(width);
    p.height = uint16_t(height);
    p.rgb = canvas;
    p.delay_ms = gcb.DelayTime <= 1 ? 100 : uint32_t(gcb.DelayTime) * 10;
    p.frame = frame;
    // Control blocks apply to the one image that follows them.
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    if (progress) progress(double(source.pos) / double(std::max<size_t>(bytes.size(), 1)));
    if (!sink(p)) return;
  }
  if (frame == 0) fail(0, "no picture in it");
}

}  // namespace flicpack
