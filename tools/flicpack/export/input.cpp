/*
 * Opens an export's input; members initialise in declaration order, each using those before.
 */
#include "export/input.h"

namespace flicpack {

ExportInput::ExportInput(const ExportArgs& e)
    : e_(e),
      bytes_(ReadAnimationFile(e.input).bytes),
      analysis_(CheckAnimation(e.input, bytes_, false)),
      animation_(e, bytes_, analysis_) {}

}  // namespace flicpack
