#include "read/still_reader.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "services/files.h"

namespace flicpack {

bool LooksLikeJpeg(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  // "BM", then a header size that one of the BMP versions has.
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  // The little-endian size field follows the 14-byte file header, hence the 18-byte minimum above;
  // 28 00 00 00 gives 40.
  uint32_t header = uint32_t(b[14]) | uint32_t(b[15]) << 8 | uint32_t(b[16]) << 16 | uint32_t(b[17]) << 24;
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
}

namespace {

std::string TooLarge(const std::string& name, uint64_t w, uint64_t h, const ReadLimits& limits) {
  return name + ": its picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is " + limits.too_large;
}

// ---- JPEG: libjpeg-turbo ----------------------------------------------------------------

// A hostile progressive JPEG can hold thousands of tiny scans, each of which costs a walk
// over the whole picture: more scans than any encoder writes (they write about ten) end
// the reading, as libjpeg-turbo's own tools do for files they do not trust.
constexpr int kMaxScans = 500;

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
// back to Decode. Warnings (corrupt data that decoding goes past) are kept, the first in
// words; nothing is printed.
struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char first_warning[JMSG_LENGTH_MAX];
  bool too_many_scans;
};

void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  c->err->format_message(c, e->message);
  longjmp(e->jump, 1);
}

void OnJpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  if (c->err->num_warnings++ == 0) c->err->format_message(c, e->first_warning);
}

void OnJpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    e->too_many_scans = true;
    longjmp(e->jump, 1);
  }
}

enum class JpegOutcome { kRead, kDamaged, kTooLarge, kTooManyScans };

