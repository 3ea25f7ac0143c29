// Sound over SDL_mixer.
//
// A sound held in storage mode 0 is decoded whole into a Mix_Chunk and owns a
// run of dedicated mixer channels, its play buffers, taken in turn by its
// starts. Sounds held in modes 2 and 3 are Mix_Music streams, decoded while
// they play: mode 2 from the file's bytes held in memory, mode 3 from the file
// itself, read through the stream function table. SDL_mixer has a single
// music stream, so all streamed sounds share one play buffer: starting one
// stops whichever other streamed sound was playing.
//
// Volume: chunk channels run at the mixer's full volume and a per-channel
// effect scales the samples by a float gain, so the decibel rule is applied
// exactly. The music stream's only volume control is Mix_VolumeMusic, whose
// 129 steps carry the same gain rounded to the nearest step.
//
// Threads: SDL_mixer mixes and decodes on its own thread and its calls lock
// the device themselves; the channel gains are atomics; the stream sets that
// mode 3 sounds are read through guard their own files.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>

#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"

constexpr int MaxSounds = 1024;
constexpr int MaxMixChannels = 1024;
constexpr int MaxPlayBuffers = 10;
// Sounds are held in memory while they play: more than 25 minutes of
// CD-quality audio is no sound of a game but a file that would take the
// memory it claims.
constexpr size_t MaxSoundFileBytes = size_t(256) << 20;
constexpr int FullVolume = 255;
constexpr int SilenceHundredthsDb = -10000;

// How a sound is held, as SetSoundStorageMode chose: its mode 0 or 1 is
// decoded whole, 2 streamed from memory, 3 streamed from the file.
enum class SoundStorage : uint8_t {
    DecodedWhole,        // a chunk, played on mixer channels
    StreamedFromMemory,  // the file's bytes, decoded while they play on the music stream
    StreamedFromFile,    // the file, read and decoded while it plays on the music stream
};

// How PlaySound starts a sound (its play type: PlayTypeOnce, PlayTypeLoop).
enum class PlayKind : uint8_t {
    Once,
    Loop,
};

struct KitSound {
    bool used;
    SoundStorage storage;
    int volume;        // 0..255
    Mix_Chunk* chunk;  // decoded whole
    int firstChannel;  // decoded whole: its play buffers are mixer channels
    int bufferCount;
    int nextBuffer;
    Mix_Music* music;  // streamed
    uint8_t* bytes;    // streamed from memory: the file's bytes, read by the decoder while it plays
    bool looping;      // its latest start loops
    int starts;        // since it was loaded, for KitReadSoundState
};

static struct {
    int audioEnabled = 1;  // 0: InitKit opens no sound device
    bool started = false;
    KitSound sounds[MaxSounds];                         // handle = slot + 1
    SoundStorage storage = SoundStorage::DecodedWhole;  // for the sounds loaded next
    int channelsInUse = 0;
    int musicOwner = 0;  // handle of the streamed sound last started on the music stream
    // Read by the mixer's thread in GainEffect, written by the game's thread.
    std::atomic<float> channelGain[MaxMixChannels];
} SOUND;

static KitSound* SoundOf(SoundHandle sound)
{
    if (sound < 1 || sound > MaxSounds || !SOUND.sounds[sound - 1].used) {
        return nullptr;
    }
    return &SOUND.sounds[sound - 1];
}

static int NoSound(SoundHandle sound)
{
    return KitFail("no sound has the handle %d", sound);
}

// ---- Volume ----

int SoundVolumeToHundredthsDb(int volume)
{
    if (volume <= 0) {
        return SilenceHundredthsDb;
    }
    volume = std::min(volume, FullVolume);
    double decibels = 10.0 * std::log10(static_cast<double>(volume) / FullVolume);
    return static_cast<int>(std::trunc(decibels * 100.0));
}

static float GainOfVolume(int volume)
{
    if (volume <= 0) {
        return 0.0f;
    }
    return static_cast<float>(std::pow(10.0, SoundVolumeToHundredthsDb(volume) / 2000.0));
}

