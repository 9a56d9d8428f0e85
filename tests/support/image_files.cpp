/*
 * Builds GIF, PNG, animated PNG, JPEG and BMP files as byte vectors from layout descriptions, and
 * reads a PNG file back as RGB pixels. The GIF, PNG and JPEG writers let giflib, libpng and
 * libjpeg encode, and turn library failures into std::runtime_error; the BMP and the animated PNG
 * are assembled by hand, the latter around image data taken out of ordinary PNGs made by the still
 * writer. The seed list at the end runs the layout-driven writers over small fixed patterns, so
 * its pictures hold the same pixels on each call.
 */
#include "support/image_files.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstring>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>

namespace flicrun::testing {

namespace {

// The output callback of giflib: UserData is the vector handed to EGifOpen. giflib takes a count
// other than the one it asked for as a failed write, so the full size is returned.
int Append(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// Makes a giflib colour table from RGB triples; the caller frees it. giflib accepts only powers of
// two, so the size is rounded up, from 2: three colours give a table of 4 whose last entry stays
// black.
ColorMapObject* Map(const std::vector<uint8_t>& rgb) {
  int n = int(rgb.size() / 3), size = 2;
  while (size < n) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  for (int i = 0; i < n; ++i) map->Colors[i] = GifColorType{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  return map;
}

void Check(int status) {
  if (status != GIF_OK) throw std::runtime_error("giflib failed");
}

}  // namespace

std::vector<uint8_t> WriteGif(const GifLayout& layout) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Append, &error);
  if (!gif) throw std::runtime_error("giflib failed");
  // Extension blocks belong to GIF89a. The version must be set before the screen descriptor,
  // because that call writes the signature.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = layout.global_palette.empty() ? nullptr : Map(layout.global_palette);
  // giflib keeps its own copy of the table, so ours can be freed straight afterwards.
  Check(EGifPutScreenDesc(gif, layout.width, layout.height, 8, 0, global));
  if (global) GifFreeMapObject(global);
  if (layout.loop) {
    static const GifByteType app[] = "NETSCAPE2.0";
    // Sub-block id 1, then a 16-bit little-endian repeat count, where 0 means forever.
    static const GifByteType loop[] = {1, 0, 0};
    Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
    Check(EGifPutExtensionBlock(gif, 11, app));
    Check(EGifPutExtensionBlock(gif, 3, loop));
    Check(EGifPutExtensionTrailer(gif));
  }
  for (const GifImage& im : layout.images) {
    if (im.control) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = im.disposal;
      gcb.DelayTime = im.delay_cs;
      // -1 is giflib's NO_TRANSPARENT_COLOR: the extension is still written, with its transparency
      // flag clear.
      gcb.TransparentColor = im.transparent;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext));
    }
    ColorMapObject* local = im.local_palette.empty() ? nullptr : Map(im.local_palette);
    // giflib 5.2.1 drops the previous image's local table without freeing it when the
    // next image has none.
    if (!local && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    // The status is kept and checked only after the local table is freed, since Check throws.
    int status = EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, im.interlace, local);
    if (local) GifFreeMapObject(local);
    Check(status);
    // EGifPutLine masks the pixels in place, so each row goes through a copy and the layout stays
    // unchanged. The minimum of 1 keeps the buffer non-empty for an image of width 0.
    std::vector<uint8_t> row(std::max<uint16_t>(im.width, 1));
    // giflib sets the interlace flag but does not reorder rows, so the indices of an interlaced
    // image are taken in the order they are stored in the file.
    for (uint16_t y = 0; y < im.height; ++y) {
      std::copy_n(im.indices.begin() + ptrdiff_t(size_t(y) * im.width), im.width, row.begin());
      Check(EGifPutLine(gif, row.data(), im.width));
    }
  }
  Check(EGifCloseFile(gif, &error));
  return out;
}

