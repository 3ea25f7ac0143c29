// The folder layer: settings, the stream table and its mode, full paths, the
// search for the archive that stands for a folder, the memo and the shared
// archive table.
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/archive/layer_fixture.h"

namespace layer_test {
namespace {

// ---- Settings ----

TEST_F(LayerTest, ExtensionIsStoredUpTo63CharactersAndOtherwiseCleared)
{
    std::string longest(63, 'x');
    std::string tooLong(64, 'x');
    struct Case {
        const char* extension;
        const char* stored;
    } cases[] = {
        {"dat", "dat"},
        {"Pak", "Pak"},  // letter case kept
        {longest.c_str(), longest.c_str()},
        {tooLong.c_str(), ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SetArchiveExtension("something");
        EXPECT_EQ(SetArchiveExtension(c.extension), 0);
        EXPECT_STREQ(ArchiveLayerCurrentSettings().extension, c.stored) << (c.extension ? c.extension : "(none)");
        EXPECT_EQ(ArchiveLayerCurrentSettings().extensionLength, static_cast<int>(strlen(c.stored)));
    }
}

TEST_F(LayerTest, ClearedExtensionSearchesForDozArchives)
{
    WriteArchive("data.doz", GameTree());
    SetArchiveExtension(std::string(64, 'x').c_str());
    int slot;
    char archivePath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, archivePath, nullptr), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/data") + ".DOZ");
}

TEST_F(LayerTest, KeyStringKeepsTwelveCharactersAndNoneOrEmptyClearsIt)
{
    struct Case {
        const char* key;
        int set;
        const char* stored;
    } cases[] = {
        {"0123456789ABC", 1, "0123456789AB"},
        {"0123456789AB", 1, "0123456789AB"},
        {"abc", 1, "abc"},
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SetArchiveKeyString("previous");
        EXPECT_EQ(SetArchiveKeyString(c.key), 0);
        EXPECT_EQ(ArchiveLayerCurrentSettings().keyStringSet, c.set) << (c.key ? c.key : "(none)");
        EXPECT_STREQ(ArchiveLayerCurrentSettings().keyString, c.stored);
    }
}

TEST_F(LayerTest, KeyStringDecidesWhichArchivesOpen)
{
    WriteArchive("data.dat", GameTree());
    WriteArchive("keyless.dat", GameTree(), 4, nullptr);
    int slot;

    // Without a key string the keyed archive counts as absent; the default key opens the other.
    SetArchiveKeyString(nullptr);
    EXPECT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), -1);
    EXPECT_EQ(ResolveArchivePath("keyless/graphics/title.png", &slot, nullptr, nullptr), 0);

    // Only the first 12 characters count; an archive already open keeps its key.
    SetArchiveKeyString("TestKey12345 and more");
    EXPECT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    EXPECT_EQ(ResolveArchivePath("keyless/sounds/bgm.mp3", &slot, nullptr, nullptr), 0);
    EXPECT_EQ(ReferencesOf("keyless.dat"), 2);
}

// ---- The stream function table ----

TEST_F(LayerTest, RegisteringInstallsTheArchiveSetAndTheModeSwitchSwapsDefaultSets)
{
    EXPECT_TRUE(ArchiveLayerCurrentSettings().archiveMode);
    EXPECT_EQ(InForce().open, ArchiveLayerOpen);
    EXPECT_EQ(InForce().findClose, ArchiveLayerFindClose);

    SetUseArchiveFlag(0);
    EXPECT_FALSE(ArchiveLayerCurrentSettings().archiveMode);
    EXPECT_EQ(InForce().open, KitPlainStreamFunctions()->open);
    EXPECT_EQ(InForce().read, KitFileRead);
    EXPECT_EQ(InForce().findFirst, KitFindFirst);

    SetUseArchiveFlag(7);
    EXPECT_TRUE(ArchiveLayerCurrentSettings().archiveMode);
    EXPECT_EQ(InForce().open, ArchiveLayerOpen);
    EXPECT_EQ(InForce().idleCheck, ArchiveLayerIdleCheck);
    EXPECT_EQ(InForce().getDir, ArchiveLayerGetDir);
}