static int MusicLevelOfVolume(int volume)
{
    if (volume <= 0) {
        return 0;
    }
    long level = std::lround(GainOfVolume(volume) * MIX_MAX_VOLUME);
    return static_cast<int>(std::clamp(level, 1L, static_cast<long>(MIX_MAX_VOLUME)));
}

// Runs on the mixer's thread for every block of a chunk channel; the device
// format is signed 16-bit (fixed when the device is opened, KitOpenMixer).
static void GainEffect(int, void* stream, int length, void* data)
{
    float gain = static_cast<std::atomic<float>*>(data)->load(std::memory_order_relaxed);
    if (gain >= 1.0f) {
        return;
    }
    int16_t* samples = static_cast<int16_t*>(stream);
    for (int i = 0; i < length / 2; ++i) {
        samples[i] = static_cast<int16_t>(std::lrintf(samples[i] * gain));
    }
}

void KitSetAudioEnabled(int on)
{
    SOUND.audioEnabled = on != 0;
}

int KitSoundStart()
{
    if (!SOUND.audioEnabled) {
        return KitFail("sound is switched off");
    }
    if (SOUND.started) {
        return 0;
    }
    const unsigned failures = KitFailureCount();
    if (KitPlatform().openAudio() != 0) {
        return KitFailUnlessExplained(failures, "the %s backend opened no sound device", KitPlatform().name);
    }
    Mix_AllocateChannels(0);
    SOUND.channelsInUse = 0;
    SOUND.musicOwner = 0;
    SOUND.started = true;
    return 0;
}

void KitSoundEnd()
{
    SOUND.storage = SoundStorage::DecodedWhole;
    if (!SOUND.started) {
        return;
    }
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    for (KitSound& sound : SOUND.sounds) {
        if (sound.chunk != nullptr) {
            Mix_FreeChunk(sound.chunk);
        }
        if (sound.music != nullptr) {
            Mix_FreeMusic(sound.music);
        }
        KitFree(sound.bytes);
        sound = KitSound {};
    }
    KitPlatform().closeAudio();
    SOUND.channelsInUse = 0;
    SOUND.musicOwner = 0;
    SOUND.started = false;
}

// ---- Streaming from the file through the stream function table ----

static KitStream* TableStreamOf(SDL_RWops* rw)
{
    return static_cast<KitStream*>(rw->hidden.unknown.data1);
}

static Sint64 TableStreamSeek(SDL_RWops* rw, Sint64 offset, int whence)
{
    const KitStream* stream = TableStreamOf(rw);
    // RW_SEEK_SET, RW_SEEK_CUR and RW_SEEK_END are the table's origins 0, 1 and 2.
    if (KitStreamSeek(stream, offset, whence) != 0) {
        return -1;
    }
    return KitStreamTell(stream);
}

static Sint64 TableStreamSize(SDL_RWops* rw)
{
    return KitStreamSize(TableStreamOf(rw));
}

static size_t TableStreamRead(SDL_RWops* rw, void* buffer, size_t size, size_t count)
{
    int64_t read = KitStreamRead(buffer, size, count, TableStreamOf(rw));
    return read > 0 ? static_cast<size_t>(read) : 0;
}

static size_t TableStreamWrite(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("sound streams are read-only");
    return 0;
}

static int TableStreamClose(SDL_RWops* rw)
{
    KitStream* stream = TableStreamOf(rw);
    KitStreamClose(stream);
    delete stream;
    SDL_FreeRW(rw);
    return 0;
}

