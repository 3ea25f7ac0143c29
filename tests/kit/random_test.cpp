// RandomUpTo against known MT19937 outputs, and the generator's state taken
// and put back.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "kit/kit.h"

// std::mt19937(5489) begins 3499211612, 581869302, 3890346734, 3586334585,
// 545404204; each is scaled as floor(r * (n + 1) / 2^32).
TEST(RandomUpTo, ScalesKnownGeneratorOutputs)
{
    struct Case {
        int n;
        int expected;
    };
    const Case cases[] = {{36800, 29982}, {4000, 542}, {40, 37}, {20, 17}, {10, 1}};
    SeedRandom(5489);
    for (const Case& c : cases) {
        EXPECT_EQ(RandomUpTo(c.n), c.expected) << "n = " << c.n;
    }
}

TEST(RandomUpTo, ZeroAndOneUseTheFullOutput)
{
    SeedRandom(5489);
    EXPECT_EQ(RandomUpTo(0), 0);  // consumes 3499211612
    EXPECT_EQ(RandomUpTo(1), 0);  // 581869302 is below 2^31
    EXPECT_EQ(RandomUpTo(1), 1);  // 3890346734 is above
}

TEST(RandomUpTo, LargestRangeDoesNotOverflow)
{
    // The 10000th output of std::mt19937 with the default seed is 4123659995.
    SeedRandom(5489);
    for (int i = 0; i < 9999; ++i) {
        RandomUpTo(INT_MAX);
    }
    EXPECT_EQ(RandomUpTo(INT_MAX), 2061829997);
}

TEST(RandomUpTo, NegativeRangeGivesZeroWithoutAdvancing)
{
    SeedRandom(5489);
    EXPECT_EQ(RandomUpTo(-5), 0);
    EXPECT_EQ(RandomUpTo(36800), 29982);
}

TEST(RandomUpTo, StaysInRange)
{
    SeedRandom(12345);
    for (int i = 0; i < 10000; ++i) {
        int value = RandomUpTo(40);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 40);
    }
}

TEST(RandomState, PutBackItGoesOnAlike)
{
    // Taken in the middle of the words and put back after the generator
    // moved on past two regenerations: the same outputs, as std::mt19937's.
    std::mt19937 reference(20261213);
    SeedRandom(20261213);
    for (int i = 0; i < 100; ++i) {
        reference();
        RandomUpTo(INT_MAX);
    }
    KitRandomState state;
    GetRandomState(&state);
    EXPECT_EQ(state.index, 100u);
    std::vector<int> first;
    for (int i = 0; i < 1500; ++i) {
        first.push_back(RandomUpTo(INT_MAX));
        EXPECT_EQ(first.back(), int(uint64_t(reference()) * (uint64_t(INT_MAX) + 1) >> 32)) << i;
    }
    ASSERT_EQ(SetRandomState(&state), 0);
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(RandomUpTo(INT_MAX), first[i]) << i;
    }
}

TEST(RandomState, AnIndexPastTheWordsIsRefused)
{
    SeedRandom(5489);
    KitRandomState state;
    GetRandomState(&state);
    EXPECT_EQ(state.index, KitRandomWords);  // a fresh seed regenerates at the first draw
    KitRandomState bad = state;
    bad.index = KitRandomWords + 1;
    bad.words[0] = 1;
    EXPECT_EQ(SetRandomState(&bad), -1);
    EXPECT_EQ(SetRandomState(nullptr), -1);
    EXPECT_EQ(RandomUpTo(36800), 29982);  // still std::mt19937(5489)
}
