#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/LayerThumbnail.h".
#include "document/layers/LayerThumbnail.h"