TEST_F(LayerTest, ModeSwitchLeavesACallersTableInPlace)
{
    StreamFunctionTable own = InForce();
    own.open = KitPlainStreamFunctions()->open;
    own.close = KitFileClose;
    InstallStreamFunctions(&own);
    EXPECT_EQ(InForce().open, KitPlainStreamFunctions()->open);
    EXPECT_EQ(InForce().tell, ArchiveLayerTell);

    SetUseArchiveFlag(0);
    EXPECT_FALSE(ArchiveLayerCurrentSettings().archiveMode);
    EXPECT_EQ(InForce().open, KitPlainStreamFunctions()->open);
    EXPECT_EQ(InForce().tell, ArchiveLayerTell);

    // Installing none puts the current mode's default set back.
    InstallStreamFunctions(nullptr);
    EXPECT_EQ(InForce().tell, KitFileTell);
    SetUseArchiveFlag(1);
    EXPECT_EQ(InForce().tell, ArchiveLayerTell);
}

TEST_F(LayerTest, DirectorySlotsOfBothSets)
{
    std::filesystem::create_directories(play + "/sub");
    const std::string sub = (std::filesystem::path(play) / "sub").string();  // as the host writes it
    char buffer[CurrentDirectoryMax];

    EXPECT_EQ(KitStreamChangeDir("sub"), 0);
    EXPECT_EQ(KitStreamGetDir(buffer), 0);
    EXPECT_EQ(std::string(buffer), sub);
    EXPECT_EQ(KitStreamChangeDir("no such folder"), 0);  // failure is not reported
    KitStreamGetDir(buffer);
    EXPECT_EQ(std::string(buffer), sub);

    SetUseArchiveFlag(0);
    EXPECT_NE(KitStreamChangeDir(".."), 0);
    EXPECT_EQ(KitStreamGetDir(buffer), static_cast<int>(play.size()));
    EXPECT_EQ(std::string(buffer), play);
    EXPECT_EQ(KitStreamChangeDir("no such folder"), 0);
}

TEST_F(LayerTest, StartInstallsTheDefaultAndRecordsTheDirectoryThatEndReturnsTo)
{
    std::filesystem::create_directories(play + "/elsewhere");
    WriteArchive("data.dat", GameTree());
    StreamFunctionTable own = InForce();
    own.open = KitPlainStreamFunctions()->open;
    InstallStreamFunctions(&own);

    // An unreferenced archive is closed by the start; a referenced one survives the end.
    int slot;
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    ReleaseArchiveReference(slot);
    ASSERT_EQ(ArchiveLayerOpenArchiveCount(), 1);
    EXPECT_EQ(ArchiveLayerStart(), 0);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
    EXPECT_EQ(InForce().open, ArchiveLayerOpen);
    EXPECT_EQ(std::string(ArchiveLayerStartDirectory()), play);

    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    std::filesystem::current_path("elsewhere");
    EXPECT_EQ(ArchiveLayerEnd(), 0);
    EXPECT_EQ(std::filesystem::current_path().string(), play);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
}

// ---- Full paths ----

TEST_F(LayerTest, FullPathsAreAbsoluteUpperCasedAndNormalised)
{
    std::string here = FullForm(play);
    std::string parent = FullForm(root);
    // On a host with drives the current one leads every full path, and
    // "C:" names a drive; elsewhere the root is an empty drive.
    const bool drives = KitPathDriveLength("C:") == 2;
    const std::string drive = here.substr(0, size_t(KitPathDriveLength(here.c_str())));
    const bool onC = drive == "C:";
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"./data//sounds/../graphics/title.png", here + "\\DATA\\GRAPHICS\\TITLE.PNG"},
        {"data\\graphics\\TITLE.PNG", here + "\\DATA\\GRAPHICS\\TITLE.PNG"},
        {"data/graphics/", here + "\\DATA\\GRAPHICS"},
        {"title.png", here + "\\TITLE.PNG"},
        {"", here},
        {".", here},
        {"../x.png", parent + "\\X.PNG"},
        {"/abs/Dir/x.png", drive + "\\ABS\\DIR\\X.PNG"},
        {"\\abs\\x.png", drive + "\\ABS\\X.PNG"},
        {"/", drive + "\\"},
        {"/../../a", drive + "\\A"},  // never above the root
        {"/a/b/../../..", drive + "\\"},
        // A network path with drives; the root without.
        {"//server/share/x", drives ? "\\\\SERVER\\SHARE\\X" : drive + "\\SERVER\\SHARE\\X"},
        {"\\\\server\\x", drives ? "\\\\SERVER\\X" : drive + "\\SERVER\\X"},
        // Without drives a relative name; with them, a drive and its root.
        {"C:/data/x.png", drives ? "C:\\DATA\\X.PNG" : here + "\\C:\\DATA\\X.PNG"},
        {"c:x", !drives ? here + "\\C:X" : onC ? here + "\\X"
                                               : "C:\\X"},
        // Host paths are UTF-8: no byte of a longer character is a separator
        // or a letter, and every separator separates.
        {"\xE8\xA1\xA8/a", here + "\\\xE8\xA1\xA8\\A"},  // 表
        {"\xE3\x83\x86"
         "a/..",
         here},
        {"\xE3\x83\x86"
         "a",
         here + "\\\xE3\x83\x86"
                "A"},                       // テa: the letter after it is upper-cased
        {"\x83\x5C\\..\\z", here + "\\Z"},  // a Shift-JIS pair is two bytes here: its 0x5C separates
    };
    for (const Case& c : cases) {
        char full[ArchivePathMax];
        EXPECT_EQ(MakeFullPath(c.path, full), 0) << c.path;
        EXPECT_EQ(std::string(full), c.expected) << c.path;
    }
    char full[ArchivePathMax];
    EXPECT_EQ(MakeFullPath(nullptr, full), 0);
    EXPECT_EQ(std::string(full), here);
}

