/*
 * Reads a fixed palette into Colours, a flat run of three bytes per colour, and arranges its
 * entries for the encoder. ReadPaletteFile picks a reader by the input probe and guarantees at
 * least one colour, which PutBackgroundFirst relies on when it looks at entry 0. WithoutKey and
 * ToPalette return changed copies and leave their argument alone.
 */
#include "encode/palette_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encode/input_probe.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "services/cli.h"
#include "services/files.h"

namespace flicpack {

Colours ReadTextPalette(std::span<const uint8_t> bytes, const std::string& path) {
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  // With <= an empty text still yields one line, and so does the end after a last newline; `at`
  // then becomes size + 1 and the loop stops.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Lines ending in CR LF lose the CR, too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  const bool jasc = !lines.empty() && lines[0].rfind("JASC-PAL", 0) == 0;
  const bool gimp = !lines.empty() && lines[0].rfind("GIMP Palette", 0) == 0;
  if (!jasc && !gimp) return {};
  Colours colours;
  size_t expected = 0;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // Blank lines are skipped but still counted in n, so the n + 1 of the message below is the
    // line number in the file.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (jasc && n == 1) continue;  // the version
    if (jasc && n == 2) {
      expected = std::strtoul(line.c_str(), nullptr, 10);
      continue;
    }
    if (gimp && (line[0] == '#' || line.rfind("Name:", 0) == 0 || line.rfind("Columns:", 0) == 0)) continue;
    int r = -1, g = -1, b = -1;
    // Whatever follows the third number is ignored, which lets the colour names of a GIMP palette
    // through.
    if (std::sscanf(line.c_str(), "%d %d %d", &r, &g, &b) != 3 || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 ||
        b > 255)
      throw Failure(path + ": line " + std::to_string(n + 1) + " is not a colour (three numbers 0 to 255): " + line);
    if (colours.size() >= 256 * 3) throw Failure(path + ": more than 256 colours");
    colours.insert(colours.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  }
  // Catches a JASC palette that was cut short or has lines too many; the GIMP format carries no
  // count to compare.
  if (jasc && expected != colours.size() / 3)
    throw Failure(path + ": says it holds " + std::to_string(expected) + " colours, but holds " +
                  std::to_string(colours.size() / 3));
  return colours;
}

Colours ReadPaletteFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  Colours colours;
  const InputKind kind = ProbeInput(bytes);
  // An APNG is also a PNG, so the same reader serves both.
  if (kind == InputKind::kPng || kind == InputKind::kApng) {
    colours = ReadPngPalette(bytes, path);
  } else if (kind == InputKind::kGif) {
    colours = GifColourTable(bytes, path);
  } else if (Colours text = kind == InputKind::kTextPalette ? ReadTextPalette(bytes, path) : Colours(); !text.empty()) {
    colours = std::move(text);
  } else if (bytes.size() == 768 || bytes.size() == 772) {
    // .pal and .act: 256 colours of 3 bytes (an .act may add a count and a transparent index).
    colours.assign(bytes.begin(), bytes.begin() + 768);
    if (bytes.size() == 772) {
      // The count is stored high byte first: 0 and 16 give 16 colours, so 48 bytes are kept. A
      // count of 0 or above 256 leaves all 256 colours.
      unsigned count = unsigned(bytes[768]) << 8 | bytes[769];
      if (count >= 1 && count <= 256) colours.resize(count * 3);
    }
  } else {
    throw Failure(path + ": not a palette (a PNG or GIF, a JASC-PAL or GIMP palette, or a 768-byte .pal or .act file)");
  }
  if (colours.size() < 3) throw Failure(path + ": the palette holds no colour");
  return colours;
}

// Tries in turn: already first, swapped into place, added in front, or left as it is with a
// warning. Colours are compared by their Key6 values.
void PutBackgroundFirst(Colours& c, uint32_t background, const std::string& path, bool key) {
  const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  const uint32_t key6 = Key6(bg);
  if (Key6(&c[0]) == key6) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%06x", unsigned(background));
  // Entry 0 was compared above, so the search starts at the second colour. With `key` it is
  // skipped while there is room to add; a full palette is searched even then.
  for (size_t i = 3; i + 2 < c.size() && !(key && c.size() < 256 * 3); i += 3)
    if (Key6(&c[i]) == key6) {
      // A swap keeps the number of colours and moves just two: a background found at i = 15 is
      // colour 5 and trades places with colour 0.
      std::swap_ranges(c.begin(), c.begin() + 3, c.begin() + ptrdiff_t(i));
      Warn(path + ": its colour " + std::to_string(i / 3) + ", the background " + hex +
           ", changes places with its colour 0, so that the screen around the picture shows it");
      return;
    }
  if (c.size() < 256 * 3) {
    // At most 255 colours get here, so the result never exceeds 256.
    c.insert(c.begin(), bg, bg + 3);
    Warn(path + ": the background " + hex +
         " is added as colour 0 (its colours move up by one), so that the screen around the picture shows it");
    return;
  }
  char first[8];
  std::snprintf(first, sizeof first, "#%02x%02x%02x", c[0], c[1], c[2]);
  Warn(path + ": the screen around the picture shows its colour 0, " + first + ", not the background " + hex +
       ": the palette is full; give one with the background first, or of at most 255 colours");
}

flicrun::encode::Palette ToPalette(const Colours& c) {
  // The braces zero the palette, which is what makes the entries past the copied ones black.
  flicrun::encode::Palette p{};
  std::copy_n(c.begin(), std::min(c.size(), p.size()), p.begin());
  return p;
}

// Later entries move down by one: without key 5, old entry 6 becomes 5. PictureMapper::Map undoes
// this by adding one to mapped indices from the key on.
Colours WithoutKey(const Colours& fixed, int key, const std::string& path) {
  Colours c = fixed;
  // A key past the end removes nothing: with 16 colours and key 20, 60 is not below 48.
  if (size_t(key) * 3 < c.size()) c.erase(c.begin() + key * 3, c.begin() + key * 3 + 3);
  if (c.empty())
    throw Failure(path + ": the palette holds no colour but the one of index " + std::to_string(key) +
                  ", which stands for the transparent pixels");
  return c;
}

}  // namespace flicpack