// Writes the GIF byte by byte: 25 bytes of header and colours, 23 bytes for each image and 1
// trailer byte, so a great many images stay cheap to make. Width and height must not be 0, as
// positions are taken modulo them.
std::vector<uint8_t> OnePixelImagesGif(uint32_t count, uint16_t width, uint16_t height) {
  // 0xF1 announces a global table of 4 colours: black, red, green and blue. The two zeros after it
  // are the background index and the aspect ratio.
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                              uint8_t(height >> 8), 0xF1, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < count; ++i) {
    // A linear congruential generator with a fixed start, relying on unsigned wrap-around, so the
    // same arguments give the same file. The low bits of such a generator repeat quickly, hence
    // the shifts below.
    seed = seed * 1103515245u + 12345u;
    const uint16_t x = uint16_t((seed >> 8) % width), y = uint16_t((seed >> 4) % height);
    // Control: keep the picture, 2 hundredths. Image: 1x1 at x, y, the global table.
    out.insert(out.end(), {0x21, 0xF9, 4, 4, 2, 0, 0, 0, 0x2C, uint8_t(x), uint8_t(x >> 8), uint8_t(y),
                           uint8_t(y >> 8), 1, 0, 1, 0, 0});
    // LZW of 2-bit codes (3 bits wide): clear (4), the pixel, end (5).
    const uint32_t bits = 4u | (1u + i % 3) << 3 | 5u << 6;
    // Codes are packed from the low bit up. For i = 0 the pixel is 1 and bits is 4 + 8 + 320 = 332
    // (0x14C), stored as 0x4C 0x01. Around them stand the minimum code size 2, the sub-block
    // length 2 and the terminator 0. Pixels cycle through 1, 2, 3 and are never 0.
    out.insert(out.end(), {2, 2, uint8_t(bits), uint8_t(bits >> 8), 0});
  }
  out.push_back(0x3B);
  return out;
}

namespace {

// libpng requires that an error handler does not return; this one jumps back to the setjmp in
// WritePng, which frees the structures and throws from C++ code.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngAppend(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// Nothing is buffered, but the function has to exist: given a null flush function, libpng falls
// back to one that treats the io pointer as a FILE.
void PngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> WritePng(const PngLayout& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  // A palette takes precedence over the channel count. Without one, 1 channel is grey, 4 are RGBA
  // and other counts are written as RGB.
  int type = !s.palette.empty() ? PNG_COLOR_TYPE_PALETTE
             : s.channels == 1  ? PNG_COLOR_TYPE_GRAY
             : s.channels == 4  ? PNG_COLOR_TYPE_RGBA
                                : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, s.width, s.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
    colours.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), int(colours.size()));
  png_write_info(png, info);
  // Palette pictures hold one index byte per pixel whatever `channels` says, and the row stride
  // below depends on that.
  const int channels = s.palette.empty() ? s.channels : 1;
  for (uint32_t y = 0; y < s.height; ++y)
    png_write_row(png, const_cast<png_bytep>(s.pixels.data() + size_t(y) * s.width * channels));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Returns an empty Picture when the file cannot be opened or decoded, so callers test for that
// instead of catching an exception.
Picture ReadPngFile(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  // libpng converts whatever colour type the file has to 8-bit RGB. With no background given, it
  // composes transparent pixels onto the buffer's contents, which resize has set to zero, so they
  // come out over black.
  image.format = PNG_FORMAT_RGB;
  p.width = uint16_t(image.width);
  p.height = uint16_t(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p = {};
  return p;
}

}  // namespace flicrun::testing

namespace flicrun::testing {

namespace {

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers the
// type as well, hence the 4 added to its size.
void PutPngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, uint32_t(data.size()));
  // An offset rather than a pointer, because the inserts that follow may reallocate the vector.
  size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, uint32_t(crc32(0, out.data() + at, uInt(data.size() + 4))));
}

// The image data of a PNG (its IDAT chunks' contents), written by libpng.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> data;
  // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data, so the 13-byte
  // IHDR at 8 puts the next chunk at 33. libpng may split the image over several IDAT chunks;
  // their contents are joined into one stream.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    uint32_t length = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) data.insert(data.end(), &png[pos + 8], &png[pos + 8] + length);
    pos += 12 + length;
  }
  return data;
}

}  // namespace

