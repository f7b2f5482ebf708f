#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/FilterCommand.h".
#include "document/commands/FilterCommand.h"
