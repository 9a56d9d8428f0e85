// The one error of the flic format's code and of the tools over it: a file that cannot be
// read as asked, pictures or settings that cannot be written, in words that name what
// (the file, the frame) and say why.
#pragma once

#include <stdexcept>

namespace flicrun::flic {

// An argument (a file's bytes, a picture, a setting) the format's code does not take.
// flicpack makes the text "flicpack SUBCOMMAND: <text>" on stderr and the exit status 1;
// libflicrun makes it the message of its error code.
struct Error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace flicrun::flic

namespace flicpack {

// The name flicpack and the code below it have always thrown it by.
using Failure = flicrun::flic::Error;

}  // namespace flicpack
