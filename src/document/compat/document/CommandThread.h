#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/CommandThread.h".
#include "document/commands/CommandThread.h"
