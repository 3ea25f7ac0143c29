// Sound: loading in the storage modes, play buffers, playing state, volume.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"
#include "tools/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// A 16-bit stereo 44.1 kHz PCM WAVE file holding one constant sample value:
// a level the volume tests can read back from the mixer's output.
void WriteWave(const fs::path& path, int frames, int16_t level)
{
    // Two samples per frame (left and right), all at one level, so the mixed output is a flat
    // value; 441 frames give 882 samples and 1764 data bytes.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2, level);
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // WAVE fields are little-endian, so the low byte goes first: 16 becomes 0x10, 0, 0, 0.
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    auto u16 = [](std::string& out, uint16_t v) {
        out.push_back(static_cast<char>(v));
        out.push_back(static_cast<char>(v >> 8));
    };
    std::string bytes = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data chunk's header (8) make the 36, then the samples.
    u32(bytes, 36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(bytes, 16);
    u16(bytes, 1);  // PCM
    u16(bytes, 2);  // channels
    u32(bytes, 44100);
    // 44100 frames × 2 channels × 2 bytes = 176400 bytes a second; the block align of 4 is one
    // stereo frame.
    u32(bytes, 44100 * 4);  // bytes per second
    u16(bytes, 4);          // block align
    u16(bytes, 16);         // bits per sample
    bytes += "data";
    u32(bytes, dataBytes);
    bytes.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT_NE in a void helper returns only from the helper, so the calling test goes on with no
    // file written.
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Waits for the mixer's thread, giving up after a generous deadline.
bool WaitFor(const std::function<bool()>& condition)
{
    // Polls every 5 ms; on the deadline it returns false, so the caller's EXPECT_TRUE reports the
    // failure instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int PlayingChannelCount()
{
    // With -1, SDL_mixer counts every mixer channel that is playing; music is not counted.
    return Mix_Playing(-1);
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // KitSoundStart must succeed before any LoadSound; TearDown's KitSoundEnd pairs with it.
        SetLogOutput(0);
        KitSetHeadless(1);
        KitSetAudioEnabled(1);
        ASSERT_EQ(KitSoundStart(), 0);
        // The process id keeps the directories of test processes that run at once apart.
        directory = fs::temp_directory_path() / ("kit_sound_" + std::to_string(getpid()));
        fs::create_directories(directory);
        shortWave = (directory / "short.wav").string();
        longWave = (directory / "long.wav").string();
        // 441 frames at 44.1 kHz last 10 ms, so a once-play ends well within WaitFor; the 4 s wave
        // keeps playing through each test's checks, at a different level.
        WriteWave(shortWave, 441, 8000);        // 10 ms
        WriteWave(longWave, 44100 * 4, 16000);  // 4 s
    }
    void TearDown() override
    {
        KitSoundEnd();
        // KitSoundEnd runs first, so the wave files are removed only after the sound system has
        // ended.
        fs::remove_all(directory);
    }
    fs::path directory;
    std::string shortWave;
    std::string longWave;
};

// Each case is volume to hundredths of a decibel. Worked: 128 gives 1000 × log10(128/255) =
// -299.3, cut toward zero to -299; 249 gives -10.34, so -10; 1 gives -2406.5, so -2406. Any volume
// of 255 or more is 0, and any volume of 0 or less is -10000.
TEST(SoundVolume, HundredthsOfDecibels)
{
    struct Case {
        int volume;
        int hundredths;
    } cases[] = {
        {255, 0}, {256, 0}, {100000, 0},  // full volume and above
        {249, -10},
        {128, -299},
        {1, -2406},  // the worked values
        {254, -1},
        {200, -105},
        {64, -600},
        {0, -10000},
        {-1, -10000},
        {-300, -10000},  // silence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoundVolumeToHundredthsDb(c.volume), c.hundredths) << "volume " << c.volume;
    }
    // Every audible volume: the attenuation rounded toward zero, never louder.
    for (int volume = 1; volume <= 255; ++volume) {
        // The reference is worked in long double, so its own rounding cannot push it across an
        // integer.
        long double exact = 1000.0L * std::log10(static_cast<long double>(volume) / 255.0L);
        int got = SoundVolumeToHundredthsDb(volume);
        EXPECT_LE(got, 0);
        // Together these two bounds say got = ceil(exact): never below the exact attenuation, and
        // less than one hundredth above it.
        EXPECT_GE(static_cast<long double>(got), exact) << volume;
        EXPECT_LT(static_cast<long double>(got) - 1.0L, exact) << volume;
    }
}

TEST(SoundDevice, WithoutDeviceNothingLoads)
{
    SetLogOutput(0);
    KitSetHeadless(1);
    KitSetAudioEnabled(0);
    // With audio disabled the start fails with -1 and loads are refused, but the storage mode is
    // still accepted.
    EXPECT_EQ(KitSoundStart(), -1);
    fs::path wave = fs::temp_directory_path() / ("kit_nodevice_" + std::to_string(getpid()) + ".wav");
    // The file exists, so the -1 from LoadSound comes from the missing device and not from a
    // missing file.
    WriteWave(wave, 441, 1000);
    EXPECT_EQ(LoadSound(wave.c_str(), 3, -1), -1);
    EXPECT_EQ(SetSoundStorageMode(2), 0);  // a setting, kept without a device
    EXPECT_EQ(LoadSound(wave.c_str(), 3, -1), -1);
    KitSoundEnd();
    // Restored for the tests that follow in the same process.
    KitSetAudioEnabled(1);
    fs::remove(wave);
}

// No sound card (here: a driver that does not exist) makes a silent game, not
// a refused one: sounds load and play to nobody, and one line says why.
TEST(SoundDevice, WithoutDeviceTheGamePlaysSilently)
{
    SetLogOutput(0);
    KitSetHeadless(0);
    KitSetAudioEnabled(1);
    // Set before KitSoundStart, so SDL's audio start sees a driver it cannot open; the kit then
    // falls back to the dummy driver and prints exactly one line.
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    testing::internal::CaptureStderr();
    int started = KitSoundStart();
    std::string said = testing::internal::GetCapturedStderr();
    // Undone before the assertions, because a failing ASSERT would return and leave the variable
    // and headless setting in place for later tests.
    unsetenv("SDL_AUDIODRIVER");
    KitSetHeadless(1);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("No sound device"), std::string::npos) << said;
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");

    fs::path wave = fs::temp_directory_path() / ("kit_silent_" + std::to_string(getpid()) + ".wav");
    // 44100 frames is one second, so the sound is still playing when it is checked.
    WriteWave(wave, 44100, 1000);
    SoundHandle sound = LoadSound(wave.c_str(), 3, -1);
    EXPECT_GT(sound, 0);
    EXPECT_EQ(PlaySound(sound, PlayTypeOnce, 1), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    KitSoundEnd();
    fs::remove(wave);
}

TEST_F(SoundTest, FailedLoadsGiveMinusOne)
{
    // 4000 copies of one byte value form no known sound format; the empty file and the missing
    // file must fail too, in each of modes 0, 2 and 3.
    WriteBytes(directory / "noise.wav", std::string(4000, '\x5a'));
    WriteBytes(directory / "empty.wav", "");
    for (int mode : {0, 2, 3}) {
        ASSERT_EQ(SetSoundStorageMode(mode), 0);
        for (const char* name : {"missing.wav", "noise.wav", "empty.wav"}) {
            std::string path = (directory / name).string();
            EXPECT_EQ(LoadSound(path.c_str(), 3, -1), -1) << "mode " << mode << " " << name;
        }
    }
    EXPECT_EQ(LoadSound(nullptr, 3, -1), -1);
}

TEST_F(SoundTest, BadHandlesAreRefused)
{
    SoundHandle sound = LoadSound(shortWave.c_str(), 1, -1);
    ASSERT_GT(sound, 0);
    // sound + 1 is the next handle not yet issued; 0, negative values and large values are never
    // issued here.
    for (SoundHandle bad : {-1, 0, sound + 1, 5000, 123456789}) {
        EXPECT_EQ(PlaySound(bad, PlayTypeOnce, 1), -1) << bad;
        EXPECT_EQ(IsSoundPlaying(bad), -1) << bad;
        EXPECT_EQ(StopSound(bad), -1) << bad;
        EXPECT_EQ(SetSoundVolume(128, bad), -1) << bad;
    }
    // Only the once and loop play types are accepted; 0 and 2 are refused.
    EXPECT_EQ(PlaySound(sound, 0, 1), -1);  // only once and looped are play types
    EXPECT_EQ(PlaySound(sound, 2, 1), -1);
}

TEST_F(SoundTest, StorageModeOutsideRangeChangesNothing)
{
    ASSERT_EQ(SetSoundStorageMode(2), 0);
    // Values out of range return -1 and leave mode 2 in force.
    EXPECT_EQ(SetSoundStorageMode(4), -1);
    EXPECT_EQ(SetSoundStorageMode(-1), -1);
    // Still mode 2: the two sounds are streams and share the one play buffer.
    SoundHandle first = LoadSound(longWave.c_str(), 3, -1);
    SoundHandle second = LoadSound(longWave.c_str(), 3, -1);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(PlaySound(first, PlayTypeLoop, 1), 0);
    ASSERT_EQ(PlaySound(second, PlayTypeLoop, 1), 0);
    // The second start takes the single stream buffer from the first. No channel plays, because
    // streams are played outside the mixer's channels.
    EXPECT_EQ(IsSoundPlaying(first), 0);
    EXPECT_EQ(IsSoundPlaying(second), 1);
    EXPECT_EQ(PlayingChannelCount(), 0);
}

TEST_F(SoundTest, ModeOneIsHeldAsModeZero)
{
    // Mode 1 behaves as mode 0: two loop starts take two channels of the two buffers, and no music
    // plays.
    ASSERT_EQ(SetSoundStorageMode(1), 0);
    SoundHandle sound = LoadSound(longWave.c_str(), 2, -1);
    ASSERT_GT(sound, 0);
    PlaySound(sound, PlayTypeLoop, 1);
    PlaySound(sound, PlayTypeLoop, 1);
    EXPECT_EQ(PlayingChannelCount(), 2);
    EXPECT_EQ(Mix_PlayingMusic(), 0);
}

// Records which mixer channels stop, in order.
std::vector<int> finishedChannels;
void RecordFinished(int channel)
{
    // The test reads this right after PlaySound returns, so a channel halted during that call must
    // be reported during it.
    finishedChannels.push_back(channel);
}

TEST_F(SoundTest, StartsTakeBuffersInTurnAndCutOffTheOldest)
{
    SoundHandle sound = LoadSound(longWave.c_str(), 3, -1);
    SoundHandle other = LoadSound(longWave.c_str(), 2, -1);
    ASSERT_GT(sound, 0);
    ASSERT_GT(other, 0);
    ASSERT_EQ(PlaySound(other, PlayTypeLoop, 1), 0);

    std::vector<int> channelOfStart;
    for (int start = 0; start < 3; ++start) {
        // A snapshot of every channel's state; the channel that a start took is the one that
        // changes from stopped to playing.
        std::vector<bool> before(static_cast<size_t>(Mix_AllocateChannels(-1)));
        for (size_t c = 0; c < before.size(); ++c) {
            before[c] = Mix_Playing(static_cast<int>(c));
        }
        ASSERT_EQ(PlaySound(sound, PlayTypeLoop, 1), 0);
        for (size_t c = 0; c < before.size(); ++c) {
            if (!before[c] && Mix_Playing(static_cast<int>(c))) {
                channelOfStart.push_back(static_cast<int>(c));
            }
        }
    }
    // Three starts use three distinct channels; together with the other sound's channel, four
    // play.
    ASSERT_EQ(channelOfStart.size(), 3u);  // three buffers, each a channel of its own
    EXPECT_EQ(PlayingChannelCount(), 4);   // and the other sound's buffer still plays

    finishedChannels.clear();
    // The callback is set only around the fourth start and cleared after it, so later halts are
    // not recorded.
    Mix_ChannelFinished(RecordFinished);
    ASSERT_EQ(PlaySound(sound, PlayTypeLoop, 1), 0);  // a fourth start
    Mix_ChannelFinished(nullptr);
    // All three buffers are busy, so the fourth start halts the oldest one (the first start's
    // channel) and plays again on it.
    EXPECT_EQ(finishedChannels, std::vector<int> {channelOfStart[0]});
    EXPECT_EQ(Mix_Playing(channelOfStart[0]), 1);
    EXPECT_EQ(PlayingChannelCount(), 4);
    EXPECT_EQ(IsSoundPlaying(other), 1);

    // Without the restart flag a buffer still playing is left as it is.
    finishedChannels.clear();
    Mix_ChannelFinished(RecordFinished);
    // With the restart flag 0 and every buffer busy, nothing is halted and the call still returns
    // 0.
    EXPECT_EQ(PlaySound(sound, PlayTypeLoop, 0), 0);
    Mix_ChannelFinished(nullptr);
    EXPECT_TRUE(finishedChannels.empty());

    EXPECT_EQ(StopSound(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    EXPECT_EQ(IsSoundPlaying(other), 1);
    // StopSound halts all three of this sound's buffers; only the other sound's channel remains.
    EXPECT_EQ(PlayingChannelCount(), 1);
}

TEST_F(SoundTest, BufferCountIsKeptBetweenOneAndTen)
{
    struct Case {
        int asked;
        int buffers;
    } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {10, 10}, {25, 10}};
    for (const Case& c : cases) {
        SoundHandle sound = LoadSound(longWave.c_str(), c.asked, -1);
        ASSERT_GT(sound, 0);
        for (int start = 0; start < 12; ++start) {
            PlaySound(sound, PlayTypeLoop, 1);
        }
        EXPECT_EQ(PlayingChannelCount(), c.buffers) << "asked " << c.asked;
        // Stopped before the next case, so each count sees only this case's channels.
        StopSound(sound);
    }
}

TEST_F(SoundTest, PlayingStateOfStoppedAndFinishedSounds)
{
    for (int mode : {0, 2, 3}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(SetSoundStorageMode(mode), 0);
        SoundHandle once = LoadSound(shortWave.c_str(), 3, -1);
        SoundHandle looped = LoadSound(longWave.c_str(), 3, -1);
        ASSERT_GT(once, 0);
        ASSERT_GT(looped, 0);
        EXPECT_EQ(IsSoundPlaying(once), 0);
        // Stopping a sound that is not playing still returns 0.
        EXPECT_EQ(StopSound(once), 0);  // stopping a silent sound does nothing

        ASSERT_EQ(PlaySound(looped, PlayTypeLoop, 1), 0);
        EXPECT_EQ(IsSoundPlaying(looped), 1);
        EXPECT_EQ(StopSound(looped), 0);
        EXPECT_EQ(IsSoundPlaying(looped), 0);

        ASSERT_EQ(PlaySound(once, PlayTypeOnce, 1), 0);
        // The 10 ms once-play must end on its own before the five-second deadline.
        EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(once) == 0; }));
    }
}