// With a cover, the cover becomes the IDAT and stands outside the animation, as no fcTL precedes
// it; every frame's data then goes into fdAT chunks. Without one, the first frame that has data
// supplies the IDAT.
std::vector<uint8_t> WriteApng(const ApngLayout& layout) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, layout.width), PutBe32(ihdr, layout.height);
  // 8 bits per channel, colour type 6 (RGBA), not interlaced. This has to agree with what WritePng
  // produces for 4 channels, since only its compressed data is reused.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutPngChunk(out, "IHDR", ihdr);
  std::vector<uint8_t> actl;
  // A non-negative `announced` replaces the real number of frames, so the header can disagree with
  // what follows.
  PutBe32(actl, layout.announced >= 0 ? uint32_t(layout.announced) : uint32_t(layout.frames.size()));
  PutBe32(actl, layout.plays);
  PutPngChunk(out, "acTL", actl);
  // fcTL and fdAT chunks share one numbering, and IDAT takes no number. Two frames without a cover
  // give fcTL 0, IDAT, fcTL 1, fdAT 2.
  uint32_t seq = 0;
  bool image_written = !layout.cover.empty();
  if (image_written)
    PutPngChunk(out, "IDAT", ImageData(WritePng(PngLayout{layout.width, layout.height, 4, layout.cover, {}})));
  for (size_t n = 0; n < layout.frames.size(); ++n) {
    const ApngFrame& f = layout.frames[n];
    std::vector<uint8_t> fctl;
    PutBe32(fctl, seq++), PutBe32(fctl, f.width), PutBe32(fctl, f.height), PutBe32(fctl, f.x), PutBe32(fctl, f.y);
    fctl.insert(fctl.end(), {uint8_t(f.delay_num >> 8), uint8_t(f.delay_num), uint8_t(f.delay_den >> 8),
                             uint8_t(f.delay_den), f.dispose, f.blend});
    PutPngChunk(out, "fcTL", fctl);
    // Leaves a control chunk with no image behind it. image_written is untouched, so a later frame
    // can still become the IDAT.
    if (f.without_data) continue;
    std::vector<uint8_t> data = ImageData(WritePng(PngLayout{f.width, f.height, 4, f.rgba, {}}));
    if (!image_written) {
      image_written = true;
      PutPngChunk(out, "IDAT", data);
    } else {
      std::vector<uint8_t> fdat;
      PutBe32(fdat, seq++);
      fdat.insert(fdat.end(), data.begin(), data.end());
      PutPngChunk(out, "fdAT", fdat);
    }
  }
  PutPngChunk(out, "IEND", {});
  return out;
}

namespace {

// `mgr` must stay the first member: libjpeg hands back a pointer to it, which OnJpegWriteError
// casts to the whole struct to reach `jump`.
struct JpegWriteErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return.
void OnJpegWriteError(j_common_ptr c) { longjmp(reinterpret_cast<JpegWriteErrors*>(c->err)->jump, 1); }

// Compresses into `out` (malloc'd by libjpeg); false when libjpeg fails. Nothing with a
// destructor lives between the setjmp and the end.
bool Compress(const JpegLayout& l, unsigned char*& out, unsigned long& size) {
  jpeg_compress_struct c;
  JpegWriteErrors errors;
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = OnJpegWriteError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // `out` comes in null, so libjpeg allocates the buffer and enlarges it as needed; the caller
  // frees it.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = l.width;
  c.image_height = l.height;
  c.input_components = l.channels;
  c.in_color_space = l.channels == 1 ? JCS_GRAYSCALE : l.channels == 4 ? JCS_CMYK : JCS_RGB;
  // Picks the defaults from in_color_space, so that must be set before, and the quality,
  // progression and restart settings after, or they would be overwritten.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, l.quality, TRUE);
  if (l.progressive) jpeg_simple_progression(&c);
  c.arith_code = l.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = int(l.restart_rows);
  jpeg_start_compress(&c, TRUE);
  // Markers may only be written between jpeg_start_compress and the first scanline. APP1 data is
  // recognised as Exif by the six-byte prefix.
  if (!l.exif.empty()) {
    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), l.exif.begin(), l.exif.end());
    jpeg_write_marker(&c, JPEG_APP0 + 1, block.data(), unsigned(block.size()));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(l.pixels.data() + size_t(c.next_scanline) * l.width * unsigned(l.channels));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// Appends the low `bytes` bytes of x, lowest first: 2835 (0x0B13) in 4 bytes gives 13 0B 00 00.
void PutLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> WriteJpeg(const JpegLayout& layout) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool done = Compress(layout, data, size);
  // After a failure the range is empty, whatever size says. The buffer is freed before the throw
  // below.
  std::vector<uint8_t> out(data, data + (done ? size : 0));
  std::free(data);
  if (!done) throw std::runtime_error("libjpeg failed");
  return out;
}

