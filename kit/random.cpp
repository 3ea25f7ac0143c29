// Random numbers: one MT19937 generator, seeded by InitKit from the clock.
#include <random>

#include "kit/kit.h"

static std::mt19937 generator;

void SeedRandom(uint32_t seed)
{
    generator.seed(seed);
}

// Scales the next 32-bit output to 0..n without division bias beyond what the
// scaling itself has: floor(r * (n + 1) / 2^32). A negative n gives 0 and
// leaves the sequence where it is.
int RandomUpTo(int n)
{
    if (n < 0) {
        return 0;
    }
    uint64_t r = generator();
    return int(r * (uint64_t(n) + 1) >> 32);
}