TEST_F(SoundTest, StreamedSoundsShareOnePlayBuffer)
{
    ASSERT_EQ(SetSoundStorageMode(2), 0);
    SoundHandle music = LoadSound(longWave.c_str(), 3, -1);
    ASSERT_EQ(SetSoundStorageMode(3), 0);
    SoundHandle fromFile = LoadSound(longWave.c_str(), 3, music);
    ASSERT_GT(music, 0);
    ASSERT_GT(fromFile, 0);

    ASSERT_EQ(PlaySound(music, PlayTypeLoop, 1), 0);
    // Restart flag 0 on a playing stream leaves it playing.
    EXPECT_EQ(PlaySound(music, PlayTypeLoop, 0), 0);  // goes on playing
    EXPECT_EQ(IsSoundPlaying(music), 1);
    ASSERT_EQ(PlaySound(fromFile, PlayTypeLoop, 1), 0);
    // fromFile takes the shared stream buffer, so music reports not playing.
    EXPECT_EQ(IsSoundPlaying(music), 0);
    EXPECT_EQ(IsSoundPlaying(fromFile), 1);
    EXPECT_EQ(StopSound(music), 0);  // not the one playing: nothing happens
    EXPECT_EQ(IsSoundPlaying(fromFile), 1);
    EXPECT_EQ(StopSound(fromFile), 0);
    EXPECT_EQ(Mix_PlayingMusic(), 0);
}

