#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/VectorLayer.h".
#include "document/layers/VectorLayer.h"
