#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/EditTextCommand.h".
#include "document/commands/EditTextCommand.h"