// Decodes into `rgba` (4 bytes a pixel, opaque). No object with a destructor is made
// between the setjmp and the end, so the jump back from libjpeg skips none; `rgba` and
// `errors` live in the caller.
JpegOutcome Decode(std::span<const uint8_t> bytes, const ReadLimits& limits, JpegErrors& errors,
                   std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
  jpeg_decompress_struct cinfo;
  jpeg_progress_mgr progress;
  std::memset(&errors, 0, sizeof errors);
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = OnJpegError;
  errors.mgr.emit_message = OnJpegMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return errors.too_many_scans ? JpegOutcome::kTooManyScans : JpegOutcome::kDamaged;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = OnJpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  width = cinfo.image_width;
  height = cinfo.image_height;
  if (width > 65535 || height > 65535 || uint64_t(width) * height > limits.max_pixels) {
    jpeg_destroy_decompress(&cinfo);
    return JpegOutcome::kTooLarge;
  }
  // Four components are CMYK (or YCCK, which libjpeg turns into CMYK); the rest RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const uint32_t channels = uint32_t(cinfo.output_components);
  rgba.assign(size_t(width) * height * 4, 255);
  // Each row is decoded into the end of its own RGBA row, then spread out from the left.
  while (cinfo.output_scanline < height) {
    uint8_t* row = &rgba[size_t(cinfo.output_scanline) * width * 4];
    JSAMPROW target = row + size_t(width) * (4 - channels);
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
    const uint8_t* from = target;
    for (uint32_t x = 0; x < width; ++x, from += channels) {
      uint8_t r, g, b;
      if (cmyk) {
        // Adobe's files (nearly all CMYK JPEGs) store the inks inverted.
        const bool inverted = cinfo.saw_Adobe_marker;
        const uint32_t c = inverted ? from[0] : 255 - from[0], m = inverted ? from[1] : 255 - from[1],
                       y = inverted ? from[2] : 255 - from[2], k = inverted ? from[3] : 255 - from[3];
        r = uint8_t((c * k + 127) / 255), g = uint8_t((m * k + 127) / 255), b = uint8_t((y * k + 127) / 255);
      } else {
        r = from[0], g = from[1], b = from[2];
      }
      row[x * 4] = r, row[x * 4 + 1] = g, row[x * 4 + 2] = b, row[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return JpegOutcome::kRead;
}

// The orientation a JPEG's Exif block gives (1 to 8, as cameras write it), or 1.
int ExifOrientation(std::span<const uint8_t> b) {
  // Segments start after the two-byte start marker. A segment's length counts its own two bytes
  // but not the marker: at pos 2 with length 16, the payload is 14 bytes from 6 and the next
  // segment is at 20.
  size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const uint8_t marker = b[pos + 1];
    if (marker == 0xD9 || marker == 0xDA) break;  // the end, or the image data
    const size_t length = size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (length < 2 || length > b.size() - pos - 2) break;
    std::span<const uint8_t> seg = b.subspan(pos + 4, length - 2);
    // Six signature bytes plus the eight-byte TIFF header make 14, so the byte order mark and the
    // directory offset can be read.
    if (marker == 0xE1 && seg.size() >= 14 && std::memcmp(seg.data(), "Exif\0\0", 6) == 0) {
      std::span<const uint8_t> tiff = seg.subspan(6);
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
      // Offsets come from the file, so a read past the end gives 0, which ends up as no entries or
      // orientation 1.
      auto word = [&](size_t at) -> uint32_t {
        if (at + 2 > tiff.size()) return 0;
        return little ? uint32_t(tiff[at] | tiff[at + 1] << 8) : uint32_t(tiff[at] << 8 | tiff[at + 1]);
      };
      auto dword = [&](size_t at) -> uint32_t {
        if (at + 4 > tiff.size()) return 0;
        return little ? word(at) | word(at + 2) << 16 : word(at) << 16 | word(at + 2);
      };
      const size_t ifd = dword(4);
      const uint32_t entries = word(ifd);
      // Entries are 12 bytes each after a two-byte count; with the directory at 8, the first is at
      // 10 and needs 22 bytes of data.
      for (uint32_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= tiff.size(); ++e) {
        const size_t at = ifd + 2 + e * 12;
        if (word(at) == 0x0112) {
          // A 16-bit value sits in the first two bytes of the entry's value field, in either byte
          // order.
          const uint32_t v = word(at + 8);
          return v >= 1 && v <= 8 ? int(v) : 1;
        }
      }
      return 1;
    }
    pos += 2 + length;
  }
  return 1;
}

// The picture turned as its orientation says, so that it stands as browsers show it.
void Orient(PngPicture& p, int orientation) {
  if (orientation <= 1) return;
  const uint32_t w = p.width, h = p.height;
  // Orientations 5 to 8 exchange rows and columns, so a 3x2 picture comes out 2x3.
  const bool swap = orientation >= 5;
  const uint32_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<uint8_t> out(p.rgb.size());
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x) {
      // The stored pixel shown at (x, y).
      uint32_t sx = x, sy = y;
      // Each case maps a shown pixel back to its stored one, so every output pixel is filled once.
      // With 6 and a stored 3x2 picture, shown (0, 0) takes stored (0, 1), the bottom left corner.
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                       // mirrored
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;       // upside down
        case 4: sy = h - 1 - y; break;                       // mirrored upside down
        case 5: sx = y, sy = x; break;                       // mirrored, turned
        case 6: sx = y, sy = h - 1 - x; break;               // turned a quarter right
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;       // mirrored, turned
        case 8: sx = w - 1 - y, sy = x; break;               // turned a quarter left
      }
      std::memcpy(&out[(size_t(y) * ow + x) * 3], &p.rgb[(size_t(sy) * w + sx) * 3], 3);
    }
  p.rgb.swap(out);
  p.width = uint16_t(ow);
  p.height = uint16_t(oh);
}

PngPicture ReadJpeg(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                    const ReadLimits& limits, std::string* warning) {
  JpegErrors errors;
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  switch (Decode(bytes, limits, errors, rgba, w, h)) {
    case JpegOutcome::kRead: break;
    case JpegOutcome::kDamaged: throw Failure(name + ": damaged JPEG (" + errors.message + ")");
    case JpegOutcome::kTooLarge: throw Failure(TooLarge(name, w, h, limits));
    case JpegOutcome::kTooManyScans:
      throw Failure(name + ": damaged JPEG (more than " + std::to_string(kMaxScans) +
                    " scans, where encoders write about ten)");
  }
  if (errors.mgr.num_warnings > 0 && warning)
    *warning = "its data is damaged or ends early (" + std::string(errors.first_warning) +
               "); the picture is what libjpeg could make of it";
  PngPicture p = OverBackground(rgba, w, h, background);
  Orient(p, ExifOrientation(bytes));
  return p;
}

// ---- BMP ---------------------------------------------------------------------------------

