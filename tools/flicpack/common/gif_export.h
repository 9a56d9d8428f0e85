// An animated GIF of what the player shows: `flicpack gif`, and `flicpack export` to a
// name ending in .gif.
#pragma once

#include "common/command_support.h"

namespace flicpack {

// Writes e.output; `label` names the progress bar. The exit status, as ReportStop gives it.
int ExportGif(const ExportArgs& e, const char* label);

}  // namespace flicpack
