// Torvalen game: the frame loop, the game-flow state machine, the ship, the
// rocks, the play field with its head-up display, and the sound cues.
// Plain globals and free functions; everything runs on the frame loop's thread
// and reaches the platform only through the kit (kit/kit.h).
#pragma once

#include <cstdint>
#include <string>

#include "game/replay_format.h"
#include "kit/kit.h"

// ---- Keyboard: key sets sampled once per frame ----
constexpr uint8_t InputLeft = 0x01;
constexpr uint8_t InputUp = 0x02;
constexpr uint8_t InputRight = 0x04;
constexpr uint8_t InputDown = 0x08;
constexpr uint8_t InputSlow = 0x10;
constexpr uint8_t InputEnter = 0x20;
constexpr uint8_t InputSpace = 0x40;
constexpr uint8_t InputEscape = 0x80;
constexpr int InputKeyCount = 8;
extern const KeyCode InputKeyCodes[InputKeyCount];  // by bit, lowest bit first

extern uint8_t heldKeys;          // keys down at the latest sample
extern uint8_t pressedKeys;       // keys down at the latest sample and up at the one before
extern uint8_t previousHeldKeys;  // keys down at the sample before the latest

bool SampleInput();  // false once the window was closed
// Binds the game controllers' controls to the eight keys; before the kit starts.
void RegisterPadBindings();
// From the next sample on, these keys are down in place of the keyboard's
// and the pads', save Escape, which the player still has (a replay shown in
// the window).
void DriveKeys(uint8_t keys);

// ---- Program entry and frame loop (shared by torvalen and torvalen-sim) ----
constexpr int ExitNormal = 0;
constexpr int ExitKitFailed = 1;
constexpr int ExitReplayUnreadable = 2;  // the replay to show could not be read
extern const char* const WindowTitle;
extern const char* const FullScreenQuestion;
extern const char* const FullScreenQuestionCaption;

void ConfigureProgram();  // window settings and the full-screen question, before the kit starts
bool StartKit();          // InitKit and the back buffer; false: exit 1
bool RunFramePass();      // sample, clear, step, Escape test, present; false ends the loop
int EndProgram();         // EndKit; the normal exit code
int RunProgram();         // the whole program: start, loop, end; the exit code
// The program showing a replay in place of the player's keys; the exit code.
int RunReplayProgram(const Replay& replay);
// FILE of the command line's last `--replay FILE`, or nullptr; nothing else on it is read.
const char* ReplayArgument(int argc, char** argv);

// A state value outside its enumeration cannot come from the game's own
// steps: the report names it, and the program aborts (impossible_state.cpp).
[[noreturn]] void AbortOnImpossibleState(const char* what, int value);

// ---- Game flow ----
enum class GameState : int {
    Loading = 0,
    Title = 1,
    NewRun = 2,
    Playing = 3,
    TimeUp = 4,
    LivesGone = 5,
};
constexpr int RunFrames = 10800;
constexpr int SpawnInterval = 30;
constexpr int LastSpawnLimit = 10620;  // no spawn at this frame or later
constexpr int TimeScorePerFrame = 50;

extern GameState gameState;
extern int frameCounter;

extern const char* const LoadFailureText;
extern const char* const LoadFailureCaption;

// Asset handles: 22 image slots and 2 sound slots, in load-check order.
constexpr int ImageSlotCount = 22;
constexpr int SoundSlotCount = 2;
constexpr int CharCellCount = 8;
constexpr int NumberCellCount = 10;
extern ImageHandle imageSlots[ImageSlotCount];
extern SoundHandle soundSlots[SoundSlotCount];
inline ImageHandle& TitleImage = imageSlots[0];
inline ImageHandle& FrameImage = imageSlots[1];
inline ImageHandle* const CharCells = imageSlots + 2;  // 8 cells
inline ImageHandle& BackgroundImage = imageSlots[10];
inline ImageHandle& MessagesImage = imageSlots[11];
inline ImageHandle* const NumberCells = imageSlots + 12;  // 10 cells
inline SoundHandle& MusicSound = soundSlots[0];
inline SoundHandle& ExplosionSound = soundSlots[1];

// The asset files, by the paths they are loaded from; the archive data.dat
// (the folder's name with the archive extension "dat") stands in for their
// folder.
inline constexpr const char* TitleImagePath = "data/graphics/title.png";
inline constexpr const char* FrameImagePath = "data/graphics/frame.png";
inline constexpr const char* CharImagePath = "data/graphics/char.png";
inline constexpr const char* BackgroundImagePath = "data/graphics/background.png";
inline constexpr const char* MessagesImagePath = "data/graphics/messages.png";
inline constexpr const char* NumbersImagePath = "data/graphics/numbers.png";
inline constexpr const char* ExplosionSoundPath = "data/sounds/bom.wav";
inline constexpr const char* MusicSoundPath = "data/sounds/bgm.mp3";
inline constexpr const char* AssetPaths[] = {
    TitleImagePath,
    FrameImagePath,
    CharImagePath,
    BackgroundImagePath,
    MessagesImagePath,
    NumbersImagePath,
    ExplosionSoundPath,
    MusicSoundPath,
};
inline constexpr const char* DataArchivePath = "data.dat";

