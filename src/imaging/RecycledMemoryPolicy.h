#pragma once

#include <QtGlobal>

// The policy of the large buffers kept for reuse (see RecycledMappings in ImageSurface.cpp): the
// kept bytes' budget (negative: the default, a share of the machine's memory, never past the
// image-memory limit) and the idle time after which all are given back (0 or less: the default,
// 30 s). For tests.
void setRecycledImageMemoryPolicy(qint64 budgetBytes, double idleSeconds);
