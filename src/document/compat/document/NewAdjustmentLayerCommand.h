#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/NewAdjustmentLayerCommand.h".
#include "document/commands/NewAdjustmentLayerCommand.h"
