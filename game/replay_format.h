// What the game keeps of its runs, as bytes: a replay (a run from the
// title's Enter to its result screen, exact enough to be played again) and
// the best score. docs/replay.md gives both layouts byte by byte. Pure
// functions over memory, no file access, so that every build stores them
// the same way, wherever it stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint16_t ReplayFormatVersion = 1;
constexpr uint16_t BestScoreFormatVersion = 1;
constexpr uint32_t ReplayRandomWords = 624;  // MT19937's state
constexpr size_t ReplayGameVersionMax = 32;
// The title's Enter pass, the NewRun pass and at most 10801 Playing passes.
constexpr uint32_t ReplayMinFrames = 3;
constexpr uint32_t ReplayMaxFrames = 10803;
constexpr uint32_t ReplayMaxScrollOffset = 896;
constexpr uint32_t ReplayMaxScore = 0x7FFFFFFF;
// The most a valid replay can take: its fixed fields, the longest game
// version, and one run of at most three bytes per frame.
constexpr size_t ReplayHeaderBytes = 2521;  // up to the game version's text
constexpr size_t ReplayMaxBytes = ReplayHeaderBytes + ReplayGameVersionMax + 4 + 3 * ReplayMaxFrames + 4;
constexpr size_t BestScoreBytes = 20;

// How the run ended: the game state of its result screen.
enum class RunEnding : uint8_t {
    TimeUp = 4,
    LivesGone = 5,
};

struct Replay {
    char gameVersion[ReplayGameVersionMax + 1];  // printable ASCII, 1 to 32 characters, ended by '\0'
    RunEnding ending;
    uint32_t score;  // the total the result screen showed
    // The state the run started from, taken at the title's Enter: the keys
    // of the sample before it, the background's scroll offset and the
    // random generator's whole state.
    uint8_t previousKeys;
    uint16_t scrollOffset;
    uint32_t randomIndex;  // 0 to ReplayRandomWords
    uint32_t randomWords[ReplayRandomWords];
    // One key set per pass, from the title's Enter to the pass that ended
    // the run; bits as the game's Input constants.
    uint32_t frameCount;
    uint8_t keys[ReplayMaxFrames];
};

enum class KeptFileError : uint8_t {
    None,
    TooShort,       // shorter than the smallest file of its kind
    TooLong,        // longer than the largest
    NotOurs,        // another file's magic
    NewerFormat,    // a format version this game does not know
    Damaged,        // the checksum does not match
    BadField,       // a header field out of its range
    BadKeys,        // key runs that do not add up to the frames, or not in their one form
    TrailingBytes,  // bytes after the checksum's place
};
const char* KeptFileErrorText(KeptFileError error);

// The bytes of a replay; empty when the record holds a value out of range
// (the same checks DecodeReplay makes).
std::vector<uint8_t> EncodeReplay(const Replay& replay);
// Checks the whole file and only then fills *replay (left as it was on an error).
KeptFileError DecodeReplay(const uint8_t* data, size_t size, Replay* replay);

std::vector<uint8_t> EncodeBestScore(uint32_t score);  // empty above ReplayMaxScore
KeptFileError DecodeBestScore(const uint8_t* data, size_t size, uint32_t* score);

// CRC-32 as zlib and PNG compute it (polynomial 0xEDB88320, reflected).
uint32_t KeptFileChecksum(const uint8_t* data, size_t size);
