// The one error of flicpack and of the code below it: a failure the user should see, in
// words that name the file (and frame) it concerns.
#pragma once

#include <stdexcept>

namespace flicpack {

// Every failure the user should see: flicpack makes the text "flicpack SUBCOMMAND: <text>"
// on stderr and the exit status 1; the library makes it the message of its error code.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace flicpack