static SDL_RWops* OpenTableStream(const char* path)
{
    KitStream* stream = new KitStream;
    bool opened = KitStreamOpen(path, stream) == 0;
    SDL_RWops* rw = opened ? SDL_AllocRW() : nullptr;
    if (rw == nullptr) {
        if (opened) {
            KitStreamClose(stream);
        }
        delete stream;
        return nullptr;
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = TableStreamSize;
    rw->seek = TableStreamSeek;
    rw->read = TableStreamRead;
    rw->write = TableStreamWrite;
    rw->close = TableStreamClose;
    rw->hidden.unknown.data1 = stream;
    return rw;
}

// ---- Sound operations ----

int SetSoundStorageMode(int mode)
{
    switch (mode) {
    case 0:
    case 1:
        SOUND.storage = SoundStorage::DecodedWhole;
        return 0;
    case 2:
        SOUND.storage = SoundStorage::StreamedFromMemory;
        return 0;
    case 3:
        SOUND.storage = SoundStorage::StreamedFromFile;
        return 0;
    default:
        return KitFail("no sound storage mode %d (0 to 3)", mode);
    }
}

// The reason SDL_mixer gave for a sound it could not take.
static int CannotDecode(const char* path)
{
    return KitFail("cannot decode sound %s: %s", path, Mix_GetError());
}

static int LoadDecodedWhole(KitSound* sound, const char* path, int bufferCount)
{
    int count = std::clamp(bufferCount, 1, MaxPlayBuffers);
    if (SOUND.channelsInUse + count > MaxMixChannels) {
        return KitFail("no mixing channels left for %s (%d of %d in use)", path, SOUND.channelsInUse,
                       MaxMixChannels);
    }
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (KitLoadWholeFile(path, MaxSoundFileBytes, &bytes, &size) != 0) {
        return -1;  // with the loader's reason
    }
    if (size > INT_MAX) {
        KitFree(bytes);
        return KitFail("sound %s is too large", path);
    }
    sound->chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes, static_cast<int>(size)), 1);
    KitFree(bytes);
    if (sound->chunk == nullptr) {
        return CannotDecode(path);
    }
    sound->firstChannel = SOUND.channelsInUse;
    sound->bufferCount = count;
    SOUND.channelsInUse += count;
    Mix_AllocateChannels(SOUND.channelsInUse);
    for (int channel = sound->firstChannel; channel < SOUND.channelsInUse; ++channel) {
        SOUND.channelGain[channel] = 1.0f;
    }
    return 0;
}

static int LoadStreamedFromMemory(KitSound* sound, const char* path)
{
    size_t size = 0;
    if (KitLoadWholeFile(path, MaxSoundFileBytes, &sound->bytes, &size) != 0) {
        return -1;  // with the loader's reason
    }
    if (size <= INT_MAX) {
        sound->music = Mix_LoadMUS_RW(SDL_RWFromConstMem(sound->bytes, static_cast<int>(size)), 1);
    }
    if (sound->music != nullptr) {
        return 0;
    }
    KitFree(sound->bytes);
    sound->bytes = nullptr;
    return size <= INT_MAX ? CannotDecode(path) : KitFail("sound %s is too large", path);
}

static int LoadStreamedFromFile(KitSound* sound, const char* path)
{
    const unsigned failures = KitFailureCount();
    SDL_RWops* rw = OpenTableStream(path);
    if (rw == nullptr) {
        return KitFailUnlessExplained(failures, "cannot open sound %s: %s", path, SDL_GetError());
    }
    // The music owns the stream from here on and closes it, on failure too.
    sound->music = Mix_LoadMUS_RW(rw, 1);
    return sound->music != nullptr ? 0 : CannotDecode(path);
}

SoundHandle LoadSound(const char* path, int bufferCount, SoundHandle shareWith)
{
    // Every streamed sound already shares the one music stream, so naming a
    // sound to share with changes nothing.
    (void)shareWith;
    if (!SOUND.started) {
        return KitFail("cannot load a sound: no sound device was started");
    }
    if (path == nullptr) {
        return KitFail("no sound path given");
    }
    int slot = 0;
    while (slot < MaxSounds && SOUND.sounds[slot].used) {
        ++slot;
    }
    if (slot == MaxSounds) {
        return KitFail("no free sound handle for %s (%d loaded)", path, MaxSounds);
    }
    KitSound sound {};
    sound.storage = SOUND.storage;
    sound.volume = FullVolume;
    int loaded = -1;
    switch (sound.storage) {
    case SoundStorage::DecodedWhole:
        loaded = LoadDecodedWhole(&sound, path, bufferCount);
        break;
    case SoundStorage::StreamedFromMemory:
        loaded = LoadStreamedFromMemory(&sound, path);
        break;
    case SoundStorage::StreamedFromFile:
        loaded = LoadStreamedFromFile(&sound, path);
        break;
    }
    if (loaded != 0) {
        return -1;  // with the loader's reason
    }
    sound.used = true;
    SOUND.sounds[slot] = sound;
    return slot + 1;
}

