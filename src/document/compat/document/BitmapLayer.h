#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/BitmapLayer.h".
#include "document/layers/BitmapLayer.h"
