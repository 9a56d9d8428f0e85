#include "platform/pc/pc_display.h"
