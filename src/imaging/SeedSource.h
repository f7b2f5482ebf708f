#pragma once

#include <cstdint>

// The process-wide source of fresh seeds for the repeatable noises (a filter draws a new seed each time
// its dialog opens). Every value is a non-negative int. Thread-safe. The source starts from a seed of
// its own taken from the system's random generator; tests fix it with setSeedSourceSeed so a run is
// reproducible.
int nextRandomSeed();
// Restarts the sequence from a fixed seed.
void setSeedSourceSeed(std::uint32_t seed);
