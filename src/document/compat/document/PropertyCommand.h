#pragma once

// Old include path, forwarded while branches begun before the move to rooms land; new code includes
// "document/commands/PropertyCommand.h".
#include "document/commands/PropertyCommand.h"
