#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/NewLayerCommand.h".
#include "document/commands/NewLayerCommand.h"