// The path rules as functions of strings, the same on every host: with
// drives and network paths as on Windows, and without, as on POSIX hosts.
TEST(FullPathRules, DrivesNetworkPathsAndTheCandidateWalk)
{
    const struct {
        const char* current;
        const char* path;
        bool drives;
        const char* expected;
        int candidateStart;  // of the expected full path
    } cases[] = {
        {"C:\\Play", "./data//sounds/../graphics/title.png", true, "C:\\PLAY\\DATA\\GRAPHICS\\TITLE.PNG", 0},
        {"C:\\Play", "\\x", true, "C:\\X", 0},
        {"C:\\Play", "d:/x", true, "D:\\X", 0},
        {"C:\\Play", "c:x", true, "C:\\PLAY\\X", 0},
        {"C:\\", "..\\..", true, "C:\\", 0},
        // A network current folder keeps its two separators.
        {"\\\\server\\share\\play", "data\\x.png", true, "\\\\SERVER\\SHARE\\PLAY\\DATA\\X.PNG", 2},
        {"//server/share/play", "data/x.png", true, "\\\\SERVER\\SHARE\\PLAY\\DATA\\X.PNG", 2},
        {"\\\\server\\share\\play", "\\x", true, "\\\\SERVER\\SHARE\\X", 2},  // the share's root
        {"C:\\Play", "\\\\other\\s\\x", true, "\\\\OTHER\\S\\X", 2},
        {"\\\\server\\share", "C:x", true, "C:\\X", 0},
        // Without drives "//" is the root, and "C:" an ordinary name.
        {"/play", "//server/x", false, "\\SERVER\\X", 1},
        {"/play", "C:x", false, "\\PLAY\\C:X", 1},
        {"/", "..", false, "\\", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + c.path);
        char full[ArchivePathMax];
        ASSERT_EQ(MakeFullPathFrom(c.current, c.path, c.drives, full), 0);
        EXPECT_EQ(std::string(full), c.expected);
        EXPECT_EQ(ArchiveCandidateStart(full, c.drives), c.candidateStart);
    }
}

TEST_F(LayerTest, FullPathsLongerThan255BytesAreRefused)
{
    // The drive (on a host with drives), "\X" components and one "\XY": a
    // full path of exactly 255 bytes.
    const size_t drive = size_t(KitPathDriveLength(play.c_str()));
    std::string fits;
    while (drive + fits.size() + 2 <= 252) {
        fits += "/x";
    }
    fits += "/xy";
    ASSERT_EQ(drive + fits.size(), 255u);
    char full[ArchivePathMax];
    EXPECT_EQ(MakeFullPath(fits.c_str(), full), 0);
    EXPECT_EQ(strlen(full), 255u);
    EXPECT_EQ(MakeFullPath((fits + "/././.").c_str(), full), 0);
    EXPECT_EQ(MakeFullPath((fits + "z").c_str(), full), -1);
    EXPECT_STREQ(full, "");
    EXPECT_EQ(MakeFullPath((fits + "/y").c_str(), full), -1);
    EXPECT_EQ(MakeFullPath(std::string(1000, 'a').c_str(), full), -1);
    // An overlong component is refused even when a later ".." would drop it again.
    EXPECT_EQ(MakeFullPath(("/" + std::string(300, 'y') + "/..").c_str(), full), -1);
}

