/*
 * Always throws Failure, so callers never receive an animation here.
 */
#include "demo.h"

#include "files.h"

namespace flicpack {

std::vector<uint8_t> DemoAnimation() { throw Failure("the demo animation is not built yet"); }

}  // namespace flicpack
