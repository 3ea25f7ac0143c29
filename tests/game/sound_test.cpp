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

TEST(MusicFadeStep, VolumeIsHalfTheCounterAndFullAgainAtANewRun)
{
    StartNewRun();
    EXPECT_TRUE(SampleAndStep(0));  // the music starts
    gameState = GameState::TimeUp;
    for (int frame = 1; frame <= 501; ++frame) {
        EXPECT_TRUE(SampleAndStep(0));
        const KitSoundState music = SoundStateOf(MusicSound);
        if (frame <= 500) {
            EXPECT_EQ(music.volume, (500 - frame) / 2) << "frame " << frame;
            EXPECT_EQ(music.playing, 1) << "frame " << frame;
        } else {
            EXPECT_EQ(music.playing, 0) << "frame " << frame;
        }
    }

    // Back to the title, and a new run: full volume, restarted from the beginning.
    const int starts = SoundStateOf(MusicSound).starts;
    EXPECT_TRUE(SampleAndStep(InputEnter));
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_TRUE(SampleAndStep(InputEnter));
    ASSERT_EQ(gameState, GameState::NewRun);
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(SoundStateOf(MusicSound).volume, 255);
    EXPECT_EQ(SoundStateOf(MusicSound).starts, starts);
    EXPECT_EQ(musicFadeCounter, MusicFadeFrames);
    EXPECT_TRUE(SampleAndStep(0));
    const KitSoundState music = SoundStateOf(MusicSound);
    EXPECT_EQ(music.starts, starts + 1);
    EXPECT_EQ(music.looping, 1);
    EXPECT_EQ(music.playing, 1);
    StopSound(MusicSound);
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
    const int starts = SoundStateOf(ExplosionSound).starts;
    PlayExplosion();
    const KitSoundState explosion = SoundStateOf(ExplosionSound);
    EXPECT_EQ(explosion.starts, starts + 1);  // once
    EXPECT_EQ(explosion.looping, 0);
    EXPECT_EQ(explosion.playing, 1);
    // From the beginning every time: with all three of its play buffers still
    // playing, the fourth cue restarts the first.
    PlayExplosion();
    PlayExplosion();
    PlayExplosion();
    EXPECT_EQ(SoundStateOf(ExplosionSound).starts, starts + 4);
    StopSound(ExplosionSound);
}

}  // namespace
