/*
 * Declares the encoding options on a CLI11 command and tells whether the values chosen call for
 * new pictures. CLI11 stores the plain options itself; the others go through callbacks that check
 * the text before converting it and throw a ValidationError naming the option. Options that write
 * the same field exclude each other: --delay, --speed and --fps share delay_ms, and --background
 * and --key-colour share the background.
 */
#include "encode/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace flicpack {

// The callbacks and bound fields refer to `o` itself, so it must outlive the parsing of the
// command line, not just this call.
void AddEncodeOptions(CLI::App& c, EncodeOptions& o, bool with_force) {
  // --delay, and --speed as the exports and play name it: one delay for every picture.
  auto one_delay = [&o](const char* name) {
    // `name` is captured by value because the outer lambda's parameter is gone by the time CLI11
    // calls this one.
    return [&o, name](const std::string& v) {
      // Digits alone are let through, as stoul by itself would take a sign, leading blanks or the
      // 40 of "40ms".
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        throw CLI::ValidationError(name, v + " is not a number of milliseconds (1 to 65535)");
      // Text longer than six digits becomes 0, which the range check refuses, so stoul never meets
      // a number too large for it.
      unsigned long ms = v.size() > 6 ? 0 : std::stoul(v);
      if (ms < 1 || ms > 65535) throw CLI::ValidationError(name, v + " is not in 1 to 65535 milliseconds");
      o.delay_ms = uint32_t(ms);
    };
  };
  // The option is kept in a variable so that --speed and --fps can exclude it.
  CLI::Option* delay =
      c.add_option_function<std::string>("--delay", one_delay("--delay"),
                                         "One delay for every picture, in ms (default: the inputs' own; 100 for PNGs)")
          ->type_name("MS");
  CLI::Option* speed =
      c.add_option_function<std::string>("--speed", one_delay("--speed"),
                                         "A frame's time in ms for every picture, whatever the inputs say (as --delay)")
          ->type_name("MS")
          ->excludes(delay);
  c.add_option_function<std::string>(
       "--fps",
       [&o](const std::string& v) {
         // The order matters: the length and digit tests come first, so stoul gets one to four
         // digits and cannot throw.
         if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
             std::stoul(v) < 1 || std::stoul(v) > 1000)
           throw CLI::ValidationError("--fps", v + ": expected a whole number from 1 to 1000");
         const unsigned long n = std::stoul(v);
         // Adding n before dividing by 2n rounds to nearest: 30 gives 2030 / 60 = 33 and 60 gives
         // 2060 / 120 = 17. The top rate, 1000, gives 1, so the result is never the 0 that means
         // the inputs' own delays.
         o.delay_ms = uint32_t((2000 + n) / (2 * n));  // the nearest whole millisecond
       },
       "Frames a second for every picture (a frame's time is the nearest whole millisecond)")
      ->type_name("N")
      ->excludes(delay)
      ->excludes(speed);
  // Without the option depth stays 0, which later code tells apart from an explicit 8.
  c.add_option("--depth", o.depth, "Colours: 8 (a palette of 256; the default, but a flic input keeps its own), 16 (15-bit direct colour) or 24 (true colour)")
      ->check(CLI::IsMember({8, 16, 24}))
      ->type_name("8|16|24");
  c.add_flag("--dither", o.dither, "Dither where colours are reduced to one palette (off: dithering makes deltas large)");
  // The check here is only that the file exists; ReadPaletteFile judges its contents.
  c.add_option("--palette", o.palette_file, "Use this palette: a PNG (its palette or first 256 pixels), a GIF (its colour table), a JASC-PAL or GIMP .gpl palette, or a 768-byte .pal/.act")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  c.add_option_function<std::string>(
       "--fit",
       [&o](const std::string& v) {
         unsigned w = 0, h = 0;
         char x = 0, extra = 0;
         // Exactly three conversions must succeed: "640x480" gives 3, while "640x480p" also fills
         // `extra` and gives 4. Zero is refused because a fit_width of 0 means no scaling.
         if (std::sscanf(v.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
             w == 0 || h == 0 || w > 65535 || h > 65535)
           throw CLI::ValidationError("--fit", v + ": expected WxH, such as 640x480, at most 65535x65535 "
                                                    "(the player's largest screen is 1024x768)");
         o.fit_width = uint16_t(w);
         o.fit_height = uint16_t(h);
       },
       "Scale down to fit WxH, keeping the aspect (the player's screens: at most 1024x768)")
      ->type_name("WxH");
  CLI::Option* background = c.add_option_function<std::string>(
       "--background",
       [&o](const std::string& v) {
         std::string s = !v.empty() && v[0] == '#' ? v.substr(1) : v;
         // Exactly six hex digits, so the value fits 0xRRGGBB: "#ff8000" gives 0xff8000.
         if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw CLI::ValidationError("--background", "expected RRGGBB, such as 000000");
         o.background = uint32_t(std::stoul(s, nullptr, 16));
       },
       "The colour under transparent pixels and around the picture on the screen, RRGGBB (default 000000; at depth 16 "
       "and 24, where the screen has no colour of its own there, another colour makes the picture as large as its screen)")
      ->type_name("RRGGBB");
  c.add_option_function<std::string>(
       "--key-colour",
       [&o](const std::string& v) {
         // One to three digits up to 255 are an index and six hex digits a colour, so "0" is an
         // index and "000000" is black. "300" is neither: it falls through and fails the length
         // test below.
         const bool digits = !v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos;
         if (digits && std::stoul(v) <= 255) {
           o.key_index = int(std::stoul(v));
           return;
         }
         std::string s = !v.empty() && v[0] == '#' ? v.substr(1) : v;
         if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
           throw CLI::ValidationError("--key-colour", v + ": expected a palette index (0 to 255) or a colour RRGGBB");
         // key_index stays -1 for a colour; only the background changes.
         o.background = uint32_t(std::stoul(s, nullptr, 16));
       },
       "What stands for the inputs' transparent pixels in the flic, which has no alpha: a palette index at depth 8 "
       "(default 0; no opaque pixel gets it; it shows the background's colour, or a --palette's own; exports give them "
       "back with --transparent INDEX) or a colour RRGGBB (as --background; --transparent RRGGBB; at depth 16 and 24 "
       "the default is the background, black)")
      ->type_name("VALUE")
      ->excludes(background);
  c.add_flag("--keep-size", o.keep_size, "Keep the picture's own size: at depth 8 one narrower than 320 is not centred on a 320-wide background (which it is by default, since the 320x200 screen draws from its left edge); at depth 16 and 24 it is not made as large as its screen for --background (the screen shows black around it)");
  if (with_force) c.add_flag("--force", o.force, "Write also a picture larger than the player shows at its depth");
}

// key_index is compared with 0 because 0 is a valid index and -1 means none. The background, and
// so a --key-colour given as a colour, does not count, nor do keep_size and force.
bool ChangesPictures(const EncodeOptions& o) {
  return o.delay_ms || o.depth || o.dither || o.fit_width || !o.palette_file.empty() || o.key_index >= 0;
}

}  // namespace flicpack
