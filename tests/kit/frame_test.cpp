// The kit's lifetime and frame calls in headless mode, the single-instance
// rule, injected keys and answered message boxes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "headless_kit.h"
#include "kit/backend.h"
#include "kit/backend_parts.h"
#include "kit/kit_internal.h"

using FrameTest = HeadlessKit;

TEST_F(FrameTest, OnlyTheBackBufferIsADrawTarget)
{
    EXPECT_EQ(SetDrawTarget(DrawTargetBackBuffer), 0);
    EXPECT_EQ(SetDrawTarget(0), -1);
    EXPECT_EQ(SetDrawTarget(-1), -1);
}

TEST_F(FrameTest, FramesRunOneAfterAnother)
{
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_EQ(ProcessMessages(), 0);
        ASSERT_EQ(ClearDrawTarget(), 0);
        ASSERT_EQ(PresentFrame(), 0);
    }
}

TEST_F(FrameTest, StartingTwiceFailsAndEndingStopsTheFrame)
{
    EXPECT_EQ(InitKit(), -1);
    EXPECT_EQ(ProcessMessages(), 0);
    EXPECT_EQ(EndKit(), 0);
    EXPECT_EQ(ProcessMessages(), -1);
    EXPECT_EQ(PresentFrame(), -1);
    EXPECT_EQ(SetDrawTarget(DrawTargetBackBuffer), -1);
    EXPECT_EQ(EndKit(), -1);
    ASSERT_EQ(InitKit(), 0);  // the fixture ends it again
}

// The backend is chosen before the kit starts and kept until it ends.
TEST_F(FrameTest, TheBackendStaysWhileTheKitRuns)
{
    EXPECT_STREQ(KitPlatform().name, "null");
    EXPECT_EQ(KitSetBackend(KitSdlBackend()), -1);
    KitSetHeadless(0);
    EXPECT_STREQ(KitPlatform().name, "null");
    EXPECT_EQ(KitSetBackend(nullptr), -1);
}

TEST_F(FrameTest, TitleChangesReachTheRunningWindow)
{
    EXPECT_EQ(SetWindowTitle("another title"), 0);
    EXPECT_EQ(ProcessMessages(), 0);
}

// Another copy is recognised by the abstract socket named after the title.
// The guard's first name for the title: a socket file in the runtime folder,
// or an abstract name.
static socklen_t InstanceAddress(const std::string& title, sockaddr_un* address, std::string* file = nullptr)
{
    *address = {};
    address->sun_family = AF_UNIX;
    char name[sizeof address->sun_path];
    bool path = KitInstanceName(title.c_str(), 0, name, sizeof name) != 0;
    if (file) {
        *file = path ? name : "";
    }
    size_t offset = path ? 0 : 1;
    size_t size = strlen(name);
    memcpy(address->sun_path + offset, name, size);
    return socklen_t(offsetof(sockaddr_un, sun_path) + offset + size + (path ? 1 : 0));
}

