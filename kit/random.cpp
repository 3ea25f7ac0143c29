// Random numbers: one MT19937 generator, seeded by InitKit from the clock.
// Its whole state can be read and put back, so a run that started from it
// can be played again exactly (a replay keeps the state at its run's start).
#include "kit/kit.h"

static constexpr uint32_t Twist = 0x9908B0DFu;
static constexpr int Shift = 397;

static struct {
    KitRandomState state;
} RANDOM = {{{}, KitRandomWords}};

void SeedRandom(uint32_t seed)
{
    uint32_t* words = RANDOM.state.words;
    words[0] = seed;
    for (uint32_t i = 1; i < KitRandomWords; ++i) {
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
    }
    RANDOM.state.index = KitRandomWords;
}

static void Regenerate()
{
    uint32_t* words = RANDOM.state.words;
    for (uint32_t i = 0; i < KitRandomWords; ++i) {
        const uint32_t y = (words[i] & 0x80000000u) | (words[(i + 1) % KitRandomWords] & 0x7FFFFFFFu);
        words[i] = words[(i + Shift) % KitRandomWords] ^ (y >> 1) ^ ((y & 1u) != 0 ? Twist : 0u);
    }
    RANDOM.state.index = 0;
}

static uint32_t NextOutput()
{
    if (RANDOM.state.index >= KitRandomWords) {
        Regenerate();
    }
    uint32_t y = RANDOM.state.words[RANDOM.state.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// Scales the next 32-bit output to 0..n without division bias beyond what the
// scaling itself has: floor(r * (n + 1) / 2^32). A negative n gives 0 and
// leaves the sequence where it is.
int RandomUpTo(int n)
{
    if (n < 0) {
        return 0;
    }
    uint64_t r = NextOutput();
    return int(r * (uint64_t(n) + 1) >> 32);
}

void GetRandomState(KitRandomState* state)
{
    if (state != nullptr) {
        *state = RANDOM.state;
    }
}

int SetRandomState(const KitRandomState* state)
{
    if (state == nullptr || state->index > KitRandomWords) {
        return -1;
    }
    RANDOM.state = *state;
    return 0;
}
