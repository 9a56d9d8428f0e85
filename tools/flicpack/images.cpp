#include "images.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "files.h"

namespace flicpack {

using flicrun::Picture;

Picture Crop(const Picture& p, const Rect& r) {
  if (r.width == 0 || r.height == 0) return p;
  Picture out;
  uint16_t x = std::min(r.x, p.width), y = std::min(r.y, p.height);
  out.width = std::min<uint16_t>(r.width, uint16_t(p.width - x));
  out.height = std::min<uint16_t>(r.height, uint16_t(p.height - y));
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (uint16_t row = 0; row < out.height; ++row)
    std::memcpy(out.rgb.data() + size_t(row) * out.width * 3,
                p.rgb.data() + (size_t(y + row) * p.width + x) * 3, size_t(out.width) * 3);
  return out;
}

namespace {

// Colour -> index for up to 256 colours: open addressing over 1024 slots.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // The colour's index, or -1 once more than 256 colours were asked for.
  int Index(uint32_t rgb, std::vector<uint8_t>& palette) {
    uint32_t h = (rgb * 2654435761u) >> 22;
    for (;;) {
      uint32_t& slot = slots_[h];
      if (slot == kEmpty) {
        if (palette.size() >= 256 * 3) return -1;
        slot = rgb;
        index_[h] = uint8_t(palette.size() / 3);
        palette.push_back(uint8_t(rgb >> 16));
        palette.push_back(uint8_t(rgb >> 8));
        palette.push_back(uint8_t(rgb));
        return index_[h];
      }
      if (slot == rgb) return index_[h];
      h = (h + 1) & 1023;
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  std::array<uint32_t, 1024> slots_;
  std::array<uint8_t, 1024> index_{};
};

bool IndexRegion(const Picture& p, const Rect& r, std::vector<uint8_t>& indices,
                 std::vector<uint8_t>& palette) {
  ColourTable table;
  palette.clear();
  indices.resize(size_t(r.width) * r.height);
  uint8_t* out = indices.data();
  uint32_t last = 0xFFFFFFFF;
  int last_index = 0;
  for (uint16_t y = 0; y < r.height; ++y) {
    const uint8_t* px = p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
    for (uint16_t x = 0; x < r.width; ++x, px += 3) {
      uint32_t rgb = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
      if (rgb != last) {
        last_index = table.Index(rgb, palette);
        if (last_index < 0) return false;
        last = rgb;
      }
      *out++ = uint8_t(last_index);
    }
  }
  return true;
}

}  // namespace

bool IndexColours(const Picture& p, std::vector<uint8_t>& indices, std::vector<uint8_t>& palette) {
  return IndexRegion(p, Rect{0, 0, p.width, p.height}, indices, palette);
}

std::vector<uint8_t> EncodePng(const Picture& p) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.flags = PNG_IMAGE_FLAG_FAST;
  std::vector<uint8_t> indices, palette;
  const void* pixels = p.rgb.data();
  const void* colormap = nullptr;
  if (IndexColours(p, indices, palette)) {
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = png_uint_32(palette.size() / 3);
    pixels = indices.data();
    colormap = palette.data();
  } else {
    image.format = PNG_FORMAT_RGB;
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap))
    throw Failure(std::string("PNG encoding failed: ") + image.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap))
    throw Failure(std::string("PNG encoding failed: ") + image.message);
  out.resize(size);
  return out;
}

void WritePng(const std::string& path, const Picture& picture) {
  std::vector<uint8_t> png = EncodePng(picture);
  AtomicFile file(path);
  file.SkipSync();
  file.Write(png);
  file.Commit();
}

// ---- GIF ------------------------------------------------------------------------------

struct GifWriter::Impl {
  explicit Impl(const std::string& path) : file(path) {}
  AtomicFile file;
  GifFileType* gif = nullptr;
  Picture previous;
  std::vector<uint8_t> indices, palette;
  std::vector<uint8_t> r, g, b;
  std::string error;

  static int Output(GifFileType* gif, const GifByteType* data, int size) {
    auto* self = static_cast<Impl*>(gif->UserData);
    try {
      self->file.Write(data, size_t(size));
    } catch (const Failure& f) {
      self->error = f.what();
      return 0;
    }
    return size;
  }
  void Check(int status, const char* what) {
    if (status == GIF_OK) return;
    if (!error.empty()) throw Failure(error);
    throw Failure(std::string("GIF ") + what + " failed: " +
                  (gif ? GifErrorString(gif->Error) : "out of memory"));
  }
};

