// The frames an export shows as PNG files, numbered in play order: DIR/00000.png, ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "write/picture_writer.h"
#include "write/png_files.h"

namespace flicpack {

class PngFrames : public PictureWriter {
 public:
  // `folder` exists; the files are compressed on `threads` threads (PngFiles).
  PngFrames(std::string folder, unsigned threads, std::optional<uint32_t> transparent);

  // PNG files carry no time: each frame is a file.
  Takes Frames() const override { return Takes::kEveryFrame; }
  const char* Name() const override { return "PNG"; }
  void Add(const flicrun::Picture& picture, uint64_t ms) override;
  // A frame that shows the picture before gets that picture's file again, not compressed
  // anew.
  void Again() override;
  void Finish() override;

  // Whether a file's name is one of these (digits, .png): what --force removes of an
  // earlier export.
  static bool Numbered(const std::string& name);

 private:
  std::string Next();

  std::string folder_;
  PngFiles files_;
  uint32_t next_ = 0;
};

}  // namespace flicpack
