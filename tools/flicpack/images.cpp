/*
 * Crops pictures and encodes them as PNG files or as an animated GIF. Both encoders first try to
 * index the colours exactly through IndexRegion; with more than 256, PNG falls back to 24-bit RGB
 * and GIF to a quantized palette. GifWriter keeps the previous picture between calls of Add, to
 * store only what changed, and Finish must follow the last Add for the file to appear. Errors
 * inside the C libraries are saved as text and thrown as Failure once control is back in this
 * code.
 */
#include "images.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>

#include "files.h"
#include "quantize.h"

namespace flicpack {

using flicrun::Picture;

// A rectangle without width or height means the whole picture. Others are cut to the picture's
// edges: at x 300 in a picture 320 wide, a width of 50 becomes 20.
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
    // The top 10 bits of the 32-bit product give a slot from 0 to 1023.
    uint32_t h = (rgb * 2654435761u) >> 22;
    // The search ends because at most 256 of the 1024 slots are ever filled, so a free one always
    // turns up.
    for (;;) {
      uint32_t& slot = slots_[h];
      if (slot == kEmpty) {
        // A 257th colour is refused, while colours already in the table are still found.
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
  // Colours use only 24 bits, so this value cannot be one.
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  std::array<uint32_t, 1024> slots_;
  std::array<uint8_t, 1024> index_{};
};

// Palette entries stand in the order in which their colours first appear, row by row. The
// rectangle must lie within the picture. On false, both outputs are left partly filled and must
// not be used.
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
      // A run of equal pixels needs only one look into the table. The starting value of last is no
      // colour, so the first pixel is looked up.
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

namespace {

void OnPngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  // libpng does not allow an error handler to return, so this jumps back to the setjmp in
  // EncodeRows.
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}
void AppendPng(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void FlushPng(png_structp) {}

struct PngRows {
  uint16_t width, height;
  bool indexed;
  int colours;  // of `colour`, when indexed
  png_color colour[256];
  // Borrowed: the pixels must outlive the writing.
  const uint8_t* rows;
  size_t row_bytes;
};

void WriteRows(png_structp png, png_infop info, const PngRows& r) {
  png_set_compression_level(png, 2);
  if (r.indexed) {
    // The smallest depth PNG offers for the palette: 5 colours need 4 bits, as there is no depth
    // of 3.
    const int depth = r.colours <= 2 ? 1 : r.colours <= 4 ? 2 : r.colours <= 16 ? 4 : 8;
    png_set_IHDR(png, info, r.width, r.height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, r.colour, r.colours);
    // Neighbouring indices say nothing about how close their colours are, so filters seldom help
    // here.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // The rows hold one index per byte; libpng packs them to the chosen depth.
    if (depth < 8) png_set_packing(png);
  } else {
    png_set_IHDR(png, info, r.width, r.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Stores differences from the pixel to the left, which deflate packs better in smooth areas.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
  }
  for (uint16_t y = 0; y < r.height; ++y)
    png_write_row(png, const_cast<png_bytep>(r.rows + size_t(y) * r.row_bytes));
  png_write_end(png, info);
}

// libpng through its low-level calls, for the compression settings: exports are many
// frames, so a fast deflate level matters more than the last few per cent of size.
void EncodeRows(std::vector<uint8_t>& out, const PngRows& rows) {
  // Everything with a destructor exists before the setjmp, which a libpng error returns to.
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (!png) throw Failure("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  // setjmp first returns 0 and the writing goes on below. A libpng error comes back here with
  // another value, and the structures are freed before the throw.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw Failure("PNG encoding failed: " + (error.empty() ? std::string("out of memory") : error));
  }
  png_set_write_fn(png, &out, AppendPng, FlushPng);
  WriteRows(png, info, rows);
  png_destroy_write_struct(&png, &info);
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& p) {
  std::vector<uint8_t> indices, palette, out;
  if (p.width == 0 || p.height == 0) throw Failure("PNG encoding failed: an empty picture");
  // Set up as RGB, and switched to palette rows below if the colours fit. In that case rows points
  // into indices, which lives until EncodeRows is done.
  PngRows rows{p.width, p.height, false, 0, {}, p.rgb.data(), size_t(p.width) * 3};
  if (IndexColours(p, indices, palette)) {
    rows.indexed = true;
    rows.colours = int(palette.size() / 3);
    for (int c = 0; c < rows.colours; ++c)
      rows.colour[c] = png_color{palette[c * 3], palette[c * 3 + 1], palette[c * 3 + 2]};
    rows.rows = indices.data();
    rows.row_bytes = p.width;
  }
  EncodeRows(out, rows);
  return out;
}

void WritePng(const std::string& path, const Picture& picture) {
  // Encoded before the file is opened, so a failure here creates no temporary file.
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
  std::vector<uint8_t> rgb;
  bool dither = false;
  std::string error;

  // An exception must not pass through giflib's C code. The text is kept for Check or Finish to
  // throw, and the short count of 0 tells giflib that the write failed.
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
    // The file's own error says more than giflib's general write error, so it comes first.
    if (!error.empty()) throw Failure(error);
    throw Failure(std::string("GIF ") + what + " failed: " +
                  (gif ? GifErrorString(gif->Error) : "out of memory"));
  }
};

GifWriter::GifWriter(const std::string& path, bool dither) : impl_(std::make_unique<Impl>(path)) {
  impl_->dither = dither;
  int error = 0;
  // giflib keeps this pointer as UserData. Impl lives on the heap, so its address stays the same.
  impl_->gif = EGifOpen(impl_.get(), &Impl::Output, &error);
  if (!impl_->gif) throw Failure(std::string("GIF: ") + GifErrorString(error));
  // Selects GIF89a, the version that has the extension blocks used for looping and delays.
  EGifSetGifVersion(impl_->gif, true);
}

GifWriter::~GifWriter() {
  // Still set only when Finish was not reached. The file is then never committed, and AtomicFile
  // removes it.
  if (impl_->gif) {
    int error = 0;
    EGifCloseFile(impl_->gif, &error);
  }
}

void GifWriter::Add(const Picture& p, uint32_t delay_ms) {
  Impl& m = *impl_;
  GifFileType* gif = m.gif;
  if (frames_ == 0) {
    // The first picture sets the screen size. There is no global colour table, as each frame
    // brings its own.
    m.Check(EGifPutScreenDesc(gif, p.width, p.height, 8, 0, nullptr), "screen");
    // Loop for ever.
    static const GifByteType app[] = "NETSCAPE2.0";
    // The last two bytes are the loop count, low byte first, where 0 means no end.
    static const GifByteType loop[] = {1, 0, 0};
    m.Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop");
    m.Check(EGifPutExtensionBlock(gif, 11, app), "loop");
    m.Check(EGifPutExtensionBlock(gif, 3, loop), "loop");
    m.Check(EGifPutExtensionTrailer(gif), "loop");
  }

  // Only the rectangle that changed since the previous frame is stored; the rest stays.
  Rect r{0, 0, p.width, p.height};
  // The first picture, or one of another size than the previous, is stored whole.
  if (frames_ > 0 && m.previous.width == p.width && m.previous.height == p.height) {
    int top = p.height, bottom = -1, left = p.width, right = -1;
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* a = p.rgb.data() + size_t(y) * p.width * 3;
      const uint8_t* b = m.previous.rgb.data() + size_t(y) * p.width * 3;
      if (std::memcmp(a, b, size_t(p.width) * 3) == 0) continue;
      top = std::min(top, y);
      bottom = y;
      // This row is known to differ somewhere, so both scans stop within it.
      int x0 = 0, x1 = p.width - 1;
      while (std::memcmp(a + x0 * 3, b + x0 * 3, 3) == 0) ++x0;
      while (std::memcmp(a + x1 * 3, b + x1 * 3, 3) == 0) --x1;
      left = std::min(left, x0);
      right = std::max(right, x1);
    }
    if (bottom < 0) {
      // Nothing changed, but the delay needs an image to belong to, so one unchanged pixel is
      // stored.
      r = Rect{0, 0, 1, 1};
    } else {
      // Both edges are included: left 10 and right 19 make a width of 10.
      r = Rect{uint16_t(left), uint16_t(top), uint16_t(right - left + 1), uint16_t(bottom - top + 1)};
    }
  }

  if (!IndexRegion(p, r, m.indices, m.palette)) {
    // More colours than a table holds: libimagequant's palette for the rectangle.
    m.rgb.resize(size_t(r.width) * r.height * 3);
    for (uint16_t y = 0; y < r.height; ++y)
      std::memcpy(m.rgb.data() + size_t(y) * r.width * 3,
                  p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3, size_t(r.width) * 3);
    QuantizePicture(m.rgb, r.width, r.height, m.dither, m.indices, m.palette);
  }
  // GIF colour tables have a power of two entries: 5 colours give 3 bits and 8 entries, and a
  // single colour still gets 2.
  int colours = int(m.palette.size() / 3), bits = 1;
  while ((1 << bits) < colours) ++bits;
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (!map) throw Failure("out of memory");
  for (int i = 0; i < colours; ++i)
    map->Colors[i] = GifColorType{m.palette[i * 3], m.palette[i * 3 + 1], m.palette[i * 3 + 2]};

  GraphicsControlBlock gcb{};
  // The picture stays on the screen, which the partial rectangles of later frames build on.
  gcb.DisposalMode = DISPOSE_DO_NOT;
  // Rounded to hundredths of a second, so 33 ms becomes 3. The limit is that of the 16-bit field.
  gcb.DelayTime = int(std::min<uint32_t>((delay_ms + 5) / 10, 65535));
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  // The control block applies to the image after it, so it has to be written first.
  int status = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  if (status == GIF_OK) status = EGifPutImageDesc(gif, r.x, r.y, r.width, r.height, false, map);
  // Freed before Check, which may throw.
  GifFreeMapObject(map);
  m.Check(status, "frame");
  for (uint16_t y = 0; y < r.height; ++y)
    m.Check(EGifPutLine(gif, m.indices.data() + size_t(y) * r.width, r.width), "frame");
  // The whole picture is kept, not just the rectangle, because the next one is compared over its
  // full area.
  m.previous = p;
  ++frames_;
}

void GifWriter::Finish() {
  Impl& m = *impl_;
  int error = 0;
  // Closing writes the end of the GIF through Output, so it must come before Commit.
  int status = EGifCloseFile(m.gif, &error);
  // Cleared before anything can throw, so the destructor does not close it a second time.
  m.gif = nullptr;
  if (status != GIF_OK) {
    if (!m.error.empty()) throw Failure(m.error);
    throw Failure(std::string("GIF: ") + GifErrorString(error));
  }
  m.file.Commit();
}

}  // namespace flicpack
