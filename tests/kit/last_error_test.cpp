// Every failing kit call leaves its reason for KitLastError: files, folders,
// listings, the log, memory, the data-folder search, images and drawing, the
// window and the frame, message boxes, the backend choice and sound. Before
// each call a reason of another kind is left, so a call that gives none is
// caught.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "headless_kit.h"
#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

namespace {

// Calls that return handles, counts or pointers share one table by converting their results to
// int64_t. A case that checks its own reason inside the lambda returns -1 only when that check
// passes, and gives "" as its reason, which every string contains.
struct FailureCase {
    const char* name;
    std::function<int64_t()> call;
    int64_t failure;     // what the call returns when it fails
    const char* reason;  // a part of KitLastError() afterwards
};

// Before each call, a null log line leaves a known reason of a different kind, asserted exactly. A
// failing call that sets no reason of its own therefore leaves that text behind, and the search
// for the expected reason fails.
void ExpectReasons(const FailureCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const FailureCase& c = cases[i];
        KitLogWrite(nullptr);
        ASSERT_STREQ(KitLastError(), "no log line to write");
        EXPECT_EQ(c.call(), c.failure) << c.name;
        EXPECT_NE(std::string(KitLastError()).find(c.reason), std::string::npos)
            << c.name << ": " << KitLastError();
    }
}

