// flicpack's subcommands: each file here adds one (or one family) to the command line, with
// its options and the action that runs it. AddCommands adds them all.
#pragma once

#include "services/cli.h"

namespace flicpack {

// The first line of flicpack's help, and of its manual page.
inline constexpr const char* kFlicpackSummary =
    "flicpack: make self-playing FLI/FLC animations, play, describe and export them";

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
void AddThumbnailCommand(Cli& cli);  // thumbnail (for file managers)

// Every subcommand, in the order the help lists them: flicpack's command table, which its
// manual page and completions are made from too.
inline void AddCommands(Cli& cli) {
  AddMakeCommand(cli);
  AddEncodeCommand(cli);
  AddPlayCommand(cli);
  AddInfoCommand(cli);
  AddFramesCommand(cli);
  AddGifCommand(cli);
  AddExportCommand(cli);
  AddExtractCommand(cli);
  AddDemoCommand(cli);
  AddThumbnailCommand(cli);
  AddAppCommand(cli);
}

}  // namespace flicpack
