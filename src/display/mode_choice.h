#pragma once
#include "startup/run.h"

namespace flicrun {

void ChooseScreenMode(Run& run);
void CentrePicture(Run& run);

}  // namespace flicrun
