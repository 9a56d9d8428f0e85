// FLI/FLC input: the pictures the player itself shows in its first pass, taken from the
// emulated screen, so that a re-encoded file shows exactly what the original showed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulated/input_picture.h"

namespace flicpack {

struct Analysis;

struct FlicPlayback {
  uint32_t pictures = 0;   // handed to the sink
  bool stopped = false;    // the player stopped on damage before its last frame
  std::string message;     // its first line, when it stopped
  std::vector<std::string> warnings;  // what the file holds that the player stops on or misreads
};

// `file` is a plain animation (attached to `player` to be played, as `make` attaches it)
// or a self-playing file. Pictures on a 256-colour screen come with their indexes and the
// palette the player had loaded; all come as RGB, each with the time the player shows it
// (0 for a frame it shows without waiting). The ring frame's picture is not handed over. A player that finds no screen for the animation is a Failure.
FlicPlayback ReadFlic(std::span<const uint8_t> file, const std::string& name,
                      std::span<const uint8_t> player, const PictureSink& sink,
                      const ReadProgress& progress = {});
// The same for a file already analysed (Analyse(file)): its warnings and frame time are
// taken from `analysed` instead of walking the file again.
FlicPlayback ReadFlic(const Analysis& analysed, std::span<const uint8_t> file, const std::string& name,
                      std::span<const uint8_t> player, const PictureSink& sink,
                      const ReadProgress& progress = {});

}  // namespace flicpack
