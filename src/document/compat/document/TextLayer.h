#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/TextLayer.h".
#include "document/layers/TextLayer.h"