// Splits a full path into its components by the host's rule; false when it
// is not of the full form (the host's drive, if any, or a network path's
// first "\", then "\" and no empty, "." or ".." component).
bool SplitFullPath(const std::string& fullWithDrive, std::vector<std::string>* components)
{
    const bool network = KitPathDriveLength("C:") != 0 && fullWithDrive.rfind("\\\\", 0) == 0;
    const std::string full =
        fullWithDrive.substr(network ? 1 : size_t(KitPathDriveLength(fullWithDrive.c_str())));
    if (full.empty() || full[0] != '\\') {
        return false;
    }
    if (full == "\\") {
        return true;
    }
    std::string component;
    for (size_t i = 1; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '\\') {
            if (component.empty() || component == "." || component == "..") {
                return false;
            }
            components->push_back(component);
            component.clear();
            continue;
        }
        uint8_t byte = static_cast<uint8_t>(full[i]);
        component += full[i];
        if (IsLeadByte(KitCharCodeType(), byte) && i + 1 < full.size()) {
            component += full[++i];
        }
    }
    return true;
}

TEST_F(LayerTest, FullPathsOfArbitraryBytesStayInFormAndInBounds)
{
    const char alphabet[] = {'a', 'z', 'Q', '.', '.', '/', '\\', ':', '\x83', '\x5C', '\xE0', '\x61', '\xFF', '\x80', '\x2F'};
    std::mt19937 random(11);
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string path;
        size_t length = random() % 300;
        for (size_t i = 0; i < length; ++i) {
            path += alphabet[random() % sizeof alphabet];
        }
        // Exactly ArchivePathMax bytes on the heap, so a write past them is caught.
        std::vector<char> full(ArchivePathMax);
        if (MakeFullPath(path.c_str(), full.data()) != 0) {
            EXPECT_EQ(full[0], '\0');
            ++refused;
            continue;
        }
        std::string result(full.data());
        ASSERT_LE(result.size(), 255u);
        std::vector<std::string> components;
        ASSERT_TRUE(SplitFullPath(result, &components)) << path;
        for (const std::string& component : components) {
            for (size_t i = 0; i < component.size(); ++i) {
                if (IsLeadByte(KitCharCodeType(), static_cast<uint8_t>(component[i])) && i + 1 < component.size()) {
                    ++i;
                } else {
                    ASSERT_FALSE(component[i] >= 'a' && component[i] <= 'z') << path;
                }
            }
        }
        // A full path is its own full path.
        std::vector<char> again(ArchivePathMax);
        ASSERT_EQ(MakeFullPath(result.c_str(), again.data()), 0);
        ASSERT_EQ(std::string(again.data()), result) << path;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 20000);
}

// ---- Which archive stands for a path ----

TEST_F(LayerTest, DataFolderResolvesIntoDataDat)
{
    WriteArchive("data.dat", GameTree());
    int slot = -1;
    char archivePath[ArchivePathMax];
    char innerPath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, archivePath, innerPath), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/data") + ".dat");
    EXPECT_STREQ(innerPath, "GRAPHICS\\TITLE.PNG");
    EXPECT_EQ(ArchiveLayerSharedArchive(slot)->referenceCount, 1);
    EXPECT_STREQ(ArchiveLayerCurrentMemo().archiveName, archivePath);
    EXPECT_EQ(ArchiveLayerCurrentMemo().prefixLength, static_cast<int>(FullForm(play + "/data").size()));
    EXPECT_EQ(ArchiveLayerCurrentMemo().slot, slot);
}

TEST_F(LayerTest, SecondPathUnderTheFolderResolvesByTheMemo)
{
    WriteArchive("data.dat", GameTree());
    int first, second;
    char innerPath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &first, nullptr, nullptr), 0);
    // A shorter candidate appears: the memo still answers without a search.
    WriteArchive("../play.dat", GameTree());
    ASSERT_EQ(ResolveArchivePath("data/sounds/bgm.mp3", &second, nullptr, innerPath), 0);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(innerPath, "SOUNDS\\BGM.MP3");
    EXPECT_EQ(ArchiveLayerSharedArchive(first)->referenceCount, 2);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
}