// Each process gets its own scratch folder holding a sub folder and a 12-byte file. The kit is
// never started here.
class LastError : public testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kit-last-error-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(folder / "file.txt") << "twelve bytes";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string PathOf(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

TEST_F(LastError, FilesFoldersListingsLogAndMemory)
{
    const std::string missing = PathOf("missing.txt");
    const std::string file = PathOf("file.txt");
    const std::string sub = PathOf("sub");
    // Only the first field is set. The search fails before the layout matters because no program
    // path is given.
    const KitDataLayout layout = {"data.dat", nullptr, 0};
    const FailureCase cases[] = {
        {"open a missing file", [&] { return int64_t(KitFileOpen(missing.c_str())); }, 0, "no file"},
        {"open a folder", [&] { return int64_t(KitFileOpen(sub.c_str())); }, 0, "not a regular file"},
        {"open without a path", [] { return int64_t(KitFileOpen(nullptr)); }, 0, "no path"},
        {"close a handle never given", [] { return int64_t(KitFileClose(999)); }, -1, "handle 999"},
        {"tell on a handle never given", [] { return KitFileTell(0); }, -1, "handle 0"},
        {"seek from an origin that is none",
         [&] {
             // The reason is copied before the close, because the close is another kit call and
             // would otherwise be the last one before ExpectReasons reads the reason.
             const int handle = KitFileOpen(file.c_str());
             const int result = KitFileSeek(handle, 0, 7);
             const std::string reason = KitLastError();
             KitFileClose(handle);
             return result == -1 && reason.find("origin 7") != std::string::npos ? int64_t(-1) : int64_t(0);
         },
         -1, ""},
        {"read a handle never given", [] { return KitFileRead(nullptr, 1, 1, 5); }, -1, "handle 5"},
        {"list a missing folder", [&] { return int64_t(KitFindFirst((missing + "/*").c_str(), nullptr)); }, -1,
         "no folder"},
        {"list what nothing matches",
         [&] { return int64_t(KitFindFirst((sub + "/*.none").c_str(), nullptr)); }, -1, "no name matches"},
        {"list past the last name",
         [&] {
             // The pattern is the file's own path, so the listing matches that one name and the
             // first KitFindNext finds nothing left.
             const int find = KitFindFirst(file.c_str(), nullptr);
             const int result = KitFindNext(find, nullptr);
             const std::string reason = KitLastError();
             KitFindClose(find);
             return result == -1 && reason.find("no more") != std::string::npos ? int64_t(-1) : int64_t(0);
         },
         -1, ""},
        {"close a listing never given", [] { return int64_t(KitFindClose(33)); }, -1, "listing has the handle 33"},
        {"open a missing stream",
         [&] {
             KitStream stream;
             return int64_t(KitStreamOpen(missing.c_str(), &stream));
         },
         -1, "no file"},
        {"change to a missing folder", [&] { return int64_t(SetCurrentDirectoryA(missing.c_str())); }, 0,
         "no folder"},
        {"log into a folder that cannot be written",
         [&] {
             // The log is switched on only for this write and the folder is restored afterwards,
             // so the other cases run with the log off.
             SetLogOutput(1);
             KitSetLogDirectory(missing.c_str());
             const int result = KitLogWrite("line\n");
             KitSetLogDirectory(nullptr);
             SetLogOutput(0);  // no Log.txt from the other tests
             return int64_t(result);
         },
         -1, "cannot open"},
        {"allocate past an injected failure",
         [] {
             // With 0, the very next KitAlloc fails, and the limit is set back to -1 straight away
             // so that later allocations go through.
             KitSetAllocFailAfter(0);
             void* block = KitAlloc(64);
             KitSetAllocFailAfter(-1);
             return block == nullptr ? int64_t(-1) : int64_t(0);
         },
         -1, "no memory for 64 bytes"},
        {"search for data without saying what it is",
         [] { return int64_t(KitEnterDataFolderFrom(nullptr, nullptr, 0, nullptr)); }, -1, "no description"},
        {"search for data with no program path",
         [&] { return int64_t(KitEnterDataFolderFrom(&layout, nullptr, 0, nullptr)); }, -1, "folder is unknown"},
    };
    ExpectReasons(cases, std::size(cases));
}

// A reason belongs to the thread whose call failed.
TEST_F(LastError, EachThreadKeepsItsOwn)
{
    // The failure on the other thread (handle 222) must not replace this thread's reason for
    // handle 111.
    KitFileClose(111);
    std::thread other([] { KitFileClose(222); });
    other.join();
    EXPECT_STREQ(KitLastError(), "no open file has the handle 111");
}

// No kit is started in this suite, so drawing fails with "not started". KitReadBackBuffer fails
// that way even with a null buffer, whereas a running kit reports "no room" for the same call.
TEST(LastErrorBeforeStart, DrawingNeedsTheKit)
{
    const FailureCase cases[] = {
        {"draw a line", [] { return int64_t(DrawLine(0, 0, 10, 10, MakeColor(255, 255, 255), 1)); }, -1,
         "not started"},
        {"load an image", [] { return int64_t(LoadImage("any.png", 0)); }, -1, "not started"},
        {"read the back buffer", [] { return int64_t(KitReadBackBuffer(nullptr)); }, -1, "not started"},
    };
    ExpectReasons(cases, std::size(cases));
}

TEST(LastErrorBeforeStart, TheFrameSettingsAndSound)
{
    // Keeps these failing calls from writing a log file in the working folder.
    SetLogOutput(0);
    const FailureCase cases[] = {
        {"set the draw target", [] { return int64_t(SetDrawTarget(DrawTargetBackBuffer)); }, -1, "not started"},
        {"clear", [] { return int64_t(ClearDrawTarget()); }, -1, "not started"},
        {"present", [] { return int64_t(PresentFrame()); }, -1, "not started"},
        {"process messages", [] { return int64_t(ProcessMessages()); }, -1, "not started"},
        {"end", [] { return int64_t(EndKit()); }, -1, "not started"},
        {"set no window title", [] { return int64_t(SetWindowTitle(nullptr)); }, -1, "no window title"},
        {"choose no backend", [] { return int64_t(KitSetBackend(nullptr)); }, -1, "no backend"},
        {"give no identity", [] { return int64_t(KitSetIdentity(nullptr)); }, -1, "no identity"},
        {"give an identity without an app id",
         [] {
             // An identity with a null second field is reported as no identity at all.
             const KitIdentity identity = {"Game", nullptr, "game"};
             return int64_t(KitSetIdentity(&identity));
         },
         -1, "no identity"},
        {"give an instance name that is a path",
         [] {
             // The instance names "../game" and "" are both refused with the same reason about the
             // characters an instance name may hold.
             const KitIdentity identity = {"Game", "org.example.Game", "../game"};
             return int64_t(KitSetIdentity(&identity));
         },
         -1, "an instance name holds only"},
        {"give an empty instance name",
         [] {
             const KitIdentity identity = {"Game", "org.example.Game", ""};
             return int64_t(KitSetIdentity(&identity));
         },
         -1, "an instance name holds only"},
        {"give a name too long",
         [] {
             // A 64-character name is refused as too long.
             const std::string name(64, 'n');
             const KitIdentity identity = {name.c_str(), "org.example.Game", "game"};
             return int64_t(KitSetIdentity(&identity));
         },
         -1, "too long"},
        {"load a sound", [] { return int64_t(LoadSound("any.wav", 1, -1)); }, -1, "no sound device was started"},
        {"start sound switched off",
         [] {
             // Sound is switched back on at once, so the setting does not carry over to other
             // tests in the process.
             KitSetAudioEnabled(0);
             const int result = KitSoundStart();
             KitSetAudioEnabled(1);
             return int64_t(result);
         },
         -1, "switched off"},
        {"set a storage mode that is none", [] { return int64_t(SetSoundStorageMode(4)); }, -1,
         "no sound storage mode 4"},
    };
    ExpectReasons(cases, std::size(cases));
}

// The window, the frame and message boxes while a headless kit runs.
class LastErrorOfTheWindow : public HeadlessKit {};

// These run against a started headless kit, so the calls fail for the state the kit is in rather
// than because it was never started.
TEST_F(LastErrorOfTheWindow, TheFrameBackendAndMessageBoxes)
{
    const FailureCase cases[] = {
        {"set a draw target that is none", [] { return int64_t(SetDrawTarget(3)); }, -1, "no draw target 3"},
        {"start twice", [] { return int64_t(InitKit()); }, -1, "started already"},
        {"change the backend while running", [] { return int64_t(KitSetBackend(KitNullBackend())); }, -1,
         "while the kit runs"},
        {"change the identity while running",
         [] {
             const KitIdentity identity = {"Game", "org.example.Game", "game"};
             return int64_t(KitSetIdentity(&identity));
         },
         -1, "while the kit runs"},
        {"ask headless", [] { return int64_t(MessageBoxA(nullptr, "Go on?", "Question", MB_YESNO)); }, 0,
         "no message box is shown headless (Question)"},
        {"process messages after a close request",
         [] {
             // After a pushed quit event, ProcessMessages fails. The next case shows that the
             // closed state stays for later calls without any new event.
             SDL_Event quit = {};
             quit.type = SDL_QUIT;
             SDL_PushEvent(&quit);
             return int64_t(ProcessMessages());
         },
         -1, "the window was closed"},
        {"process messages once closed", [] { return int64_t(ProcessMessages()); }, -1, "the window was closed"},
    };
    ExpectReasons(cases, std::size(cases));
}

// Sound on SDL's silent device, headless.
class LastErrorOfSound : public testing::Test {
protected:
    // Sound is started on a headless kit. noise.wav holds 4000 'Z' bytes, which the cases expect
    // to fail decoding in every storage mode.
    void SetUp() override
    {
        SetLogOutput(0);
        KitSetHeadless(1);
        KitSetAudioEnabled(1);
        ASSERT_EQ(KitSoundStart(), 0);
        folder = std::filesystem::temp_directory_path() / ("kit-last-error-sound-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "noise.wav") << std::string(4000, 'Z');
    }
    void TearDown() override
    {
        // The cases change the storage mode, so it is put back to 0 before sound ends.
        SetSoundStorageMode(0);
        KitSoundEnd();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

TEST_F(LastErrorOfSound, LoadsPlaysAndHandles)
{
    const std::string missing = (folder / "missing.wav").string();
    const std::string noise = (folder / "noise.wav").string();
    // A missing file gives different reasons by mode: "cannot open file" in mode 0 and "no file"
    // in mode 3.
    auto loadIn = [](int mode, const std::string& path) {
        SetSoundStorageMode(mode);
        return int64_t(LoadSound(path.c_str(), 1, -1));
    };
    const FailureCase cases[] = {
        {"load no path", [] { return int64_t(LoadSound(nullptr, 1, -1)); }, -1, "no sound path"},
        {"load a missing sound whole", [&] { return loadIn(0, missing); }, -1, "cannot open file"},
        {"load a missing sound streamed", [&] { return loadIn(3, missing); }, -1, "no file"},
        {"decode noise whole", [&] { return loadIn(0, noise); }, -1, "cannot decode sound"},
        {"decode noise streamed from memory", [&] { return loadIn(2, noise); }, -1, "cannot decode sound"},
        {"decode noise streamed from the file", [&] { return loadIn(3, noise); }, -1, "cannot decode sound"},
        {"play a handle never given", [] { return int64_t(PlaySound(77, PlayTypeOnce, 1)); }, -1,
         "no sound has the handle 77"},
        {"ask about a handle never given", [] { return int64_t(IsSoundPlaying(77)); }, -1, "handle 77"},
        {"stop a handle never given", [] { return int64_t(StopSound(77)); }, -1, "handle 77"},
        {"set the volume of a handle never given", [] { return int64_t(SetSoundVolume(128, 77)); }, -1,
         "handle 77"},
        {"read the state of a handle never given",
         [] {
             KitSoundState state;
             return int64_t(KitReadSoundState(77, &state));
         },
         -1, "handle 77"},
    };
    ExpectReasons(cases, std::size(cases));
}

// A play type and a state buffer that are none, for a sound that loaded: a
// hundredth of a second of 16-bit mono silence.
TEST_F(LastErrorOfSound, ArgumentsForALoadedSound)
{
    std::string wave = "RIFF....WAVEfmt ";
    const unsigned char format[] = {16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
    wave.append(reinterpret_cast<const char*>(format), sizeof format);
    wave += "data";
    // The data chunk's size follows its tag as four little-endian bytes.
    const uint32_t dataBytes = 882;
    for (int shift = 0; shift < 32; shift += 8) {
        wave.push_back(char(dataBytes >> shift));
    }
    wave.append(dataBytes, '\0');
    // The RIFF size counts every byte after its own 8-byte header. It is written little-endian
    // over the four placeholder dots at offset 4.
    const uint32_t riffBytes = uint32_t(wave.size() - 8);
    for (int i = 0; i < 4; ++i) {
        wave[size_t(4 + i)] = char(riffBytes >> (8 * i));
    }
    const std::string path = (folder / "silence.wav").string();
    std::ofstream(path, std::ios::binary) << wave;
    const SoundHandle sound = LoadSound(path.c_str(), 1, -1);
    // The cases below need a real handle, so a load failure stops the test and shows its reason.
    ASSERT_GT(sound, 0) << KitLastError();
    const FailureCase cases[] = {
        {"play in a way that is none", [&] { return int64_t(PlaySound(sound, 2, 1)); }, -1, "no play type 2"},
        {"read the state into nothing", [&] { return int64_t(KitReadSoundState(sound, nullptr)); }, -1, "no room"},
    };
    ExpectReasons(cases, std::size(cases));
}

class LastErrorOfImages : public HeadlessKit {};

TEST_F(LastErrorOfImages, ImagesTextAndTheBackBuffer)
{
    const std::string missing = PathOf("missing.png");
    const std::string notPng = PathOf("not.png");
    std::ofstream(notPng) << "not a picture at all";
    const std::string small = PathOf("small.png");
    ASSERT_TRUE(WritePng(small, SolidPixels(8, 8, 0xFFFFFFFF)));
    // The file carries a valid PNG signature followed by text, so it gets past the signature check
    // and fails in decoding. That separates "PNG decoding failed" from "not a PNG image".
    std::ofstream(PathOf("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n and then nothing";
    const std::string broken = PathOf("broken.png");
    ImageHandle cells[4];
    const FailureCase cases[] = {
        {"draw an image never loaded", [] { return int64_t(DrawImage(0, 0, 12345, 1)); }, -1,
         "no image has the handle 12345"},
        {"load a missing image", [&] { return int64_t(LoadImage(missing.c_str(), 0)); }, -1, "cannot open image"},
        {"load a file that is no PNG", [&] { return int64_t(LoadImage(notPng.c_str(), 0)); }, -1, "not a PNG image"},
        {"load a PNG cut short", [&] { return int64_t(LoadImage(broken.c_str(), 0)); }, -1, "PNG decoding failed"},
        {"load no cells", [&] { return int64_t(LoadImageCells(small.c_str(), 0, 1, 1, 4, 4, cells, 0)); }, -1,
         "0 cells"},
        {"load cells of no grid", [&] { return int64_t(LoadImageCells(small.c_str(), 4, 0, 2, 4, 4, cells, 0)); },
         -1, "not a grid"},
        {"load cells larger than the image",
         [&] { return int64_t(LoadImageCells(small.c_str(), 4, 2, 2, 8, 8, cells, 0)); }, -1, "larger than the image"},
        {"set no font size", [] { return int64_t(SetFontSize(0)); }, -1, "no font size 0"},
        {"draw no text",
         [] {
             // Through a pointer, which the compiler's format check does not follow.
             int (*draw)(int, int, Color, const char*, ...) = DrawFormattedText;
             return int64_t(draw(0, 0, 0, nullptr));
         },
         -1, "no text"},
        {"read the back buffer into nothing", [] { return int64_t(KitReadBackBuffer(nullptr)); }, -1, "no room"},
        {"save the back buffer where it cannot go",
         [&] { return int64_t(KitSaveBackBuffer((missing + "/frame.png").c_str())); }, -1, "cannot write"},
    };
    ExpectReasons(cases, std::size(cases));
}

}  // namespace