GifWriter::GifWriter(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
  int error = 0;
  impl_->gif = EGifOpen(impl_.get(), &Impl::Output, &error);
  if (!impl_->gif) throw Failure(std::string("GIF: ") + GifErrorString(error));
  EGifSetGifVersion(impl_->gif, true);
}

GifWriter::~GifWriter() {
  if (impl_->gif) {
    int error = 0;
    EGifCloseFile(impl_->gif, &error);
  }
}

void GifWriter::Add(const Picture& p, uint32_t delay_ms) {
  Impl& m = *impl_;
  GifFileType* gif = m.gif;
  if (frames_ == 0) {
    m.Check(EGifPutScreenDesc(gif, p.width, p.height, 8, 0, nullptr), "screen");
    // Loop for ever.
    static const GifByteType app[] = "NETSCAPE2.0";
    static const GifByteType loop[] = {1, 0, 0};
    m.Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop");
    m.Check(EGifPutExtensionBlock(gif, 11, app), "loop");
    m.Check(EGifPutExtensionBlock(gif, 3, loop), "loop");
    m.Check(EGifPutExtensionTrailer(gif), "loop");
  }

  // Only the rectangle that changed since the previous frame is stored; the rest stays.
  Rect r{0, 0, p.width, p.height};
  if (frames_ > 0 && m.previous.width == p.width && m.previous.height == p.height) {
    int top = p.height, bottom = -1, left = p.width, right = -1;
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* a = p.rgb.data() + size_t(y) * p.width * 3;
      const uint8_t* b = m.previous.rgb.data() + size_t(y) * p.width * 3;
      if (std::memcmp(a, b, size_t(p.width) * 3) == 0) continue;
      top = std::min(top, y);
      bottom = y;
      int x0 = 0, x1 = p.width - 1;
      while (std::memcmp(a + x0 * 3, b + x0 * 3, 3) == 0) ++x0;
      while (std::memcmp(a + x1 * 3, b + x1 * 3, 3) == 0) --x1;
      left = std::min(left, x0);
      right = std::max(right, x1);
    }
    if (bottom < 0) {
      r = Rect{0, 0, 1, 1};
    } else {
      r = Rect{uint16_t(left), uint16_t(top), uint16_t(right - left + 1), uint16_t(bottom - top + 1)};
    }
  }

  if (!IndexRegion(p, r, m.indices, m.palette)) {
    size_t n = size_t(r.width) * r.height;
    m.r.resize(n);
    m.g.resize(n);
    m.b.resize(n);
    for (uint16_t y = 0; y < r.height; ++y) {
      const uint8_t* px = p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
      for (uint16_t x = 0; x < r.width; ++x, px += 3) {
        size_t i = size_t(y) * r.width + x;
        m.r[i] = px[0];
        m.g[i] = px[1];
        m.b[i] = px[2];
      }
    }
    GifColorType map[256];
    int size = 256;
    m.indices.resize(n);
    if (GifQuantizeBuffer(r.width, r.height, &size, m.r.data(), m.g.data(), m.b.data(),
                          m.indices.data(), map) != GIF_OK)
      throw Failure("GIF colour quantization failed");
    m.palette.clear();
    for (int i = 0; i < size; ++i) {
      m.palette.push_back(map[i].Red);
      m.palette.push_back(map[i].Green);
      m.palette.push_back(map[i].Blue);
    }
  }
  int colours = int(m.palette.size() / 3), bits = 1;
  while ((1 << bits) < colours) ++bits;
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (!map) throw Failure("out of memory");
  for (int i = 0; i < colours; ++i)
    map->Colors[i] = GifColorType{m.palette[i * 3], m.palette[i * 3 + 1], m.palette[i * 3 + 2]};

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.DelayTime = int(std::min<uint32_t>((delay_ms + 5) / 10, 65535));
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  int status = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  if (status == GIF_OK) status = EGifPutImageDesc(gif, r.x, r.y, r.width, r.height, false, map);
  GifFreeMapObject(map);
  m.Check(status, "frame");
  for (uint16_t y = 0; y < r.height; ++y)
    m.Check(EGifPutLine(gif, m.indices.data() + size_t(y) * r.width, r.width), "frame");
  m.previous = p;
  ++frames_;
}

void GifWriter::Finish() {
  Impl& m = *impl_;
  int error = 0;
  int status = EGifCloseFile(m.gif, &error);
  m.gif = nullptr;
  if (status != GIF_OK) {
    if (!m.error.empty()) throw Failure(m.error);
    throw Failure(std::string("GIF: ") + GifErrorString(error));
  }
  m.file.Commit();
}

}  // namespace flicpack