static int HoldInstanceName(const std::string& title)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    socklen_t length = InstanceAddress(title, &address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static void ReleaseInstanceName(int fd, const std::string& title)
{
    close(fd);
    sockaddr_un address;
    std::string file;
    InstanceAddress(title, &address, &file);
    if (!file.empty()) {
        unlink(file.c_str());
    }
}

// What a second copy sends to the one that holds the name; "" for nothing.
static std::string RequestReceived(int holder)
{
    pollfd waiting = {holder, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1) {
        return "";
    }
    int connection = accept(holder, nullptr, nullptr);
    char text[16] = {};
    ssize_t length = recv(connection, text, sizeof text - 1, 0);
    close(connection);
    return std::string(text, size_t(std::max<ssize_t>(length, 0)));
}

// The guard's names begin with the program's instance name, and a name of
// another program's does not hold this one back.
TEST(SingleInstance, NamesBeginWithTheProgramsInstanceName)
{
    const std::string title = "instance names " + std::to_string(getpid());
    const KitIdentity other = {"Other", "org.example.Other", "other-game"};
    ASSERT_EQ(KitSetIdentity(&other), 0);
    char name[sizeof(sockaddr_un::sun_path)];
    bool path = KitInstanceName(title.c_str(), 0, name, sizeof name) != 0;
    EXPECT_NE(std::string(name).find(path ? "/other-game-instance-" : "other-game-instance:"), std::string::npos)
        << name;
    int held = HoldInstanceName(title);
    ASSERT_GE(held, 0);

    const KitIdentity identity = {"Game", "org.example.Game", "game"};
    ASSERT_EQ(KitSetIdentity(&identity), 0);
    KitInstanceName(title.c_str(), 0, name, sizeof name);
    EXPECT_NE(std::string(name).find(path ? "/game-instance-" : "game-instance:"), std::string::npos) << name;
    KitSetHeadless(1);
    KitSetAudioEnabled(0);
    SetLogOutput(0);
    SetWindowTitle(title.c_str());
    EXPECT_EQ(InitKit(), 0);
    EXPECT_EQ(EndKit(), 0);
    EXPECT_EQ(RequestReceived(held), "");
    ASSERT_EQ(KitSetIdentity(&other), 0);
    ReleaseInstanceName(held, title);
    const KitIdentity none = {"", "", "kit"};
    KitSetIdentity(&none);
}

TEST(SingleInstance, SecondCopyWithTheSameTitleCannotStart)
{
    std::string title = "single instance " + std::to_string(getpid());
    KitSetHeadless(1);
    KitSetAudioEnabled(0);
    SetLogOutput(0);
    SetWindowTitle(title.c_str());
    int other = HoldInstanceName(title);
    ASSERT_GE(other, 0);
    EXPECT_EQ(InitKit(), -1);
    EXPECT_EQ(ProcessMessages(), -1);              // nothing was left running
    EXPECT_EQ(RequestReceived(other), "raise\n");  // but the running copy was asked to show itself
    ReleaseInstanceName(other, title);

    ASSERT_EQ(InitKit(), 0);
    EXPECT_EQ(HoldInstanceName(title), -1);  // now this copy holds the name
    EXPECT_EQ(EndKit(), 0);
    int again = HoldInstanceName(title);  // and gives it back at the end
    EXPECT_GE(again, 0);
    ReleaseInstanceName(again, title);
}

// Without a display the window cannot be made: InitKit fails and leaves
// nothing behind, so a later start (here headless) succeeds.
TEST(StartFailure, NoDisplayFailsAndReleasesEverything)
{
    std::string title = "no display " + std::to_string(getpid());
    const char* display = getenv("DISPLAY");
    std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);  // no fallback to another driver on this machine
    KitSetHeadless(0);
    KitSetAudioEnabled(0);
    SetLogOutput(0);
    SetWindowTitle(title.c_str());
    ChangeWindowMode(1);
    EXPECT_EQ(InitKit(), -1);
    EXPECT_EQ(ProcessMessages(), -1);
    EXPECT_EQ(SetDrawTarget(DrawTargetBackBuffer), -1);

    KitSetHeadless(1);  // headless takes no notice of the environment's driver
    ASSERT_EQ(InitKit(), 0);
    EXPECT_EQ(SetDrawTarget(DrawTargetBackBuffer), 0);
    EXPECT_EQ(EndKit(), 0);
    unsetenv("SDL_VIDEODRIVER");
    if (display) {
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    }
    ChangeWindowMode(0);
}

// A file layer plugged into the kit: its set is in force from registration,
// its start runs in InitKit (and can fail it), its end in EndKit; a stream
// keeps the set it was opened with; removing the layer restores the plain set.
namespace file_layer {
std::vector<std::string> calls;
int startResult = 0;
StreamHandle Open(const char* path, int readCache, int unused, int accessThread)
{
    calls.push_back(std::string("open ") + path);
    return KitPlainStreamFunctions()->open(path, readCache, unused, accessThread);
}
int Start()
{
    calls.push_back("start");
    return startResult;
}
int End()
{
    calls.push_back("end");
    return 0;
}
}  // namespace file_layer