// Read here rather than by a library: the BMP readers at hand (stb_image's) take colours
// from past the end of a short colour table, misplace the colour table of the oldest
// header, and go on silently with zeros where the file ends early. Here every field is
// checked against the file before it is used, indices past the table are black, and what
// the file lacks is left transparent (as browsers show it) and counted for a warning.

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// One colour channel of a pixel of 16 or 32 bits, by its mask: the masked bits, shifted
// down and scaled to 0..255 (a mask of 5 bits: 31 gives 255).
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (!mask) return;
    while (!((mask >> shift) & 1)) ++shift;
    max = mask >> shift;
  }
  uint8_t Of(uint32_t v) const {
    if (!max) return 0;
    return uint8_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

struct BmpLayout {
  uint32_t header = 0;       // size of the info header
  uint64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0;
  uint32_t compression = 0;  // 0 plain, 3 bit fields, 6 bit fields with alpha
  Channel red, green, blue, alpha;
  size_t palette_at = 0, palette_count = 0, palette_entry = 4;
  uint64_t data_at = 0;
};

[[noreturn]] void Damaged(const std::string& name, const std::string& why) {
  throw Failure(name + ": damaged BMP (" + why + ")");
}

BmpLayout ParseBmp(std::span<const uint8_t> b, const std::string& name, const ReadLimits& limits) {
  BmpLayout l;
  l.header = Le32(b, 14);
  const bool core = l.header == 12;  // the oldest header: 16-bit sizes, 3-byte colours
  if (b.size() < 14 + uint64_t(l.header)) Damaged(name, "the file ends in its header");
  int64_t height;
  if (core) {
    l.width = Le16(b, 18);
    height = Le16(b, 20);
    l.bits = Le16(b, 24);
    l.palette_entry = 3;
  } else {
    l.width = uint64_t(int64_t(int32_t(Le32(b, 18))));
    height = int32_t(Le32(b, 22));
    l.bits = Le16(b, 28);
    l.compression = Le32(b, 30);
    if (int32_t(Le32(b, 18)) <= 0) Damaged(name, "its width is " + std::to_string(int32_t(Le32(b, 18))));
  }
  if (height == 0 || l.width == 0) Damaged(name, "it holds no pixels");
  l.top_down = height < 0;
  l.height = uint64_t(height < 0 ? -height : height);
  if (l.width > 65535 || l.height > 65535 || l.width * l.height > limits.max_pixels)
    throw Failure(TooLarge(name, l.width, l.height, limits));

  switch (l.compression) {
    case 0: break;
    case 1:
    case 2: throw Failure(name + ": a run-length coded BMP, which flicpack does not read (save it uncompressed)");
    case 3:
    case 6:
      if (l.bits != 16 && l.bits != 32) Damaged(name, "colour masks on " + std::to_string(l.bits) + "-bit pixels");
      break;
    case 4:
    case 5: throw Failure(name + ": a BMP that holds a JPEG or PNG, which flicpack does not read");
    default: Damaged(name, "compression " + std::to_string(l.compression) + " is not one BMP has");
  }
  if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
    throw Failure(name + ": a BMP of " + std::to_string(l.bits) + " bits a pixel, which flicpack does not read");

  size_t after = 14 + l.header;  // the end of the headers: masks or the colour table follow
  if (l.compression == 3 || l.compression == 6) {
    // The masks follow the oldest info header; the later ones hold them (and alpha's from
    // the 56-byte one on).
    const bool inside = l.header >= 52;
    const size_t at = inside ? 54 : after;
    const size_t count = inside ? (l.header >= 56 ? 4 : 3) : (l.compression == 6 ? 4 : 3);
    if (b.size() < at + count * 4) Damaged(name, "the file ends in its colour masks");
    l.red = Channel(Le32(b, at)), l.green = Channel(Le32(b, at + 4)), l.blue = Channel(Le32(b, at + 8));
    if (count == 4) l.alpha = Channel(Le32(b, at + 12));
    if (!inside) after += count * 4;
  } else if (l.bits == 16) {
    l.red = Channel(0x7C00), l.green = Channel(0x03E0), l.blue = Channel(0x001F);
  } else if (l.bits == 32) {
    l.red = Channel(0xFF0000), l.green = Channel(0xFF00), l.blue = Channel(0xFF), l.alpha = Channel(0xFF000000u);
  }
  if (l.bits == 16) {
    // Only the pixel's own bits count.
    for (Channel* c : {&l.red, &l.green, &l.blue, &l.alpha}) *c = Channel(c->mask & 0xFFFF);
  }

  l.data_at = Le32(b, 10);
  if (l.data_at < after) Damaged(name, "its pixels would start inside its header");
  if (l.bits <= 8) {
    const size_t most = size_t(1) << l.bits;
    const uint32_t used = core ? 0 : Le32(b, 46);
    l.palette_at = after;
    l.palette_count = used == 0 || used > most ? most : used;
    // A table that runs into the pixels ends where they begin.
    l.palette_count = std::min<uint64_t>(l.palette_count, (l.data_at - after) / l.palette_entry);
    if (b.size() < l.palette_at + l.palette_count * l.palette_entry) Damaged(name, "the file ends in its colour table");
  }
  return l;
}

PngPicture ReadBmp(std::span<const uint8_t> b, const std::string& name, uint32_t background,
                   const ReadLimits& limits, std::string* warning) {
  const BmpLayout l = ParseBmp(b, name, limits);
  const uint64_t stride = (l.width * l.bits + 31) / 32 * 4;
  // The last row's padding is not needed: some writers leave it out.
  const uint64_t needed = stride * (l.height - 1) + (l.width * l.bits + 7) / 8;
  const uint64_t have = b.size() > l.data_at ? b.size() - l.data_at : 0;
  const uint32_t w = uint32_t(l.width), h = uint32_t(l.height);

  // Black where an index lies past the table.
  uint8_t palette[256][3] = {};
  for (size_t i = 0; i < l.palette_count; ++i) {
    const uint8_t* e = &b[l.palette_at + i * l.palette_entry];
    palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
  }

  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);  // transparent where the file ends
  bool any_alpha = false;
  const uint32_t bytes_per_pixel = l.bits / 8;
  for (uint32_t r = 0; r < h; ++r) {
    const uint64_t row_at = uint64_t(r) * stride;
    if (row_at >= have) break;
    const uint8_t* row = &b[l.data_at + row_at];
    const uint64_t row_have = std::min<uint64_t>(have - row_at, stride);
    // Pixels whose bytes are all there.
    const uint32_t present = uint32_t(std::min<uint64_t>(w, row_have * 8 / l.bits));
    uint8_t* out = &rgba[size_t(l.top_down ? r : h - 1 - r) * w * 4];
    for (uint32_t x = 0; x < present; ++x, out += 4) {
      if (l.bits <= 8) {
        const uint32_t bit = x * l.bits;
        const uint32_t index = (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
        out[0] = palette[index][0], out[1] = palette[index][1], out[2] = palette[index][2], out[3] = 255;
      } else if (l.bits == 24) {
        const uint8_t* p = row + size_t(x) * 3;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      } else {
        const uint8_t* p = row + size_t(x) * bytes_per_pixel;
        const uint32_t v = l.bits == 16 ? uint32_t(p[0] | p[1] << 8) : Le32(std::span<const uint8_t>(p, 4), 0);
        out[0] = l.red.Of(v), out[1] = l.green.Of(v), out[2] = l.blue.Of(v);
        out[3] = l.alpha.mask ? l.alpha.Of(v) : 255;
        any_alpha = any_alpha || out[3] != 0;
      }
    }
  }
  if (l.alpha.mask && !any_alpha) {
    // Alpha all 0 is a writer that left the fourth byte unset, not an invisible picture:
    // browsers show such files opaque, and so does flicpack (what is missing stays clear).
    for (uint32_t r = 0; r < h; ++r) {
      const uint64_t row_at = uint64_t(r) * stride;
      if (row_at >= have) break;
      const uint32_t present = uint32_t(std::min<uint64_t>(w, std::min<uint64_t>(have - row_at, stride) * 8 / l.bits));
      uint8_t* out = &rgba[size_t(l.top_down ? r : h - 1 - r) * w * 4];
      for (uint32_t x = 0; x < present; ++x) out[x * 4 + 3] = 255;
    }
  }
  if (have < needed && warning) {
    const uint64_t whole_rows = std::min<uint64_t>(have / stride, h);
    const uint64_t missing_rows = h - whole_rows;
    *warning = "its pixel data ends early: " + std::to_string(needed - have) + " of its " + std::to_string(needed) +
               " bytes are missing (the " + (l.top_down ? "bottom " : "top ") + std::to_string(missing_rows) +
               " of its " + std::to_string(h) + " rows), shown as the background";
  }
  return OverBackground(rgba, w, h, background);
}

}  // namespace

PngPicture ReadStill(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                     const ReadLimits& limits, std::string* warning) {
  if (LooksLikeJpeg(bytes)) return ReadJpeg(bytes, name, background, limits, warning);
  if (LooksLikeBmp(bytes)) return ReadBmp(bytes, name, background, limits, warning);
  throw Failure(name + ": not a JPEG or BMP file");
}

}  // namespace flicpack
