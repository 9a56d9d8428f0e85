/*
 * Chooses the screen mode, then centres the picture on it.
 */
#pragma once
#include "run/run.h"

namespace flicrun {

void ChooseScreenMode(Run& run);
void CentrePicture(Run& run);

}  // namespace flicrun
