#include "startup/run.h"
