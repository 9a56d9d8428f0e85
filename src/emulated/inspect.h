// What an animation holds and how the player will take it, as `flicpack info` says it: the
// analysis of the file (analysis.h), what a user can do about what it found (advice.h) and
// the writers that say it as text or JSON (info_writer.h). The commands include this one
// header for all three.
#pragma once

#include "emulated/advice.h"
#include "emulated/analysis.h"
#include "emulated/info_writer.h"
