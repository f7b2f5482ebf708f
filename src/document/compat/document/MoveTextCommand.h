#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/MoveTextCommand.h".
#include "document/commands/MoveTextCommand.h"
