// The input of an export, opened once: the file read (the animation a page holds, for a
// page), refused when no player could take it, analysed, and what is played decided (the
// file through the player, or its pictures as written). Every stage of the export takes it
// from here; nothing reads, locates or analyses the bytes again.
#pragma once

#include <cstdint>
#include <vector>

#include "common/command_support.h"

namespace flicpack {

class ExportInput {
 public:
  // Reads e.input; `e` must outlive this.
  explicit ExportInput(const ExportArgs& e);
  ExportInput(const ExportInput&) = delete;
  ExportInput& operator=(const ExportInput&) = delete;

  const ExportArgs& Args() const { return e_; }
  // What is played, as played (ExportedAnimation makes it so).
  const Analysis& Played() const { return analysis_; }
  const ExportedAnimation& Animation() const { return animation_; }

 private:
  const ExportArgs& e_;
  std::vector<uint8_t> bytes_;
  Analysis analysis_;
  ExportedAnimation animation_;
};

}  // namespace flicpack
