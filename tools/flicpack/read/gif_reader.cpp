#include "read/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "read/compositor.h"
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

// giflib's errors in plain words.
std::string ErrorText(int error) {
  switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return "the file ends early";
    case D_GIF_ERR_NOT_GIF_FILE: return "it does not start as a GIF does";
    case D_GIF_ERR_NO_SCRN_DSCR: return "its screen size is missing";
    case D_GIF_ERR_NO_IMAG_DSCR: return "an image's position and size are missing";
    case D_GIF_ERR_NO_COLOR_MAP: return "a colour table is damaged";
    case D_GIF_ERR_WRONG_RECORD: return "a block of no kind a GIF has";
    case D_GIF_ERR_DATA_TOO_BIG: return "an image holds more pixels than its size";
    case D_GIF_ERR_NOT_ENOUGH_MEM: return "out of memory";
    case D_GIF_ERR_IMAGE_DEFECT: return "the image data is damaged";
    default: return "damaged (giflib error " + std::to_string(error) + ")";
  }
}

// Where the blocks of a GIF begin: past the header, the screen and the global table;
// 0 when the file is shorter than that.
size_t FirstBlock(std::span<const uint8_t> b) {
  if (b.size() < 13) return 0;
  size_t pos = 13;
  if (b[10] & 0x80) pos += 3 * (size_t(2) << (b[10] & 7));
  return pos <= b.size() ? pos : 0;
}