// Lays out the 14-byte file header, the info header of l.header bytes, any separate masks, the
// palette and the rows. The rows are taken as they are, already padded and in file order.
std::vector<uint8_t> WriteBmp(const BmpLayout& l) {
  std::vector<uint8_t> info;
  PutLe(info, l.header, 4);
  // The 12-byte header has 16-bit sizes and no compression field, and its palette entries have 3
  // bytes instead of 4.
  if (l.header == 12) {
    PutLe(info, uint32_t(l.width), 2), PutLe(info, uint32_t(l.height), 2);
    PutLe(info, 1, 2), PutLe(info, l.bits, 2);
  } else {
    // A negative height, which marks rows stored top first, survives the cast as two's complement:
    // -3 becomes FD FF FF FF.
    PutLe(info, uint32_t(l.width), 4), PutLe(info, uint32_t(l.height), 4);
    PutLe(info, 1, 2), PutLe(info, l.bits, 2);
    PutLe(info, l.compression, 4);
    PutLe(info, uint32_t(l.rows.size()), 4);
    PutLe(info, 2835, 4), PutLe(info, 2835, 4);  // 72 dpi
    PutLe(info, uint32_t(l.palette.size() / 3), 4);
    PutLe(info, 0, 4);
    // The later headers hold the masks (alpha's from 56 bytes on), then colour space fields.
    for (int i = 0; i < 4 && info.size() < l.header; ++i) PutLe(info, l.masks[size_t(i)], 4);
    // The fields above fill 40 bytes and the masks at most 16 more; the rest of a longer header is
    // zero.
    info.resize(l.header, 0);
  }
  // With a 40-byte header the masks follow it and are not counted in its size: three for
  // compression 3, four for 6. Longer headers already contain them.
  if (l.header == 40 && (l.compression == 3 || l.compression == 6))
    for (int i = 0; i < (l.compression == 6 ? 4 : 3); ++i) PutLe(info, l.masks[size_t(i)], 4);
  for (size_t i = 0; i + 2 < l.palette.size(); i += 3) {
    info.insert(info.end(), {l.palette[i + 2], l.palette[i + 1], l.palette[i]});
    if (l.header != 12) info.push_back(0);
  }
  // A negative data_offset means the true position: for two 4-byte palette entries after a 40-byte
  // header, 14 + 40 + 8 = 62. Other values are written as given, without moving the rows.
  const uint32_t offset = l.data_offset >= 0 ? uint32_t(l.data_offset) : uint32_t(14 + info.size());
  std::vector<uint8_t> out = {'B', 'M'};
  PutLe(out, uint32_t(14 + info.size() + l.rows.size()), 4);
  PutLe(out, 0, 4);
  PutLe(out, offset, 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), l.rows.begin(), l.rows.end());
  return out;
}

std::vector<uint8_t> BmpRows(uint32_t width, uint32_t height, uint16_t bits, const std::vector<uint32_t>& values) {
  // Rows are padded to 4 bytes: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32 * 4 = 24 bytes
  // for 21 of data.
  const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
  std::vector<uint8_t> rows(stride * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // `values` runs from the top row down, the file from the bottom up, so y = 0 lands in the last
    // row.
    uint8_t* row = &rows[(height - 1 - y) * stride];
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = values[size_t(y) * width + x];
      if (bits < 8) {
        const uint32_t bit = x * bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 is shifted by 4 and x = 1 by
        // 0. A value must fit in `bits`, or it would be ORed into its neighbour.
        row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
      } else {
        // Low byte first, so 0xRRGGBB is stored as blue, green, red; bits above the depth are
        // dropped.
        for (unsigned b = 0; b < bits / 8u; ++b) row[x * (bits / 8u) + b] = uint8_t(v >> (8 * b));
      }
    }
  }
  return rows;
}

