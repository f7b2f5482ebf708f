#pragma once

// The dithered table lookup of Levels, many pixels at a time: the noise of a tile drawn sixteen
// values a vector (the generator's four words jumped ahead to sixteen places of its sequence at once)
// and the lookup four pixels a vector, bit for bit the scalar levelsRow.

#include "filters/adjustments/CurvesFilter.h"
#include "imaging/KissRandom.h"

#include <QtGlobal>

#include <vector>

// The noise of a tile ahead of the rows that use it: draws as levelsRow makes them (the generator's
// value times (2^32 - 1) / 2^64 in double, narrowed to float, at most the largest float below 1).
struct LevelsDraws
{
    explicit LevelsDraws(const KissRandom& r) : random(r) {}
    KissRandom random; // the generator after the last draw made
    std::vector<float> draws;
    size_t next = 0; // the first draw not used yet
    // The tables the rows last used in a pixel's draw order (red, green, blue, alpha), each entry with
    // the next entry's value beside it.
    const ChannelTables* lookupOf = nullptr;
    alignas(64) qint32 lookup[1024];
};

// Fills out[0, n) with the next n values of r exactly as n calls of r.next() return them, and leaves
// r as those calls would. Null when the processor lacks AVX-512 F.
using KissFillFn = void (*)(KissRandom& r, quint32* out, size_t n);
KissFillFn kissFillAvx512();

// levelsRow over count pixels step apart, its draws taken from d (made as needed). Null when the
// processor lacks AVX-512 F.
using LevelsRowFn = void (*)(const ChannelTables& t, LevelsDraws& d, const quint32* in, quint32* out, int count,
                             int step);
LevelsRowFn levelsRowAvx512();