TEST_F(LayerTest, MemoNeedsAWholeFolderNameAtTheStart)
{
    WriteArchive("data.dat", GameTree());
    WriteArchive("database.dat", GameTree());
    int slot;
    char archivePath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    ASSERT_EQ(ResolveArchivePath("database/graphics/title.png", &slot, archivePath, nullptr), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/database") + ".dat");
    // "data" alone names the file data, not a folder under it.
    EXPECT_EQ(ResolveArchivePath("data", &slot, nullptr, nullptr), -1);
}

TEST_F(LayerTest, ShortestLeadingFolderWins)
{
    WriteArchive("data.dat", GameTree());
    WriteArchive("data/graphics.dat", Directory("", {File("title.png", "deeper")}));
    int slot;
    char archivePath[ArchivePathMax];
    char innerPath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, archivePath, innerPath), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/data") + ".dat");
    EXPECT_STREQ(innerPath, "GRAPHICS\\TITLE.PNG");
}

TEST_F(LayerTest, DeeperFoldersAndTheCurrentDirectoryItselfAreCandidates)
{
    struct Case {
        const char* archive;
        const char* path;
        std::string archivePath;
        const char* innerPath;
    } cases[] = {
        {"data/graphics.dat", "data/graphics/title.png", FullForm(play + "/data/graphics") + ".dat", "TITLE.PNG"},
        // A path with no folder part still tries the folders above it.
        {"../play.dat", "title.png", FullForm(play) + ".dat", "TITLE.PNG"},
        {"../play.dat", "data/graphics/title.png", FullForm(play) + ".dat", "DATA\\GRAPHICS\\TITLE.PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WriteArchive(c.archive, GameTree());
        int slot;
        char archivePath[ArchivePathMax];
        char innerPath[ArchivePathMax];
        ArchiveLayerForgetMemo();
        ASSERT_EQ(ResolveArchivePath(c.path, &slot, archivePath, innerPath), 0);
        EXPECT_EQ(archivePath, c.archivePath);
        EXPECT_STREQ(innerPath, c.innerPath);
        ReleaseArchiveReference(slot);
        ReleaseUnusedArchives();
        std::filesystem::remove(play + "/" + c.archive);
    }
}

TEST_F(LayerTest, EquivalentSpellingsResolveAlike)
{
    WriteArchive("data.dat", GameTree());
    const char* spellings[] = {
        "data\\graphics\\TITLE.PNG",
        "./data/graphics/title.png",
        "data//graphics/x/../title.png",
        "DATA/Graphics/title.png",
    };
    int firstSlot = -1;
    for (const char* path : spellings) {
        ArchiveLayerForgetMemo();  // each spelling goes through the search
        int slot;
        char innerPath[ArchivePathMax];
        ASSERT_EQ(ResolveArchivePath(path, &slot, nullptr, innerPath), 0) << path;
        EXPECT_STREQ(innerPath, "GRAPHICS\\TITLE.PNG") << path;
        if (firstSlot < 0) {
            firstSlot = slot;
        }
        EXPECT_EQ(slot, firstSlot) << path;
    }
    EXPECT_EQ(ArchiveLayerSharedArchive(firstSlot)->referenceCount, 4);
}

TEST_F(LayerTest, NoArchiveForAnyFolder)
{
    WriteLoose("data/graphics/title.png", "loose");
    WriteLoose("data.dat", "not an archive at all");  // counts as absent
    int slot;
    EXPECT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), -1);
    EXPECT_EQ(ResolveArchivePath("/", &slot, nullptr, nullptr), -1);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
    EXPECT_EQ(ArchiveLayerCurrentMemo().prefixLength, 0);
}

TEST_F(LayerTest, OverlongPathsDoNotResolve)
{
    WriteArchive("data.dat", GameTree());
    int slot;
    std::string longPath = "data/" + std::string(300, 'n') + ".png";
    EXPECT_EQ(ResolveArchivePath(longPath.c_str(), &slot, nullptr, nullptr), ResolveTooLong);
    // A folder whose candidate would not fit in 255 bytes is no archive.
    std::string deep = std::string(255 - FullForm(play).size() - 4, 'd') + "/x";
    EXPECT_EQ(ResolveArchivePath(deep.c_str(), &slot, nullptr, nullptr), -1);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
}

