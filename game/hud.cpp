// The scrolling play field and the head-up display over it.
#include "game/game.h"

static struct {
    int scrollOffset;  // 0 to BackgroundHeight: the background's top edge on the screen
} PLAY_FIELD;

static constexpr int PlayFieldX = 32;
static constexpr int PlayFieldWidth = 384;
static constexpr int ScoreFontSize = 16;
static constexpr int TimeFontSize = 42;
static constexpr int ProgressLineX = 16;
static constexpr int LivesX = 540;
static constexpr int LivesY = 120;
static constexpr int LifeIconStep = 32;

void DrawBackground()
{
    const int s = PLAY_FIELD.scrollOffset;
    // The picture is drawn twice: once with its top at y=s, then its last s rows at the top of the
    // screen. For example, s=100 puts source rows 796 to 895 at screen rows 0 to 99; at s=0 the
    // second draw has height 0.
    DrawImageRect(PlayFieldX, s, 0, 0, PlayFieldWidth, BackgroundHeight, BackgroundImage, 0, 0);
    DrawImageRect(PlayFieldX, 0, 0, BackgroundHeight - s, PlayFieldWidth, s, BackgroundImage, 0, 0);
}

void ScrollBackground()
{
    // Offsets BackgroundHeight and 0 show the same picture: it stands for two frames.
    PLAY_FIELD.scrollOffset += 1;
    // The reset happens only past BackgroundHeight, so the offset takes 0 to 896 and one cycle
    // lasts 897 frames.
    if (PLAY_FIELD.scrollOffset > BackgroundHeight) {
        PLAY_FIELD.scrollOffset = 0;
    }
}

int BackgroundScrollOffset()
{
    return PLAY_FIELD.scrollOffset;
}

int SetBackgroundScrollOffset(int offset)
{
    // Any offset a replay holds, BackgroundHeight included, is accepted.
    if (offset < 0 || offset > BackgroundHeight) {
        return -1;
    }
    PLAY_FIELD.scrollOffset = offset;
    return 0;
}

RemainingTime RemainingTimeAt(int frames)
{
    // The run's last frame is one past its length; it reads 0:00:00 too.
    int r = RunFrames - frames;
    if (r < 0) {
        r = 0;
    }
    // For example, frames=100 gives r=10700: 2 minutes, 3500/60=58 seconds, and (20*100)/60=33
    // hundredths, which reads 2:58:33.
    return {r / 3600, (r % 3600) / 60, (r % 60) * 100 / 60};
}

float ProgressMarkerY(int frames)
{
    // The marker moves from ScreenHeight at frame 0 up to 0 at frame RunFrames.
    const float elapsed = static_cast<float>(frames) / static_cast<float>(RunFrames);
    return (1.0f - elapsed) * static_cast<float>(ScreenHeight);
}

void DrawHud(const Player& ship)
{
    const Color white = MakeColor(255, 255, 255);
    DrawImage(0, 0, FrameImage, 1);
    DrawFormattedText(540, 64, white, "%08d", ship.timeScore);
    DrawFormattedText(540, 94, white, "%08d", ship.grazeScore);

    SetFontSize(TimeFontSize);
    const RemainingTime left = RemainingTimeAt(frameCounter);
    DrawFormattedText(450, 180, MakeColor(255, 0, 0), "%d:%02d:%02d", left.minutes, left.seconds,
                      left.hundredths);
    SetFontSize(ScoreFontSize);

    DrawLine(ProgressLineX, 0, ProgressLineX, ScreenHeight, MakeColor(255, 255, 0), 1);
    DrawImageRotated(static_cast<float>(ProgressLineX), ProgressMarkerY(frameCounter), 0.5, 0.0,
                     CharCells[1], 1, 0);

    // Each remaining life adds one CharCells[1] icon, 32 pixels right of the one before.
    for (int i = 0; i < ship.lives; ++i) {
        DrawImage(LivesX + LifeIconStep * i, LivesY, CharCells[1], 1);
    }
}
