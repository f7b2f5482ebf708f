#pragma once

// The light-row parameters the flare row tables run with: glow, sparkle and streak all on, a
// slightly tilted streak and three distinct colours, over the given sparkle table.

#include "effects/generate/LensFlareRows.h"

#include <algorithm>

inline FlareRowParams flareRowFixture(const float* sparkleTable)
{
    FlareRowParams p{};
    p.kGlow = 1.0f / (40.0f * 40.0f + 1.0f);
    p.kS1 = 1.0f / (30.0f * 30.0f + 1.0f);
    p.kS2 = 1.0f / (0.1f * 30.0f * 30.0f + 1.0f);
    p.kStreak = 1.0f / (200.0f * 200.0f + 1.0f);
    p.streakX = 0.751f;
    p.streakY = 0.0015f;
    p.glowAmount = 0.6f;
    p.sparkleAmount = 0.9f;
    p.streakAmount = 0.5f;
    const float colours[9] = {250, 240, 210, 200, 210, 255, 10, 120, 90};
    std::copy(colours, colours + 3, p.glowC);
    std::copy(colours + 3, colours + 6, p.sparkleC);
    std::copy(colours + 6, colours + 9, p.streakC);
    p.table = sparkleTable;
    return p;
}