TEST_F(LayerTest, MemoSurvivesAnExtensionChangeAndOtherFoldersUseTheNewOne)
{
    WriteArchive("data.dat", GameTree());
    WriteArchive("other.pak", GameTree());
    WriteArchive("other.dat", GameTree());
    int slot;
    char archivePath[ArchivePathMax];
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    SetArchiveExtension("pak");
    ASSERT_EQ(ResolveArchivePath("data/sounds/bom.wav", &slot, archivePath, nullptr), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/data") + ".dat");
    ASSERT_EQ(ResolveArchivePath("other/sounds/bom.wav", &slot, archivePath, nullptr), 0);
    EXPECT_EQ(archivePath, FullForm(play + "/other") + ".pak");
}

TEST_F(LayerTest, MemoReopensAClosedArchiveAndFailsWithoutSearchWhenItIsGone)
{
    WriteArchive("data.dat", GameTree());
    WriteArchive("data/graphics.dat", GameTree());
    int slot;
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    ReleaseArchiveReference(slot);
    ReleaseUnusedArchives();
    ASSERT_EQ(ArchiveLayerOpenArchiveCount(), 0);

    // The memo names an empty slot: the archive is opened again by its path.
    ASSERT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), 0);
    EXPECT_EQ(ReferencesOf("data.dat"), 1);
    ReleaseArchiveReference(slot);
    ReleaseUnusedArchives();

    // Once data.dat is gone, the memo's miss ends the resolution: graphics.dat is not tried.
    std::filesystem::remove(play + "/data.dat");
    EXPECT_EQ(ResolveArchivePath("data/graphics/title.png", &slot, nullptr, nullptr), -1);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0);
}

// ---- The shared archive table ----

TEST_F(LayerTest, AcquireCountsReferencesPerPathAndReleaseStopsAtZero)
{
    WriteArchive("a.dat", GameTree());
    WriteArchive("b.dat", GameTree());
    std::string a = FullForm(play + "/a") + ".dat";
    std::string b = FullForm(play + "/b") + ".dat";
    int slotA = AcquireArchive(-1, a.c_str());
    ASSERT_GE(slotA, 0);
    int slotB = AcquireArchive(slotA, b.c_str());  // a hint of another path is only a hint
    ASSERT_GE(slotB, 0);
    EXPECT_NE(slotB, slotA);
    EXPECT_EQ(AcquireArchive(slotA, a.c_str()), slotA);
    EXPECT_EQ(AcquireArchive(-1, a.c_str()), slotA);
    EXPECT_EQ(AcquireArchive(slotB, a.c_str()), slotA);
    EXPECT_EQ(ArchiveLayerSharedArchive(slotA)->referenceCount, 4);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 2);
    EXPECT_EQ(AcquireArchive(-1, (FullForm(play) + "\\C.dat").c_str()), -1);
    EXPECT_EQ(AcquireArchive(9999, a.c_str()), slotA);

    EXPECT_EQ(ReleaseArchiveReference(slotB), 0);
    EXPECT_EQ(ReleaseArchiveReference(slotB), 0);
    EXPECT_EQ(ArchiveLayerSharedArchive(slotB)->referenceCount, 0);
    EXPECT_EQ(ReleaseArchiveReference(-1), -1);
    EXPECT_EQ(ReleaseArchiveReference(MaxSharedArchives), -1);

    // Only archives without references are closed; they stay open until then.
    ReleaseUnusedArchives();
    EXPECT_EQ(ArchiveLayerSharedArchive(slotB), nullptr);
    EXPECT_NE(ArchiveLayerSharedArchive(slotA), nullptr);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
}

TEST_F(LayerTest, AcquireGivesUpCleanlyWhenTheRecordCannotBeMade)
{
    WriteArchive("a.dat", GameTree());
    std::string a = FullForm(play + "/a") + ".dat";
    // Failing at each allocation on the way in turn leaves nothing open.
    int allowed = 0;
    for (; allowed < 16; ++allowed) {
        KitSetAllocFailAfter(allowed);
        int slot = AcquireArchive(-1, a.c_str());
        KitSetAllocFailAfter(-1);
        if (slot >= 0) {
            break;
        }
        EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 0) << allowed;
    }
    EXPECT_GT(allowed, 0);
    EXPECT_LT(allowed, 16);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), 1);
}

