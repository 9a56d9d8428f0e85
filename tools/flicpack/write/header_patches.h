// Changes to the first bytes of what a muxer writes, where the muxer leaves a number out
// or rounds it: an APNG's number of frames into a pipe, WebM's exact display size.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace flicpack {

// A change to the first bytes of the output: it is given what has come so far and says
// whether it has done its work or needs more. Into a stream it is made as the bytes pass;
// a file is changed once the muxer is done with it, since muxers go back and write their
// headers again.
enum class Patched { kNeedMore, kDone };
using HeaderPatch = std::function<Patched(std::vector<uint8_t>&)>;

// Into a pipe, an APNG's animation control chunk gets `frames` as it passes.
Patched SetApngFrameCount(std::vector<uint8_t>& b, uint32_t frames);
// WebM's display size of a w x h picture of pixels num:den, exactly where the bytes allow.
Patched SetWebmDisplaySize(std::vector<uint8_t>& b, uint64_t w, uint64_t h, uint64_t num, uint64_t den);

}  // namespace flicpack