// A sound streamed from a file inside an archive is read on the mixer's thread
// from the same archive file that the game's thread goes on reading other
// entries from; neither side holds a lock of its own.
TEST_F(SoundTest, ArchivedStreamAndLoadsTakeTurns)
{
    fs::path pack = directory / "pack";
    fs::create_directories(pack);
    fs::copy_file(shortWave, pack / "loop.wav");
    // Byte i is i × 7 + i / 256, truncated; nearby offsets hold different bytes, so a read from a
    // shifted position shows up as a mismatch.
    std::string other(65536, '\0');
    for (size_t i = 0; i < other.size(); ++i) {
        other[i] = static_cast<char>(i * 7 + i / 256);
    }
    {
        FILE* file = std::fopen((pack / "other.bin").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(other.data(), 1, other.size(), file);
        std::fclose(file);
    }
    ArchiveWriteOptions options;
    options.keyString = "kitaudiotest";
    options.compress = false;  // stored entries are read from the archive file at every read
    std::string error;
    ASSERT_EQ(PackArchiveDirectory(pack.c_str(), (directory / "data.dat").c_str(), options, &error), 0) << error;
    std::string startDirectory = fs::current_path().string();
    // Paths such as data/loop.wav are now looked up relative to this directory, where data.dat
    // lies, through the archive layer registered with extension "dat" and the same key.
    ASSERT_NE(SetCurrentDirectoryA(directory.c_str()), 0);
    ArchiveLayerRegister();
    SetArchiveExtension("dat");
    SetArchiveKeyString("kitaudiotest");

    ASSERT_EQ(SetSoundStorageMode(3), 0);
    SoundHandle streamed = LoadSound("data/loop.wav", 1, -1);
    ASSERT_GT(streamed, 0);
    ASSERT_EQ(PlaySound(streamed, PlayTypeLoop, 1), 0);
    std::string got(other.size(), '\0');
    // Sixty passes of 64-byte reads run while the mixer's thread keeps reading the looping 10 ms
    // entry from the same archive file; any read that lands at the other side's position fails the
    // comparison.
    for (int pass = 0; pass < 60; ++pass) {
        KitStream file;
        ASSERT_EQ(KitStreamOpen("data/other.bin", &file), 0);
        for (size_t at = 0; at < got.size(); at += 64) {
            ASSERT_EQ(KitStreamRead(&got[at], 64, 1, &file), 1);
        }
        KitStreamClose(&file);
        ASSERT_TRUE(got == other) << "bytes of another read in pass " << pass;
    }
    EXPECT_EQ(IsSoundPlaying(streamed), 1);

    // The sound system ends before the archives are released, so the stream stops reading first.
    // The archive settings and working directory are reset for the tests that follow; TearDown
    // then calls KitSoundEnd a second time.
    KitSoundEnd();
    ReleaseUnusedArchives();
    SetArchiveExtension(nullptr);
    SetArchiveKeyString(nullptr);
    KitRegisterFileLayer(nullptr);
    fs::current_path(startDirectory);
}

TEST_F(SoundTest, Mp3LoadsDecodedAndStreamed)
{
    std::string mp3 = std::string(TEST_DATA_DIR) + "/tone.mp3";
    for (int mode : {0, 2, 3}) {
        ASSERT_EQ(SetSoundStorageMode(mode), 0);
        SoundHandle sound = LoadSound(mp3.c_str(), 3, -1);
        ASSERT_GT(sound, 0) << "mode " << mode;
        EXPECT_EQ(PlaySound(sound, PlayTypeLoop, 1), 0);
        EXPECT_EQ(IsSoundPlaying(sound), 1);
        StopSound(sound);
    }
}

// The mixer's output, as the device receives it.
std::atomic<int> outputLevel {-1};
// Runs on the mixer's thread for each output block; the atomic lets the test thread read the
// level.
void CaptureLevel(void*, Uint8* stream, int length)
{
    const int16_t* samples = reinterpret_cast<const int16_t*>(stream);
    int16_t first = samples[0];
    // length is in bytes, and each sample is two bytes.
    for (int i = 1; i < length / 2; ++i) {
        if (samples[i] != first) {
            return;  // a block where the level changes
        }
    }
    outputLevel = first;
}

TEST_F(SoundTest, VolumeScalesTheDecodedSoundByTheDecibelRule)
{
    SoundHandle sound = LoadSound(longWave.c_str(), 1, -1);
    ASSERT_GT(sound, 0);
    Mix_SetPostMix(CaptureLevel, nullptr);
    auto levelFor = [](int volume) {
        // Hundredths of a dB divided by 2000 is dB / 20, the amplitude exponent. For 128:
        // 10^(-299/2000) ≈ 0.7088, and 16000 × 0.7088 ≈ 11340.
        return static_cast<int>(std::lrint(16000 * std::pow(10.0, SoundVolumeToHundredthsDb(volume) / 2000.0)));
    };
    // Set before the start: applied by the start. Then changed while it plays.
    ASSERT_EQ(SetSoundVolume(128, sound), 0);
    ASSERT_EQ(PlaySound(sound, PlayTypeLoop, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return outputLevel == levelFor(128); })) << outputLevel;
    for (int volume : {249, 1, 300, 0}) {
        ASSERT_EQ(SetSoundVolume(volume, sound), 0);
        // A volume of 0 is silence, so the expected level is 0; 300 is above full volume, so
        // levelFor gives the full 16000.
        int expected = volume <= 0 ? 0 : levelFor(volume);
        EXPECT_TRUE(WaitFor([&] { return outputLevel == expected; })) << volume << " " << outputLevel;
    }
    // The volume stays with the handle for the next start.
    ASSERT_EQ(SetSoundVolume(64, sound), 0);
    // The volume of 64 is set while the sound plays and must still apply after the stop and the
    // restart.
    StopSound(sound);
    ASSERT_EQ(PlaySound(sound, PlayTypeLoop, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return outputLevel == levelFor(64); })) << outputLevel;
    // Removed so the capture callback does not outlive this test.
    Mix_SetPostMix(nullptr, nullptr);
}

TEST_F(SoundTest, VolumeOfAStreamGoesToTheMusicLevel)
{
    ASSERT_EQ(SetSoundStorageMode(2), 0);
    SoundHandle music = LoadSound(longWave.c_str(), 3, -1);
    ASSERT_GT(music, 0);
    ASSERT_EQ(SetSoundVolume(128, music), 0);
    ASSERT_EQ(PlaySound(music, PlayTypeLoop, 1), 0);
    // 128 × 10^(-299/2000) = 128 × 0.7088 ≈ 90.7, so 91.
    EXPECT_EQ(Mix_VolumeMusic(-1), 91);  // 128 * 10^(-2.99 / 20), to the nearest step
    struct Case {
        int volume;
        int level;
    } cases[] = {{255, 128}, {249, 127}, {1, 8}, {0, 0}, {-7, 0}, {500, 128}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetSoundVolume(c.volume, music), 0);
        EXPECT_EQ(Mix_VolumeMusic(-1), c.level) << c.volume;
    }
}

}  // namespace
