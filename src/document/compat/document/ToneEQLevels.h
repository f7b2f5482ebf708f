#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/ToneEQLevels.h".
#include "document/layers/ToneEQLevels.h"
