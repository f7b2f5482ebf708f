#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/StrokeCommand.h".
#include "document/commands/StrokeCommand.h"
