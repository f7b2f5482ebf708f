#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/Layer.h".
#include "document/layers/Layer.h"