// Past a chain of sub-blocks (ended by an empty one, or by the file's end).
size_t SkipSubBlocks(std::span<const uint8_t> b, size_t pos) {
  while (pos < b.size()) {
    uint8_t n = b[pos++];
    if (n == 0) break;
    pos += n;
  }
  return std::min(pos, b.size());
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

// An extension block: a graphic control (for the image that follows) or a loop count
// (the times browsers play the file: 0 for ever); others are passed over. False when
// giflib finds it damaged.
bool ReadExtension(GifFileType* gif, GraphicsControlBlock& gcb, uint32_t& plays) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  bool first = true, looping = false;
  while (block) {
    if (first && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4)
      DGifExtensionToGCB(4, block + 1, &gcb);
    if (first && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
        (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0))
      looping = true;
    else if (looping && block[0] >= 3 && block[1] == 1) {
      // The loop count: repeats after the first showing, 0 for ever.
      unsigned repeats = unsigned(block[2]) | unsigned(block[3]) << 8;
      plays = repeats == 0 ? 0 : repeats + 1;
      looping = false;
    }
    first = false;
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

uint32_t CountGifImages(std::span<const uint8_t> b) {
  size_t pos = FirstBlock(b);
  if (pos == 0) return 0;
  uint32_t images = 0;
  while (pos < b.size()) {
    uint8_t kind = b[pos++];
    if (kind == 0x21) {
      pos = SkipSubBlocks(b, pos + 1);
    } else if (kind == 0x2C) {
      if (b.size() - pos < 10) break;
      uint8_t flags = b[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3 * (size_t(2) << (flags & 7));
      if (pos >= b.size()) break;
      pos = SkipSubBlocks(b, pos + 1);  // past the code size and the data
      ++images;
    } else {
      break;  // the trailer, or what is no GIF block
    }
  }
  return images;
}

std::vector<uint8_t> GifColourTable(std::span<const uint8_t> bytes, const std::string& name) {
  Source source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  if (!gif) throw Failure(name + ": not a GIF file it can read (" + ErrorText(error) + ")");
  GifCloser closer{gif};
  const ColorMapObject* map = gif->SColorMap;
  if (!map) {
    // No global table: the first image's local one.
    GifRecordType type;
    while (DGifGetRecordType(gif, &type) != GIF_ERROR && type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) block = nullptr;
    }
    if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) != GIF_ERROR) map = gif->Image.ColorMap;
  }
  std::vector<uint8_t> colours;
  for (int i = 0; map && i < std::min(map->ColorCount, 256); ++i)
    colours.insert(colours.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return colours;
}

GifSummary ReadGif(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
             const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  Source source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  if (!gif) throw Failure(name + ": not a GIF file it can read (" + ErrorText(error) + ")");
  GifCloser closer{gif};
  GifSummary summary;
  auto fail = [&](uint32_t frame, const std::string& what) {
    throw Failure(name + (frame ? ": frame " + std::to_string(frame) : std::string()) + ": " + what);
  };
  auto gif_error = [&]() { return ErrorText(gif->Error); };

  uint32_t width = uint32_t(gif->SWidth), height = uint32_t(gif->SHeight);
  std::optional<Compositor> screen;
  std::vector<uint8_t> line, rgba;
  // The screen as indices into one colour table, while every pixel of it was painted from
  // a table of those colours (a GIF whose frames keep their pixels and change their tables
  // is handed over so, for palette changes in place of new pictures).
  std::vector<uint8_t> indices;
  bool indexed = false;
  std::array<uint8_t, 768> table{};
  int table_size = 0;
  auto allocate = [&]() {
    if (width == 0 || height == 0) fail(0, "the picture is empty (0 pixels wide or high)");
    if (width > 65535 || height > 65535) fail(0, "its images reach past 65535 pixels");
    if (uint64_t(width) * height > limits.max_pixels)
      fail(0, "its screen of " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels is " + limits.too_large);
    screen.emplace(width, height, background);
    indices.resize(size_t(width) * height);
  };

  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  uint32_t frame = 0;

  // Neither a local nor a global table: black and white, as GIF readers commonly take it,
  // and black for the rest.
  GifColorType default_colours[256] = {};
  default_colours[1] = GifColorType{255, 255, 255};
  const ColorMapObject default_map{256, 8, false, default_colours};

  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      if (frame > 0 && gif->Error == D_GIF_ERR_WRONG_RECORD) {
        // Browsers end the animation where its blocks end: a second GIF appended to the
        // first, or trailing junk, is not shown.
        summary.trailing_data = true;
        break;
      }
      fail(frame + 1, frame ? "the file ends early or is damaged after this frame (" + gif_error() + ")"
                            : "the file ends early or is damaged (" + gif_error() + ")");
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif, gcb, summary.plays)) fail(frame + 1, "damaged extension (" + gif_error() + ")");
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
    if (!screen) {
      // Browsers enlarge the screen to hold the first image (a file without a screen size
      // takes its extent); later images are clipped to it.
      width = std::max(width, ix + iw);
      height = std::max(height, iy + ih);
      allocate();
    }
    if (uint64_t(iw) * ih > limits.max_pixels)
      fail(frame, "its image of " + std::to_string(iw) + "x" + std::to_string(ih) +
                      " pixels is " + limits.too_large);
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap ? gif->SColorMap : &default_map;

    // Browsers take 4 as restore to previous (the bit some writers set for it) and the
    // values nobody defined, 5 to 7, as none.
    const Dispose dispose = gcb.DisposalMode == DISPOSE_BACKGROUND                          ? Dispose::kBackground
                            : gcb.DisposalMode == DISPOSE_PREVIOUS || gcb.DisposalMode == 4 ? Dispose::kPrevious
                                                                                            : Dispose::kNone;
    // The background, or what was there, has no index.
    if (screen->Begin(FrameRect{ix, iy, iw, ih}, Blend::kOver, dispose)) indexed = false;
    // The image's rectangle on the screen.
    const uint32_t dx = std::min(ix, width), dy = std::min(iy, height);
    const uint32_t dw = std::min(iw, width - dx), dh = std::min(ih, height - dy);

    // The indices go on when this image's table holds the colours of the one before; an
    // image that covers the whole screen with no hole starts them anew.
    const bool covers = dx == 0 && dy == 0 && dw == width && dh == height;
    const bool same_table = indexed && map->ColorCount == table_size &&
                            [&] {
                              for (int c = 0; c < map->ColorCount && c < 256; ++c)
                                if (table[size_t(c) * 3] != map->Colors[c].Red || table[size_t(c) * 3 + 1] != map->Colors[c].Green ||
                                    table[size_t(c) * 3 + 2] != map->Colors[c].Blue)
                                  return false;
                              return true;
                            }();
    bool holes = false;
    line.resize(std::max<uint32_t>(iw, 1));
    rgba.resize(size_t(dw) * 4);
    std::vector<uint32_t> rows = RowOrder(ih, d.Interlace);
    const int key = gcb.TransparentColor;
    for (uint32_t k = 0; k < ih; ++k) {
      if (DGifGetLine(gif, line.data(), int(iw)) == GIF_ERROR)
        fail(frame, "the image data ends early or is damaged (" + gif_error() + ")");
      uint32_t y = iy + rows[k];
      if (y >= height) continue;
      uint8_t* index = indices.data() + size_t(y) * width + dx;
      uint8_t* out = rgba.data();
      for (uint32_t x = 0; x < dw; ++x, out += 4) {
        int c = line[x];
        // An index past the colour table paints nothing, as browsers take it.
        if (c == key || c >= map->ColorCount) {
          holes = true;
          out[3] = 0;
          continue;
        }
        index[x] = uint8_t(c);
        out[0] = map->Colors[c].Red;
        out[1] = map->Colors[c].Green;
        out[2] = map->Colors[c].Blue;
        out[3] = 255;
      }
      screen->Row(rows[k], rgba);
    }

    if (covers && !holes && !same_table) {
      indexed = map->ColorCount <= 256;
      table.fill(0);
      table_size = std::min(map->ColorCount, 256);
      for (int c = 0; c < table_size; ++c) {
        table[size_t(c) * 3] = map->Colors[c].Red;
        table[size_t(c) * 3 + 1] = map->Colors[c].Green;
        table[size_t(c) * 3 + 2] = map->Colors[c].Blue;
      }
    } else if (!same_table) {
      indexed = false;
    }

    InputPicture p;
    screen->Show(p);
    if (indexed) {
      p.indices = indices;
      p.palette = table;
    }
    p.delay_ms = gcb.DelayTime <= 1 ? 100 : uint32_t(gcb.DelayTime) * 10;
    p.frame = frame;
    // Control blocks apply to the one image that follows them.
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    if (progress) progress(double(source.pos) / double(std::max<size_t>(bytes.size(), 1)));
    summary.pictures = frame;
    if (!sink(p)) return summary;
  }
  if (frame == 0) fail(0, "no picture in it");
  return summary;
}

}  // namespace flicpack
