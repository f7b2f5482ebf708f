#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/layers/GroupLayer.h".
#include "document/layers/GroupLayer.h"
