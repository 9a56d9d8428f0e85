// The GIF export of `flicpack gif`, which `flicpack export` also writes for an output that
// ends in .gif.
#pragma once

#include "common/command_support.h"

namespace flicpack {

// Writes e.output; the exit status, as ReportStop gives it.
int DoGif(const ExportArgs& e);

}  // namespace flicpack