std::vector<ImageSeed> ImageSeeds() {
  const std::vector<uint8_t> colours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  auto image = [](uint16_t x, uint16_t y, uint16_t w, uint16_t h, int disposal, int transparent) {
    GifImage im;
    im.left = x, im.top = y, im.width = w, im.height = h;
    im.disposal = disposal;
    im.transparent = transparent;
    // Indices stay below 4, the number of entries in `colours`.
    for (int i = 0; i < w * h; ++i) im.indices.push_back(uint8_t((i * 7 + x) % 4));
    return im;
  };
  std::vector<ImageSeed> seeds;
  GifLayout each{16, 8, colours, {}};
  // One image for each disposal method 0 to 3, shifted so that they overlap yet stay inside 16x8;
  // only the second has a transparent index.
  for (int d = 0; d < 4; ++d) each.images.push_back(image(uint16_t(d * 3), uint16_t(d), 6, 5, d, d == 1 ? 2 : -1));
  seeds.push_back({"disposals.gif", WriteGif(each)});
  GifLayout local{8, 8, {}, {image(0, 0, 8, 8, 0, -1), image(2, 2, 4, 4, 2, 0)}};
  for (auto& im : local.images) im.local_palette = colours;
  local.images[1].interlace = true;
  seeds.push_back({"local-interlaced.gif", WriteGif(local)});
  // The first image reaches from 2 to 7 on a 4x4 screen, so most of it lies outside; the second
  // comes without a control block.
  GifLayout clipped{4, 4, colours, {image(2, 2, 5, 5, 3, 1), image(0, 0, 1, 1, 0, -1)}};
  clipped.images[1].control = false;
  clipped.loop = false;
  seeds.push_back({"clipped.gif", WriteGif(clipped)});
  // The screen is 0x0, so the only size to be had is that of the image and its offset.
  GifLayout no_screen{0, 0, colours, {image(1, 1, 3, 2, 0, -1)}};
  seeds.push_back({"no-screen.gif", WriteGif(no_screen)});

  std::vector<uint8_t> pixels;
  // 96 bytes serve the 6x4 pictures below: 24 as grey, 72 as RGB and all of them as RGBA.
  for (int i = 0; i < 6 * 4 * 4; ++i) pixels.push_back(uint8_t(i * 37));
  seeds.push_back({"grey.png", WritePng(PngLayout{6, 4, 1, {pixels.begin(), pixels.begin() + 24}, {}})});
  std::vector<uint8_t> indices(24);
  for (int i = 0; i < 24; ++i) indices[i] = uint8_t(i % 4);
  seeds.push_back({"palette.png", WritePng(PngLayout{6, 4, 1, indices, colours})});
  seeds.push_back({"rgb.png", WritePng(PngLayout{6, 4, 3, {pixels.begin(), pixels.begin() + 72}, {}})});
  seeds.push_back({"rgba.png", WritePng(PngLayout{6, 4, 4, pixels, {}})});
  // The cover is the first frame's bytes reversed, so showing one in place of the other is
  // noticeable.
  ApngLayout apng{6, 4, {}, std::vector<uint8_t>(pixels.rbegin(), pixels.rend()), 1};
  apng.frames.push_back(ApngFrame{0, 0, 6, 4, pixels, 2, 0, 1, 10});
  apng.frames.push_back(ApngFrame{1, 1, 3, 2, {pixels.begin(), pixels.begin() + 24}, 1, 1, 0, 0});
  apng.frames.push_back(ApngFrame{3, 2, 3, 2, {pixels.begin() + 24, pixels.begin() + 48}, 2, 1, 3, 100});
  seeds.push_back({"animated.png", WriteApng(apng)});

  // JPEGs of 13x9: whole blocks and a part one, in both directions.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 13 * 9; ++i) rgb.insert(rgb.end(), {uint8_t(i * 5), uint8_t(i * 11), uint8_t(200 - i)});
  JpegLayout jpeg;
  jpeg.width = 13, jpeg.height = 9, jpeg.pixels = rgb;
  seeds.push_back({"baseline.jpg", WriteJpeg(jpeg)});
  JpegLayout progressive = jpeg;
  progressive.progressive = true;
  seeds.push_back({"progressive.jpg", WriteJpeg(progressive)});
  JpegLayout arithmetic = jpeg;
  arithmetic.arithmetic = true;
  arithmetic.restart_rows = 1;
  seeds.push_back({"arithmetic-restarts.jpg", WriteJpeg(arithmetic)});
  JpegLayout grey = jpeg;
  // Keeps the first 117 bytes of the RGB data, one for each pixel.
  grey.channels = 1, grey.pixels.resize(13 * 9);
  seeds.push_back({"grey.jpg", WriteJpeg(grey)});
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 13 * 9; ++i) cmyk.insert(cmyk.end(), {rgb[size_t(i) * 3], rgb[size_t(i) * 3 + 1], rgb[size_t(i) * 3 + 2], 255});
  JpegLayout inks = jpeg;
  inks.channels = 4, inks.pixels = cmyk;
  seeds.push_back({"cmyk.jpg", WriteJpeg(inks)});
  JpegLayout turned = jpeg;
  // A little-endian TIFF header and one entry: orientation 6 (a quarter turn right).
  turned.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  seeds.push_back({"turned.jpg", WriteJpeg(turned)});

  // BMPs of 7x3 (rows that need padding at every depth).
  std::vector<uint32_t> index(21), colour(21);
  // Indices stay within the three-entry palette, and the largest colour, 20 * 0x0B0D07, still fits
  // in 24 bits.
  for (uint32_t i = 0; i < 21; ++i) index[i] = i % 3, colour[i] = i * 0x0B0D07u;
  const std::vector<uint8_t> three = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  seeds.push_back({"1bit.bmp", WriteBmp(BmpLayout{7, 3, 1, 40, 0, {0, 0, 0, 255, 255, 255}, {}, BmpRows(7, 3, 1, std::vector<uint32_t>(21, 1))})});
  seeds.push_back({"4bit.bmp", WriteBmp(BmpLayout{7, 3, 4, 40, 0, three, {}, BmpRows(7, 3, 4, index)})});
  seeds.push_back({"8bit-core.bmp", WriteBmp(BmpLayout{7, 3, 8, 12, 0, three, {}, BmpRows(7, 3, 8, index)})});
  seeds.push_back({"16bit.bmp", WriteBmp(BmpLayout{7, 3, 16, 40, 0, {}, {}, BmpRows(7, 3, 16, colour)})});
  seeds.push_back({"16bit-565.bmp", WriteBmp(BmpLayout{7, 3, 16, 40, 3, {}, {0xF800, 0x07E0, 0x001F, 0}, BmpRows(7, 3, 16, colour)})});
  seeds.push_back({"24bit.bmp", WriteBmp(BmpLayout{7, 3, 24, 40, 0, {}, {}, BmpRows(7, 3, 24, colour)})});
  // BmpRows still stores the last row first, so with the negative height this picture is the one
  // in 24bit.bmp upside down.
  BmpLayout top_down{7, -3, 24, 56, 0, {}, {}, BmpRows(7, 3, 24, colour)};
  seeds.push_back({"24bit-top-down.bmp", WriteBmp(top_down)});
  std::vector<uint32_t> with_alpha(colour);
  // Alpha climbs in steps of 12 from 0 to 240, above the 24 colour bits.
  for (uint32_t i = 0; i < 21; ++i) with_alpha[i] |= (i * 12u) << 24;
  seeds.push_back({"32bit-v5-alpha.bmp", WriteBmp(BmpLayout{7, 3, 32, 124, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, BmpRows(7, 3, 32, with_alpha)})});
  seeds.push_back({"32bit-v4.bmp", WriteBmp(BmpLayout{7, 3, 32, 108, 0, {}, {}, BmpRows(7, 3, 32, colour)})});
  return seeds;
}

}  // namespace flicrun::testing