bool GameStep();   // false only after a failed asset load
bool IsConfirm();  // Enter or Space went down this frame

// ---- Player ship ----
enum class ShipState : int {
    Invulnerable = 0,
    Normal = 1,
    Exploding = 2,
};
struct Player {
    float x;
    float y;
    float speedX;
    float speedY;
    ShipState state;
    int timer;
    int facing;
    int lives;
    int timeScore;
    int grazeScore;
};
extern Player player;

constexpr float PlayerMinX = 40.0f;
constexpr float PlayerMaxX = 408.0f;
constexpr float PlayerMinY = 24.0f;
constexpr float PlayerMaxY = 456.0f;
constexpr float DiagonalFactor = 0.70710677f;
constexpr int ExplosionFrames = 24;
constexpr int InvulnerableFrames = 180;
constexpr int BlinkPeriod = 6;
constexpr int DimBrightness = 192;

void MovePlayer(Player& ship);
// The state changes that the ship's timer calls for, made after the frame is
// drawn: the frame in which an explosion or the invulnerability ends still
// shows it. True once the last life's explosion has run past its first ten
// frames: the run is over (the game flow then shows the result).
bool StepShipState(Player& ship);
void DrawPlayer(const Player& ship);

// ---- Rock field ----
enum class RockStatus : int {
    Free = 0,  // all-zero bytes: a cleared table is all Free
    Live = 1,
    Grazed = 2,
};
struct Rock {
    RockStatus status;
    float x;
    float y;
    float vx;
    float vy;
    float angle;
};
constexpr int MaxRocks = 64;
constexpr int RocksPerSpawn = 5;
constexpr float RockSpin = 0.05f;
constexpr float HitDistanceSquared = 256.0f;
constexpr float GrazeDistanceSquared = 1024.0f;
constexpr int GrazeScore = 250;
extern Rock rocks[MaxRocks];

void SpawnRocks();
void MoveRocks();
void CheckRockContacts(Player& ship);
void DrawRocks();
int RocksInFlight();  // slots that are not Free

// ---- Play field and head-up display ----
constexpr int BackgroundHeight = 896;

struct RemainingTime {
    int minutes;
    int seconds;
    int hundredths;
};
RemainingTime RemainingTimeAt(int frames);  // the time text's fields; never below 0:00:00
float ProgressMarkerY(int frames);          // centre of the progress marker

void DrawBackground();    // the play field at the current scroll offset
void ScrollBackground();  // one pixel down, after the frame is drawn; wraps after BackgroundHeight
int BackgroundScrollOffset();
int SetBackgroundScrollOffset(int offset);  // 0 to BackgroundHeight; -1, changing nothing, otherwise
void DrawHud(const Player& ship);

// ---- Sound cues ----
constexpr int MusicFadeFrames = 500;
constexpr int FullVolume = 255;
extern int musicFadeCounter;

void EnsureMusicPlaying();
void MusicFadeStep();
void PlayExplosion();

// ---- Kept runs: replays and the best score ----
// The files in the player's folder.
extern const char* const LastReplayName;
extern const char* const BestReplayName;
extern const char* const BestScoreName;
constexpr const char* PlayerFolderName = "Torvalen";

// Reads the best score kept in the folder (nullptr: none is kept): the higher
// of the best score's file and the best run's own score. What cannot be read
// is told of in one line, and left for the next run's end to write anew.
void LoadKeptBest(const char* folder);
// Each run that ends is written to the folder as its last run, and as its
// best run with the best score when it beats the best (nullptr: nothing is
// written). What cannot be kept is told of in one line, and the game plays on.
void KeepRunsIn(const char* folder);
// One line, "torvalen: " and the text with control bytes escaped, through the
// kit's log and on standard error (the game switches the log itself off).
void ReportKeepingTrouble(const std::string& line);

// Called by GameStep after every step with the state the step began in:
// records the run from the title's Enter to its result screen, and at its end
// weighs its score against the best and keeps it.
void NoteRunPass(GameState before);
const Replay* LastFinishedRun();  // nullptr until a run has ended
int FinishedRuns();               // runs ended (and kept, where a folder was given) so far
bool BestScoreKnown();
int BestScore();         // after a run's end, its own score counts
bool RunSetBestScore();  // the run that ended last beat the best (or was the first)

// Replays: the file checked whole; false with the reason, in words.
bool LoadReplayFile(const char* path, Replay* replay, std::string* reason);
// Puts the state the replay's run started from in force, on the title after
// the Loading pass; the next passes take the replay's keys, one per pass.
int StartReplay(const Replay& replay);
