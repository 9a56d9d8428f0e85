#pragma once
#include <string>
#include <string_view>

#include "run/run.h"

namespace flicrun {

void DecodeAnimationHeader(AnimationHeader& header);  // fields from header.raw
void DecodeFrameHeader(FrameHeader& frame);           // fields from frame.raw

// "a" to "z" and the characters 128 to 165 (through the country case map) upper-cased;
// at most 255 characters are kept.
std::string UpperCaseString(Run& run, std::string_view text);

// Opens the program's own file, reads the trailer and the animation header.
void OpenAttachedAnimation(Run& run);
// Where the first frame lies, counted from the header's start: 128 for FLI (and for magic
// 0 with no offset), else FirstFrameOffset as stored.
uint32_t FirstFrameOffsetOf(const AnimationHeader& header);
// FirstFramePosition from the header and HeaderPosition.
void ApplyFirstFrameRule(Run& run);
// The check after every frame header: FrameConsumed := 16, the magic test (stops play with
// the five-line report), SecondFramePosition from the first frame.
void CheckFrameHeader(Run& run);

}  // namespace flicrun
