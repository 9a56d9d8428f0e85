// Inputs that the fuzzers found crashing or hanging the player, each as the few bytes that
// show the fault, with the ending the player must give instead.
#include <gtest/gtest.h>

#include "encode/flic_writer.h"
#include "memory_platform.h"

namespace flicrun::robust {
namespace {

namespace enc = flicrun::encode;

}  // namespace
}  // namespace flicrun::robust
