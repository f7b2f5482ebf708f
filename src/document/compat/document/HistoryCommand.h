#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/HistoryCommand.h".
#include "document/commands/HistoryCommand.h"
