// flicpack's subcommands: each file here adds one (or one family) to the command line, with
// its options and the action that runs it. main.cpp adds them in the order the help lists
// them.
#pragma once

#include "services/cli.h"

namespace flicpack {

void AddMakeCommand(Cli& cli);     // make, make --html
void AddEncodeCommand(Cli& cli);   // encode
void AddPlayCommand(Cli& cli);     // play
void AddInfoCommand(Cli& cli);     // info
void AddFramesCommand(Cli& cli);   // frames (PNG files)
void AddGifCommand(Cli& cli);      // gif
void AddExportCommand(Cli& cli);   // export (APNG, WebP, MKV, WebM, MP4)
void AddExtractCommand(Cli& cli);  // extract
void AddDemoCommand(Cli& cli);     // demo
void AddAppCommand(Cli& cli);      // app (flicpack in one page)

}  // namespace flicpack