static bool IsStreamPlaying(SoundHandle handle)
{
    return SOUND.musicOwner == handle && Mix_PlayingMusic() != 0;
}

int PlaySound(SoundHandle handle, int playType, int restart)
{
    KitSound* sound = SoundOf(handle);
    if (sound == nullptr) {
        return NoSound(handle);
    }
    PlayKind kind;
    if (playType == PlayTypeOnce) {
        kind = PlayKind::Once;
    } else if (playType == PlayTypeLoop) {
        kind = PlayKind::Loop;
    } else {
        return KitFail("no play type %d", playType);
    }
    const int loops = kind == PlayKind::Loop ? -1 : 0;  // SDL_mixer's: -1 for ever
    if (sound->storage == SoundStorage::DecodedWhole) {
        int channel = sound->firstChannel + sound->nextBuffer;
        // Without the restart flag a buffer that still plays is left alone.
        if (!restart && Mix_Playing(channel)) {
            return 0;
        }
        // Halting drops the channel's effects; the gain goes on again before the start.
        Mix_HaltChannel(channel);
        SOUND.channelGain[channel] = GainOfVolume(sound->volume);
        Mix_RegisterEffect(channel, GainEffect, nullptr, &SOUND.channelGain[channel]);
        if (Mix_PlayChannel(channel, sound->chunk, loops) < 0) {
            return KitFail("cannot play sound %d: %s", handle, Mix_GetError());
        }
        sound->nextBuffer = (sound->nextBuffer + 1) % sound->bufferCount;
    } else {
        if (!restart && IsStreamPlaying(handle)) {
            return 0;
        }
        Mix_VolumeMusic(MusicLevelOfVolume(sound->volume));
        if (Mix_PlayMusic(sound->music, loops) != 0) {
            return KitFail("cannot play sound %d: %s", handle, Mix_GetError());
        }
        SOUND.musicOwner = handle;
    }
    sound->looping = kind == PlayKind::Loop;
    ++sound->starts;
    return 0;
}

int IsSoundPlaying(SoundHandle handle)
{
    KitSound* sound = SoundOf(handle);
    if (sound == nullptr) {
        return NoSound(handle);
    }
    if (sound->storage != SoundStorage::DecodedWhole) {
        return IsStreamPlaying(handle) ? 1 : 0;
    }
    for (int i = 0; i < sound->bufferCount; ++i) {
        if (Mix_Playing(sound->firstChannel + i)) {
            return 1;
        }
    }
    return 0;
}

int StopSound(SoundHandle handle)
{
    KitSound* sound = SoundOf(handle);
    if (sound == nullptr) {
        return NoSound(handle);
    }
    if (sound->storage == SoundStorage::DecodedWhole) {
        for (int i = 0; i < sound->bufferCount; ++i) {
            Mix_HaltChannel(sound->firstChannel + i);
        }
    } else if (SOUND.musicOwner == handle) {
        Mix_HaltMusic();
        SOUND.musicOwner = 0;
    }
    return 0;
}

int SetSoundVolume(int volume, SoundHandle handle)
{
    KitSound* sound = SoundOf(handle);
    if (sound == nullptr) {
        return NoSound(handle);
    }
    sound->volume = std::clamp(volume, 0, FullVolume);
    if (sound->storage == SoundStorage::DecodedWhole) {
        float gain = GainOfVolume(sound->volume);
        for (int i = 0; i < sound->bufferCount; ++i) {
            SOUND.channelGain[sound->firstChannel + i] = gain;
        }
    } else if (SOUND.musicOwner == handle) {
        Mix_VolumeMusic(MusicLevelOfVolume(sound->volume));
    }
    return 0;
}

int KitReadSoundState(SoundHandle handle, KitSoundState* state)
{
    const KitSound* sound = SoundOf(handle);
    if (sound == nullptr) {
        return NoSound(handle);
    }
    if (state == nullptr) {
        return KitFail("no room for the sound's state");
    }
    *state = {IsSoundPlaying(handle), sound->looping ? 1 : 0, sound->volume, sound->starts};
    return 0;
}
