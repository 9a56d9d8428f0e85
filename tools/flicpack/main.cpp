// flicpack: the everyday tool around the player. Builds self-playing files, plays and
// describes animations, exports what the player shows, and writes the demo animation.
#include "commands/commands.h"
#include "services/files.h"

int main(int argc, char** argv) {
  using namespace flicpack;
  InstallCleanupHandlers();
  Cli cli("flicpack: make self-playing FLI/FLC animations, play, describe and export them");
  AddMakeCommand(cli);
  AddEncodeCommand(cli);
  AddPlayCommand(cli);
  AddInfoCommand(cli);
  AddFramesCommand(cli);
  AddGifCommand(cli);
  AddExportCommand(cli);
  AddExtractCommand(cli);
  AddDemoCommand(cli);
  AddAppCommand(cli);
  return cli.Main(argc, argv);
}
