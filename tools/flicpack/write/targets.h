// The systems a self-playing file can be made for (`flicpack make --target`): where each
// one's player is found, what a file for it is called when several are made at once, and
// how to get a player this installation lacks.
#pragma once

#include <string>
#include <vector>

namespace flicpack {

struct Target {
  const char* name;        // as --target takes it
  const char* suffix;      // of the output, when several targets are made at once
  const char* system;      // who runs it, in words
};

// The player used when none is named: `flicrun` beside this executable, then the one built
// with it (when this is the build tree's flicpack), then the installed one.
std::string DefaultPlayer();

// Every target, the host's first.
const std::vector<Target>& Targets();
// The target of the player built with this flicpack (linux-x86_64 on such a host).
std::string HostTarget();
// nullptr for a name that is no target.
const Target* FindTarget(const std::string& name);
// The player (for html: the page template) of `name` that this installation has, or "".
std::string TargetPlayer(const std::string& name);
// The player of `name`, or a failure that says how to get it.
std::string TargetPlayerOrFail(const std::string& name);
// The output for `name` from the base name `base`: `base` itself when one target is made,
// else `base` with the target's suffix.
std::string TargetOutput(const std::string& base, const std::string& name, bool several);
// The targets and whether this installation has each, for `flicpack help make`.
std::string TargetsHelp();

}  // namespace flicpack
