#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/AdjustmentLayer.h".
#include "document/layers/AdjustmentLayer.h"
