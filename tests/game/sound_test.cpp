// Sound cues: the music's fade on the result screens, and the cues' calls.
#include <gtest/gtest.h>

#include "game_test_support.h"

namespace {

TEST(MusicFadeStep, CountsDownThenStopsTheMusic)
{
    StopSound(MusicSound);
    musicFadeCounter = MusicFadeFrames;
    // The counter after the given frame of a result screen, and whether the music plays.
    const struct {
        int frame;
        int counter;
        bool playing;
    } checkpoints[] = {{1, 499, true}, {2, 498, true}, {3, 497, true}, {250, 250, true}, {499, 1, true}, {500, 0, true}, {501, 0, false}, {502, 0, false}};
    int frame = 0;
    for (const auto& checkpoint : checkpoints) {
        while (frame < checkpoint.frame) {
            MusicFadeStep();
            ++frame;
        }
        EXPECT_EQ(musicFadeCounter, checkpoint.counter) << "frame " << frame;
        EXPECT_EQ(IsSoundPlaying(MusicSound) == 1, checkpoint.playing) << "frame " << frame;
    }
    musicFadeCounter = MusicFadeFrames;
}

TEST(EnsureMusicPlaying, StartsOnlyWhenStopped)
{
    StopSound(MusicSound);
    EnsureMusicPlaying();
    EXPECT_EQ(IsSoundPlaying(MusicSound), 1);
    EnsureMusicPlaying();
    EXPECT_EQ(IsSoundPlaying(MusicSound), 1);
    StopSound(MusicSound);
    EXPECT_EQ(IsSoundPlaying(MusicSound), 0);
}

TEST(PlayExplosion, PlaysTheHitSound)
{
    StopSound(ExplosionSound);
    PlayExplosion();
    EXPECT_EQ(IsSoundPlaying(ExplosionSound), 1);
    StopSound(ExplosionSound);
}

}  // namespace
