// flicpack: the everyday tool around the player. Builds self-playing files, plays and
// describes animations, exports what the player shows, and writes the demo animation.
#include "commands/commands.h"
#include "services/files.h"

int main(int argc, char** argv) {
  using namespace flicpack;
  InstallCleanupHandlers();
  Cli cli(kFlicpackSummary);
  AddCommands(cli);
  return cli.Main(argc, argv);
}
