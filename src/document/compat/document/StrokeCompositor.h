#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/compositing/StrokeCompositor.h".
#include "document/compositing/StrokeCompositor.h"