TEST_F(LayerTest, FullTableOfReferencedArchivesFallsBackToPlainFiles)
{
    // One small archive copied 512 times, each a folder of its own.
    Bytes image = Scrambled(Build(Directory("", {File("x.txt", "inside")}), 4, 932).bytes, KeyFor(TestKey));
    for (int i = 0; i < MaxSharedArchives + 1; ++i) {
        WriteFile(play + "/a" + std::to_string(i) + ".dat", image);
    }
    for (int i = 0; i < MaxSharedArchives; ++i) {
        int slot;
        ASSERT_EQ(ResolveArchivePath(("a" + std::to_string(i) + "/x.txt").c_str(), &slot, nullptr, nullptr), 0) << i;
        EXPECT_EQ(slot, i);
    }
    ASSERT_EQ(ArchiveLayerOpenArchiveCount(), MaxSharedArchives);

    std::string last = "a" + std::to_string(MaxSharedArchives) + "/x.txt";
    WriteLoose(last, "loose");
    int slot;
    EXPECT_EQ(ResolveArchivePath(last.c_str(), &slot, nullptr, nullptr), -1);
    StreamHandle file = ArchiveLayerOpen(last.c_str(), 0, 1, 0);
    ASSERT_NE(file, 0);
    char buffer[8] = {};
    EXPECT_EQ(ArchiveLayerRead(buffer, 1, sizeof buffer, file), 5);
    EXPECT_STREQ(buffer, "loose");
    ArchiveLayerClose(file);

    // Once one archive is unreferenced, its slot is freed for the new one.
    ReleaseArchiveReference(300);
    ASSERT_EQ(ResolveArchivePath(last.c_str(), &slot, nullptr, nullptr), 0);
    EXPECT_EQ(slot, 300);
    EXPECT_EQ(ArchiveLayerOpenArchiveCount(), MaxSharedArchives);
}

// ---- Listing a folder that an archive stands for ----

TEST_F(LayerTest, FindListsTheEntriesOfAnArchivedFolder)
{
    WriteArchive("data.dat", GameTree());
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"data/graphics/*", {"title.png", "frame.png"}},
        {"data/GRAPHICS/*.PNG", {"title.png", "frame.png"}},
        {"data/graphics/t?tle.*", {"title.png"}},
        {"data/*", {"graphics", "sounds"}},
        {"data/sounds/*.wav", {"bom.wav"}},
        {"data/sounds/*.ogg", {}},
        {"data/nowhere/*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        KitFindData found;
        std::vector<std::string> names;
        int find = ArchiveLayerFindFirst(c.pattern, &found);
        if (find >= 0) {
            do {
                names.emplace_back(found.name);
            } while (ArchiveLayerFindNext(find, &found) == 0);
            EXPECT_EQ(ArchiveLayerFindClose(find), 0);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(ReferencesOf("data.dat"), 0);  // every find gave its reference back
    }

    KitFindData found;
    int find = ArchiveLayerFindFirst("data/sounds/bgm.*", &found);
    ASSERT_EQ(find, 1);  // numbered from 1, as the kit's finds are
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.attributes & KitAttributeDirectory, 0u);
    EXPECT_EQ(ReferencesOf("data.dat"), 1);
    EXPECT_EQ(ArchiveLayerFindNext(find, nullptr), -1);
    EXPECT_EQ(ArchiveLayerFindClose(find), 0);
    EXPECT_EQ(ArchiveLayerFindClose(find), -1);
    EXPECT_EQ(ArchiveLayerFindNext(-1, nullptr), -1);
    EXPECT_EQ(ArchiveLayerFindNext(0, nullptr), -1);
}

TEST_F(LayerTest, FindFallsBackToTheFolderOnDisk)
{
    WriteLoose("loose/one.txt", "1");
    WriteLoose("loose/two.txt", "2");
    KitFindData found;
    int find = ArchiveLayerFindFirst("loose/*.txt", &found);
    ASSERT_GE(find, 0);
    std::vector<std::string> names {found.name};
    while (ArchiveLayerFindNext(find, &found) == 0) {
        names.emplace_back(found.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"one.txt", "two.txt"}));
    EXPECT_EQ(ArchiveLayerFindClose(find), 0);
    EXPECT_EQ(ArchiveLayerFindFirst("missing/*", &found), -1);
}

}  // namespace
}  // namespace layer_test