TEST_F(FrameTest, RegisteredFileLayerTakesPartInStartAndEnd)
{
    using namespace file_layer;
    ASSERT_EQ(EndKit(), 0);
    KitFileLayer layer = {*KitPlainStreamFunctions(), Start, End, nullptr};
    layer.functions.open = Open;
    ASSERT_EQ(KitRegisterFileLayer(&layer), 0);
    StreamFunctionTable inForce;
    KitGetStreamFunctions(&inForce);
    EXPECT_EQ(inForce.open, Open);

    startResult = -1;
    EXPECT_EQ(InitKit(), -1);
    EXPECT_EQ(ProcessMessages(), -1);  // nothing of the failed start is left
    startResult = 0;
    ASSERT_EQ(InitKit(), 0);
    std::string path = PathOf("bytes.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("0123456789", file);
    std::fclose(file);
    KitStream stream;
    ASSERT_EQ(KitStreamOpen(path.c_str(), &stream), 0);
    KitSetStreamFunctions(nullptr);  // later tables do not reach an open stream
    char bytes[4] = {};
    EXPECT_EQ(KitStreamSeek(&stream, 6, 0), 0);
    EXPECT_EQ(KitStreamRead(bytes, 4, 1, &stream), 1);
    EXPECT_EQ(std::string(bytes, 4), "6789");
    EXPECT_EQ(KitStreamTell(&stream), 10);
    EXPECT_EQ(KitStreamClose(&stream), 0);
    ASSERT_EQ(EndKit(), 0);
    EXPECT_EQ(calls, (std::vector<std::string> {"start", "start", "open " + path, "end"}));

    ASSERT_EQ(KitRegisterFileLayer(nullptr), 0);
    KitGetStreamFunctions(&inForce);
    EXPECT_EQ(inForce.open, KitPlainStreamFunctions()->open);
    calls.clear();
    ASSERT_EQ(InitKit(), 0);  // the fixture ends it again
    ASSERT_EQ(EndKit(), 0);
    ASSERT_EQ(InitKit(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FrameTest, InjectedKeysOverrideTheKeyboard)
{
    unsigned char down[256] = {};
    down[KeyLeft] = 1;
    down[KeyEscape] = 1;
    KitInjectKeyState(down);
    down[KeyLeft] = 0;  // copied: later changes do not count
    struct Case {
        KeyCode key;
        int expected;
    };
    const Case cases[] = {{KeyLeft, 1}, {KeyEscape, 1}, {KeyRight, 0}, {KeyReturn, 0}, {-1, 0}, {256, 0}, {100000, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsKeyDown(c.key), c.expected) << c.key;
    }
    KitInjectKeyState(nullptr);
    EXPECT_EQ(IsKeyDown(KeyLeft), 0);
    EXPECT_EQ(IsKeyDown(KeyEscape), 0);
}

// A second copy's request reaches the running one at its next message pump.
TEST_F(FrameTest, RunningCopyAnswersRaiseRequests)
{
    std::string title = "kit_tests " + std::to_string(getpid()) + " FrameTest.RunningCopyAnswersRaiseRequests";
    sockaddr_un address;
    socklen_t length = InstanceAddress(title, &address);
    EXPECT_EQ(KitRaiseRequestCount(), 0);
    for (int request = 1; request <= 2; ++request) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        close(fd);
        EXPECT_EQ(ProcessMessages(), 0);
        EXPECT_EQ(KitRaiseRequestCount(), request);
    }
}

static std::string askedText, askedCaption;
static unsigned askedType;
static int AnswerNo(const char* text, const char* caption, unsigned type)
{
    askedText = text;
    askedCaption = caption;
    askedType = type;
    return IDNO;
}

TEST(MessageBox, InstalledAnswerStandsInForTheUser)
{
    KitSetMessageBoxAnswer(AnswerNo);
    EXPECT_EQ(MessageBoxA(nullptr, "フルスクリーンモードで起動しますか?", "モード選択", MB_ICONQUESTION | MB_YESNO), IDNO);
    EXPECT_EQ(askedText, "フルスクリーンモードで起動しますか?");
    EXPECT_EQ(askedCaption, "モード選択");
    EXPECT_EQ(askedType, MB_ICONQUESTION | MB_YESNO);
    KitSetMessageBoxAnswer(nullptr);
}

TEST(MessageBox, HeadlessShowsNoneAndAnswersZero)
{
    KitSetHeadless(1);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), 0);
}
