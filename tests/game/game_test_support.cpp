/*
 * Backs the shared test helpers. A gtest global environment starts the headless game once, records
 * message boxes into messageBoxCalls instead of showing them, and steps the game from Loading to
 * Title before any test runs. The other helpers drive one frame pass at a time, put the game at
 * the start of a run, and read the back buffer so tests can compare two screens or box the pixels
 * of one colour. The stream operators print the game's states by name in failure messages.
 */
#include "game_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

std::vector<MessageBoxCall> messageBoxCalls;

static void RecordMessageBox(const char* text, const char* caption, unsigned type)
{
    messageBoxCalls.push_back({text, caption, type});
}

bool SampleAndStep(uint8_t keys)
{
    // A held Escape fails the test, but the pass still runs with it.
    EXPECT_EQ(keys & InputEscape, 0) << "Escape ends the pass before it is presented";
    return RunHeadlessPass(keys);
}

void StartNewRun()
{
    heldKeys = 0;
    pressedKeys = 0;
    // One pass lets the game's own NewRun step set up the run; it must end in Playing, so the next
    // step is the run's first Playing frame.
    gameState = GameState::NewRun;
    EXPECT_TRUE(SampleAndStep(0));
    ASSERT_EQ(gameState, GameState::Playing);
}

void ScrollBackgroundTo(int offset)
{
    // The offset must lie in 0..BackgroundHeight, because the loop stops only once the scroll
    // reaches it.
    ASSERT_TRUE(offset >= 0 && offset <= BackgroundHeight);
    while (BackgroundScrollOffset() != offset) {
        ScrollBackground();
    }
}

KitSoundState SoundStateOf(SoundHandle sound)
{
    KitSoundState state = {};
    EXPECT_EQ(KitReadSoundState(sound, &state), 0) << "sound " << sound;
    return state;
}

std::vector<uint32_t> ReadScreen()
{
    std::vector<uint32_t> pixels(ScreenWidth * ScreenHeight);
    EXPECT_EQ(KitReadBackBuffer(pixels.data()), 0);
    return pixels;
}

uint32_t PixelAt(const std::vector<uint32_t>& screen, int x, int y)
{
    // Row-major with no bounds check, so callers keep x and y on the screen.
    return screen[static_cast<size_t>(y) * ScreenWidth + x];
}

int CountChanged(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int x, int y,
                 int width, int height)
{
    int changed = 0;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            changed += PixelAt(a, column, row) != PixelAt(b, column, row) ? 1 : 0;
        }
    }
    return changed;
}

Rect InkBox(const std::vector<uint32_t>& screen, Rect area, uint32_t colour)
{
    // The bounds start inverted, left past the area's right edge and right before its left edge,
    // so the first matching pixel sets all four. If nothing matches, right stays below left and an
    // empty box at the area's corner is returned. Alpha is masked off before comparing.
    int left = area.x + area.width, top = area.y + area.height, right = area.x - 1, bottom = area.y - 1;
    for (int row = area.y; row < area.y + area.height; ++row) {
        for (int column = area.x; column < area.x + area.width; ++column) {
            if ((PixelAt(screen, column, row) & 0xFFFFFF) == colour) {
                left = std::min(left, column);
                right = std::max(right, column);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
    }
    return right < left ? Rect {area.x, area.y, 0, 0} : Rect {left, top, right - left + 1, bottom - top + 1};
}

Rect ChangedBox(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Rect area)
{
    std::vector<uint32_t> changes(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Each differing pixel becomes white and each equal one black, so InkBox on white gives
        // the box of the changes.
        changes[i] = a[i] != b[i] ? 0xFFFFFF : 0;
    }
    return InkBox(changes, area, 0xFFFFFF);
}

// The game runs headless for the whole test program; its assets are loaded
// once, by its own Loading step, from the working directory.
class HeadlessGame : public testing::Environment {
public:
    void SetUp() override
    {
        // Without the kit no test can run, so the whole program ends here.
        if (!StartHeadlessGame("game-tests", RecordMessageBox)) {
            std::fprintf(stderr, "the kit did not start\n");
            std::exit(1);
        }
        // This first pass runs the Loading step, which must reach Title without raising any
        // message box.
        ASSERT_TRUE(SampleAndStep(0));
        ASSERT_EQ(gameState, GameState::Title);
        ASSERT_TRUE(messageBoxCalls.empty());
    }
    void TearDown() override
    {
        EndHeadlessGame();
    }
};

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new HeadlessGame);
    return RUN_ALL_TESTS();
}

std::ostream& operator<<(std::ostream& out, GameState state)
{
    static const char* const names[] = {"Loading", "Title", "NewRun", "Playing", "TimeUp", "LivesGone"};
    const int value = static_cast<int>(state);
    // A value outside the names is printed as its number.
    return value >= 0 && value < 6 ? out << names[value] : out << "GameState " << value;
}

std::ostream& operator<<(std::ostream& out, ShipState state)
{
    static const char* const names[] = {"Invulnerable", "Normal", "Exploding"};
    const int value = static_cast<int>(state);
    return value >= 0 && value < 3 ? out << names[value] : out << "ShipState " << value;
}

std::ostream& operator<<(std::ostream& out, RockStatus status)
{
    static const char* const names[] = {"Free", "Live", "Grazed"};
    const int value = static_cast<int>(status);
    return value >= 0 && value < 3 ? out << names[value] : out << "RockStatus " << value;
}
