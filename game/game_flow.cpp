// The game-flow state machine: asset loading, the title, a run, and the two
// result screens.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "archive/archive.h"
#include "build_config.h"
#include "game/game.h"

GameState gameState = GameState::Loading;
int frameCounter = 0;
ImageHandle imageSlots[ImageSlotCount] = {};
SoundHandle soundSlots[SoundSlotCount] = {};

const char* const LoadFailureText = "data.datの読み込みに失敗しました";
const char* const LoadFailureCaption = "エラー";

// Message strips of messages.png, by source y.
static constexpr int StripWidth = 317;
static constexpr int StripHeight = 64;
static constexpr int TimeUpStripY = 0;
static constexpr int LivesGoneStripY = 64;
static constexpr int TotalStripY = 128;
static constexpr int DigitWidth = 24;
static constexpr int BestLabelFontSize = 42;

bool IsConfirm()
{
    return (pressedKeys & (InputEnter | InputSpace)) != 0;
}

static bool LoadAssets()
{
    SetUseArchiveFlag(1);
    SetArchiveExtension("dat");
    SetArchiveKeyString(TORVALEN_ARCHIVE_KEY);

    // The images in one call, so that they are decoded side by side; each
    // gets what its own LoadImage or LoadImageCells call would give.
    ImageLoad imageLoads[] = {
        {TitleImagePath, 0, 0, 0, 0, 0, &TitleImage, 0},
        {FrameImagePath, 0, 0, 0, 0, 0, &FrameImage, 0},
        {CharImagePath, CharCellCount, 4, 2, 32, 32, CharCells, 0},
        {BackgroundImagePath, 0, 0, 0, 0, 0, &BackgroundImage, 0},
        {MessagesImagePath, 0, 0, 0, 0, 0, &MessagesImage, 0},
        {NumbersImagePath, NumberCellCount, 10, 1, 24, 40, NumberCells, 0},
    };
    LoadImages(imageLoads, int(std::size(imageLoads)));
    const int charCellsResult = imageLoads[2].result;
    const int numberCellsResult = imageLoads[5].result;
    ExplosionSound = LoadSound(ExplosionSoundPath, 3, -1);
    SetSoundStorageMode(2);
    MusicSound = LoadSound(MusicSoundPath, 3, -1);

    // Every load is made before anything is checked.
    if (charCellsResult != 0 || numberCellsResult != 0) {
        return false;
    }
    for (ImageHandle image : imageSlots) {
        if (image == -1) {
            return false;
        }
    }
    for (SoundHandle sound : soundSlots) {
        if (sound == -1) {
            return false;
        }
    }
    return true;
}

static void StartRun()
{
    player.x = 224.0f;
    player.y = 400.0f;
    player.speedX = 4.0f;
    player.speedY = 4.0f;
    player.state = ShipState::Normal;
    player.timer = 0;
    player.facing = 0;
    player.lives = 3;
    // Each run starts from nothing: its scores and its music fade are its own.
    player.timeScore = 0;
    player.grazeScore = 0;
    musicFadeCounter = MusicFadeFrames;
    SetSoundVolume(FullVolume, MusicSound);
    std::memset(rocks, 0, sizeof rocks);
    frameCounter = 0;
    gameState = GameState::Playing;
}

static void PlayFrame()
{
    player.timeScore += TimeScorePerFrame;
    frameCounter += 1;
    if (frameCounter > RunFrames) {
        gameState = GameState::TimeUp;  // the rest of this frame still runs
    }
    if (frameCounter % SpawnInterval == 0 && frameCounter < LastSpawnLimit) {
        SpawnRocks();
    }
    MovePlayer(player);
    MoveRocks();
    CheckRockContacts(player);
    DrawBackground();
    DrawPlayer(player);
    DrawRocks();
    DrawHud(player);
    // What changes here shows from the next frame on.
    if (StepShipState(player)) {
        gameState = GameState::LivesGone;
    }
    ScrollBackground();
    EnsureMusicPlaying();
}

static void DrawStrip(int x, int y, int stripY)
{
    DrawImageRect(x, y, 0, stripY, StripWidth, StripHeight, MessagesImage, 1, 0);
}

static void DrawDigits(int x, int y, int score)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08d", score);
    for (int i = 0; text[i] != '\0'; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            DrawImage(x + DigitWidth * i, y, NumberCells[text[i] - '0'], 1);
        }
    }
}

static void DrawTotal(int x, int y)
{
    DrawDigits(x, y, player.timeScore + player.grazeScore);
}

// The best score so far under the total, in the total's digits, with its
// label in the time's large text: gold when this run set it.
static void DrawBest(int labelX, int labelY, int digitsX, int digitsY)
{
    if (!BestScoreKnown()) {
        return;
    }
    SetFontSize(BestLabelFontSize);
    if (RunSetBestScore()) {
        DrawFormattedText(labelX, labelY, MakeColor(255, 200, 64), "NEW BEST");
    } else {
        DrawFormattedText(labelX, labelY, MakeColor(160, 220, 255), "BEST");
    }
    SetFontSize(16);
    DrawDigits(digitsX, digitsY, BestScore());
}

static void LeaveResultOnConfirm()
{
    MusicFadeStep();
    if (IsConfirm()) {
        StopSound(MusicSound);
        gameState = GameState::Title;
    }
}

static bool StepState()
{
    switch (gameState) {
    case GameState::Loading:
        if (!LoadAssets()) {
            MessageBoxA(nullptr, LoadFailureText, LoadFailureCaption, MB_ICONERROR);
            return false;
        }
        gameState = GameState::Title;
        return true;
    case GameState::Title:
        DrawImage(0, 0, TitleImage, 0);
        if (IsConfirm()) {
            gameState = GameState::NewRun;
        }
        return true;
    case GameState::NewRun:
        StartRun();
        return true;
    case GameState::Playing:
        PlayFrame();
        return true;
    case GameState::TimeUp:
        DrawStrip(66, 100, TimeUpStripY);
        DrawStrip(66, 175, TotalStripY);
        DrawTotal(400, 175);
        DrawBest(70, 250, 400, 250);
        LeaveResultOnConfirm();
        return true;
    case GameState::LivesGone:
        // The play field as the run left it: nothing moves or changes state.
        DrawPlayer(player);
        DrawRocks();
        DrawHud(player);
        DrawStrip(66, 100, LivesGoneStripY);
        DrawStrip(90, 175, TotalStripY);
        DrawTotal(164, 230);
        DrawBest(94, 290, 164, 335);
        LeaveResultOnConfirm();
        return true;
    }
    AbortOnImpossibleState("game state", static_cast<int>(gameState));
}

bool GameStep()
{
    const GameState before = gameState;
    const bool goOn = StepState();
    NoteRunPass(before);
    return goOn;
}
