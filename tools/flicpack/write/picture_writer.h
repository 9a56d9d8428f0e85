// What every export writes into: PNG files, a GIF, the formats of the export module. The
// export pipeline (export/pipeline.h) plays the animation once or twice and hands each
// writer the pictures it takes, cut, made transparent and enlarged as asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

// How a format takes time, for the timing plan (export/timing.h) that turns what the
// player showed into frames.
struct FrameTiming {
  // A picture shown for no time is a frame all the same (a GIF shows it for its shortest
  // delay); else it is left out, since no one sees it.
  bool keeps_unseen = false;
  // The format plays again from the first frame: a last frame that only brings back the
  // first picture gives up its time, since looping brings that picture back by itself.
  bool loops_back = false;
};

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;

  // kEveryFrame: each frame the player showed, in play order: Add() with the picture (and
  // no time), Again() where it showed the picture before. kTimed: the frames of the timing
  // plan under Timing(), each picture once with the time it stays, in Add(); such a writer
  // is fed from a thread of its own while the player goes on rendering.
  enum class Takes { kEveryFrame, kTimed };
  virtual Takes Frames() const = 0;
  virtual FrameTiming Timing() const { return {}; }
  // "GIF", "WebP" and the like, for messages.
  virtual const char* Name() const = 0;

  // kTimed only: a first pass over every frame Add() will get, in order, for the colours
  // or the number of frames; Add() then gets the same ones.
  virtual bool WantsSurvey() const { return false; }
  virtual void Survey(const flicrun::Picture& /*picture*/, uint64_t /*ms*/) {}

  virtual void Add(const flicrun::Picture& picture, uint64_t ms) = 0;
  virtual void Again() {}
  // Writes what is held back and puts the output in place.
  virtual void Finish() = 0;
  // After Finish: what a user should hear of (a size changed to fit the format, times
  // lengthened), one line each.
  virtual std::vector<std::string> Notes() const { return {}; }
};

}  // namespace flicpack
