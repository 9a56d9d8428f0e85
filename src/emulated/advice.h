// What a user can do about what the analysis found: the first thing that keeps the player
// from showing the file whole, its cause and the command that repairs it, in words a user
// can act on. The advice is kept in Analysis::advice, where the writers find it.
#pragma once

#include <string>

#include "emulated/analysis.h"

namespace flicpack {

// Advice for what keeps the player from showing the file: the header's screen first, then
// the first stop the walk found; "" when nothing does.
std::string Advise(const Analysis& a);
// Why the player does not show it (whole), in words a user can act on.
std::string CannotShowReason(const Analysis& a);

// Records what the flic reader makes of the file beside what the player shows; where they
// differ the why line names what repairs it (re-encoding from the pictures the file
// defines), and a player that shows other pictures gets a warning. `why` says how the
// player falls short ("" when it does not), `detail` why it shows other pictures.
void SetAsWritten(Analysis& a, const Analysis::AsWritten& w, const std::string& why,
                  const std::string& detail);

}  // namespace flicpack
