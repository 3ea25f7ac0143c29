// Sound cues: the music's fade on the result screens, and the cues' calls.
#include <gtest/gtest.h>

#include "game_test_support.h"
#include "kit_calls.h"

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
    StartRecordingKitCalls();
    for (int frame = 1; frame <= 501; ++frame) {
        EXPECT_TRUE(SampleAndStep(0));
    }
    std::vector<std::string> expected;
    for (int frame = 1; frame <= 500; ++frame) {
        expected.push_back("SetSoundVolume " + std::to_string((500 - frame) / 2) + " " +
                           std::to_string(MusicSound));
    }
    EXPECT_EQ(RecordedKitCalls("SetSoundVolume"), expected);
    EXPECT_EQ(RecordedKitCalls("StopSound"),
              std::vector<std::string> {"StopSound " + std::to_string(MusicSound)});  // frame 501

    // Back to the title, and a new run: full volume, restarted from the beginning.
    StartRecordingKitCalls();
    EXPECT_TRUE(SampleAndStep(InputEnter));
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_TRUE(SampleAndStep(InputEnter));
    ASSERT_EQ(gameState, GameState::NewRun);
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(RecordedKitCalls("SetSoundVolume"),
              std::vector<std::string> {"SetSoundVolume 255 " + std::to_string(MusicSound)});
    EXPECT_EQ(musicFadeCounter, MusicFadeFrames);
    EXPECT_TRUE(SampleAndStep(0));
    EXPECT_EQ(RecordedKitCalls("PlaySound"),
              std::vector<std::string> {"PlaySound " + std::to_string(MusicSound) + " " +
                                        std::to_string(PlayTypeLoop) + " 1"});
    StopRecordingKitCalls();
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
    StartRecordingKitCalls();
    PlayExplosion();
    // Once, from the beginning.
    EXPECT_EQ(StopRecordingKitCalls(),
              std::vector<std::string> {"PlaySound " + std::to_string(ExplosionSound) + " " +
                                        std::to_string(PlayTypeOnce) + " 1"});
    EXPECT_EQ(IsSoundPlaying(ExplosionSound), 1);
    StopSound(ExplosionSound);
}

}  // namespace
