// File access: case-insensitive paths, read/seek/tell/eof, finds, the
// current directory, the log switch and the allocation hook.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/kit_test_hooks.h"

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders, then writes the bytes in binary mode, replacing any earlier
// file.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file in binary mode through its stream buffer.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CurrentDirectory()
{
    return fs::current_path().string();
}

// A temporary tree with names in mixed letter case; the test runs inside it.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging is switched off so that tests other than the log test write no log file.
        SetLogOutput(0);
        // The process id keeps the tree apart from that of any other run going on at the same
        // time.
        root = fs::temp_directory_path() / ("kit_file_" + std::to_string(getpid()));
        // Removes whatever an earlier run left, so every test starts from the same tree.
        fs::remove_all(root);
        WriteFile(root / "data/graphics/title.png", "title");
        WriteFile(root / "data/Sounds/BOM.wav", "bom");
        // Two files whose names differ only in case, beside a directory named in capitals, show
        // which of several matches an open picks.
        WriteFile(root / "dup/Same.txt", "upper");
        WriteFile(root / "dup/same.txt", "lower");
        WriteFile(root / "dup/SAMEDIR/x.txt", "x");
        WriteFile(root / "digits.bin", "0123456789");
        // Kept so that TearDown can return there before the tree is removed.
        startDirectory = CurrentDirectory();
        // SetCurrentDirectoryA returns non-zero on success and 0 on failure.
        ASSERT_NE(SetCurrentDirectoryA(root.c_str()), 0);
    }
    void TearDown() override
    {
        // Closes any handles a test left open, so the tree can be removed and the next test starts
        // with none.
        KitFilesEnd();
        fs::current_path(startDirectory);
        fs::remove_all(root);
    }
    // Contents of the file the path opens, or "<none>" when the open fails.
    std::string Contents(const std::string& path)
    {
        int file = KitFileOpen(path.c_str());
        // 0 is the handle of a failed open.
        if (file == 0) {
            return "<none>";
        }
        char buffer[64] = {};
        // Reads at most 63 bytes; a negative count, as from an error, gives an empty string.
        int64_t count = KitFileRead(buffer, 1, sizeof buffer - 1, file);
        EXPECT_EQ(KitFileClose(file), 0);
        return std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0);
    }
    fs::path root;
    std::string startDirectory;
};

TEST_F(FileTest, OpenMatchesNamesWithoutRegardToCase)
{
    struct Case {
        std::string path;
        std::string contents;
    } cases[] = {
        {"data/graphics/title.png", "title"},
        {"DATA/Graphics/TITLE.PNG", "title"},
        {"data\\graphics\\title.png", "title"},
        {".\\Data//SOUNDS/bom.WAV", "bom"},
        {"data/graphics/../Sounds/bom.wav", "bom"},
        {"data/GRAPHICS/../SOUNDS/BOM.WAV", "bom"},
        {root.string() + "/DATA/GRAPHICS/TITLE.PNG", "title"},
        {"dup/same.txt", "lower"},  // an exact match comes first
        {"dup/Same.txt", "upper"},
        {"dup/SAME.TXT", "upper"},  // otherwise the smallest name in byte order
        {"DUP/samedir/X.TXT", "x"},
        {"data/graphics/none.png", "<none>"},
        {"nodir/title.png", "<none>"},
        {"data/graphics", "<none>"},  // a directory is not a file
        // Nor is a FIFO, a socket or a device: an open of one could wait for a writer forever.
        {"PIPE.DAT", "<none>"},
        {"socket", "<none>"},
        {"/dev/null", "<none>"},
        {"data/graphics/title.png/x", "<none>"},
        {"", "<none>"},
    };
    // The FIFO is made in lower case but opened as "PIPE.DAT", so the case-insensitive match finds
    // it and it is then refused for its kind.
    ASSERT_EQ(mkfifo("pipe.dat", 0644), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // bind creates a socket file named "socket" in the current directory, inside the test tree.
    std::strcpy(address.sun_path, "socket");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(Contents(c.path), c.contents) << c.path;
    }
    // A null path is refused with the failed-open handle 0.
    EXPECT_EQ(KitFileOpen(nullptr), 0);
    close(listener);
}

TEST_F(FileTest, ReadSeekTellAndEnd)
{
    int file = KitFileOpen("digits.bin");
    ASSERT_NE(file, 0);
    // A freshly opened file reports idle with 1.
    EXPECT_EQ(KitFileIsIdle(file), 1);
    char buffer[16] = {};

    // Elements as fread counts them: 10 bytes make two whole elements of 4.
    EXPECT_EQ(KitFileRead(buffer, 4, 3, file), 2);
    // Although only two elements count, all ten bytes are in the buffer, the last two from the
    // partial third element.
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The short read marks the end; -1 here means the end was reached.
    EXPECT_EQ(KitFileEof(file), -1);
    EXPECT_EQ(KitFileTell(file), 10);

    // Reading exactly up to the end does not mark the end; the next read does.
    ASSERT_EQ(KitFileSeek(file, 0, 0), 0);
    // Seeking clears the end mark.
    EXPECT_EQ(KitFileEof(file), 0);
    EXPECT_EQ(KitFileRead(buffer, 10, 1, file), 1);
    EXPECT_EQ(KitFileEof(file), 0);
    EXPECT_EQ(KitFileRead(buffer, 1, 1, file), 0);
    EXPECT_EQ(KitFileEof(file), -1);
    // An element size of 0 reads nothing and returns 0.
    EXPECT_EQ(KitFileRead(buffer, 0, 5, file), 0);

    // Origins 0, 1 and 2 are the start, the current position and the end. Traced: the end of 10
    // bytes; 3 from the start; 3 + 2 = 5; 10 - 1 = 9; 9 - 10 would fall before the start, so it is
    // refused and 9 kept; origin 7 does not exist; 20 from the start lies past the end.
    struct Seek {
        int64_t offset;
        int origin;
        int result;
        int64_t position;
    } seeks[] = {
        {0, 2, 0, 10}, {3, 0, 0, 3}, {2, 1, 0, 5}, {-1, 2, 0, 9}, {-10, 1, -1, 9},  // before the start: refused, position kept
        {4, 7, -1, 9},                                                              // no such origin
        {20, 0, 0, 20},                                                             // past the end is allowed; reads there find nothing
    };
    for (const Seek& s : seeks) {
        EXPECT_EQ(KitFileSeek(file, s.offset, s.origin), s.result) << s.offset << "," << s.origin;
        EXPECT_EQ(KitFileTell(file), s.position) << s.offset << "," << s.origin;
    }
    // Reading at 20, past the end, returns no elements and marks the end.
    EXPECT_EQ(KitFileRead(buffer, 1, 1, file), 0);
    EXPECT_EQ(KitFileEof(file), -1);
    EXPECT_EQ(KitFileClose(file), 0);
}

TEST_F(FileTest, BadHandlesAreRefused)
{
    int closed = KitFileOpen("digits.bin");
    ASSERT_NE(closed, 0);
    ASSERT_EQ(KitFileClose(closed), 0);
    char buffer[4];
    // 0 is never a handle, -1 is out of range, the closed handle is no longer valid and 100000 was
    // never issued; every call refuses each of them with -1.
    for (int bad : {0, -1, closed, 100000}) {
        EXPECT_EQ(KitFileClose(bad), -1) << bad;
        EXPECT_EQ(KitFileTell(bad), -1) << bad;
        EXPECT_EQ(KitFileSeek(bad, 0, 0), -1) << bad;
        EXPECT_EQ(KitFileRead(buffer, 1, 4, bad), -1) << bad;
        EXPECT_EQ(KitFileEof(bad), -1) << bad;
        EXPECT_EQ(KitFileIsIdle(bad), -1) << bad;
    }
}

TEST_F(FileTest, EndClosesWhatIsOpen)
{
    int first = KitFileOpen("digits.bin");
    int second = KitFileOpen("data/graphics/title.png");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    KitFilesEnd();
    // After KitFilesEnd every handle it closed is refused.
    EXPECT_EQ(KitFileTell(first), -1);
    EXPECT_EQ(KitFileClose(second), -1);
    // Opening works again after KitFilesEnd, so the file table stays usable.
    int again = KitFileOpen("digits.bin");
    EXPECT_NE(again, 0);
}

TEST_F(FileTest, WholeFileThroughTheStreamTable)
{
    // 256 MiB, the limit that most loads here pass.
    constexpr size_t MaxWholeFile = size_t(256) << 20;
    // The kit alone holds its plain set: every open and allocation here is the loader's own.
    StreamFunctionTable table;
    KitGetStreamFunctions(&table);
    // The table in use is the plain set, so the results below come from the loader alone.
    ASSERT_EQ(table.open, KitPlainStreamFunctions()->open);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(KitLoadWholeFile("DATA/GRAPHICS/TITLE.PNG", MaxWholeFile, &data, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "title");
    // Data loaded by KitLoadWholeFile is released with KitFree.
    KitFree(data);
    // The limit is the caller's: the five bytes of the title at a limit of four are refused.
    EXPECT_EQ(KitLoadWholeFile("data/graphics/title.png", 4, &data, &size), -1);
    EXPECT_NE(std::string(KitLastError()).find("too large"), std::string::npos) << KitLastError();
    // A limit equal to the size is allowed, so the limit is inclusive.
    ASSERT_EQ(KitLoadWholeFile("data/graphics/title.png", 5, &data, &size), 0);
    KitFree(data);

    std::vector<std::string> lines;
    // A lambda without captures converts to a plain function pointer, so it reaches the lines
    // through this static pointer.
    static std::vector<std::string>* sinkLines;
    sinkLines = &lines;
    KitSetLogSink([](const char* line) { sinkLines->push_back(line); });
    WriteFile(root / "empty.bin", "");
    EXPECT_EQ(KitLoadWholeFile("data/graphics/none.png", MaxWholeFile, &data, &size), -1);
    EXPECT_EQ(KitLoadWholeFile("empty.bin", MaxWholeFile, &data, &size), -1);
    // With a budget of 0 the next allocation fails, and the load must report it; -1 lifts the
    // budget again.
    KitSetAllocFailAfter(0);
    EXPECT_EQ(KitLoadWholeFile("digits.bin", MaxWholeFile, &data, &size), -1);
    KitSetAllocFailAfter(-1);
    // A sparse file takes no disk, and must take no memory either.
    {
        std::ofstream(root / "huge.wav").close();
        // Resizing an empty file makes it sparse, one byte past 256 MiB and so one byte over the
        // limit.
        std::filesystem::resize_file(root / "huge.wav", (uintmax_t(256) << 20) + 1);
    }
    EXPECT_EQ(KitLoadWholeFile("huge.wav", MaxWholeFile, &data, &size), -1);
    KitSetLogSink(nullptr);
    // Each of the four failed loads after the sink was set logs one line: the missing file, the
    // empty file, the failed allocation and the oversize file.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("data/graphics/none.png"), std::string::npos);
    EXPECT_NE(lines[2].find("digits.bin"), std::string::npos);
    EXPECT_NE(lines[3].find("too large"), std::string::npos);
}

TEST(KitMatchPattern, WildcardsWithoutRegardToCase)
{
    struct Case {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"*", "anything.txt", 1},
        {"*.png", "TITLE.PNG", 1},
        {"*.png", "title.pngx", 0},
        {"a?c", "ABC", 1},
        {"a?c", "ac", 0},
        {"a*c", "abbbc", 1},
        {"a*c", "abcd", 0},
        {"*a*b", "xaxab", 1},
        {"*.*", "README", 1},  // a trailing ".*" also matches no extension
        {"READ*.*", "readme", 1},
        {"*.txt", "README", 0},
        {"title.png", "Title.Png", 1},
        {"title.png", "title.pn", 0},
        {"", "", 1},
        {"?", "", 0},
    };
    // ? needs exactly one character and * any run, none included, with letters matched regardless
    // of case; "*a*b" on "xaxab" needs the first * to take more after matching at the first a
    // fails.
    for (const Case& c : cases) {
        EXPECT_EQ(KitMatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
    // A null pattern matches nothing.
    EXPECT_EQ(KitMatchPattern(nullptr, "x"), 0);
}

TEST_F(FileTest, FindListsMatchesInNameOrder)
{
    WriteFile(root / "list/Alpha.TXT", "aaaa");
    WriteFile(root / "list/beta.txt", "bb");
    WriteFile(root / "list/gamma.dat", "");
    fs::create_directories(root / "list/Sub");
    // Collects every name a find gives, then checks that the exhausted find stays exhausted and
    // that a second close is refused.
    auto names = [](const char* pattern) {
        std::vector<std::string> found;
        KitFindData data;
        int find = KitFindFirst(pattern, &data);
        if (find == -1) {
            return found;
        }
        do {
            found.push_back(data.name);
        } while (KitFindNext(find, &data) == 0);
        EXPECT_EQ(KitFindNext(find, &data), -1);
        EXPECT_EQ(KitFindClose(find), 0);
        EXPECT_EQ(KitFindClose(find), -1);
        return found;
    };
    using Names = std::vector<std::string>;
    // Names come in byte order, so capitals sort before lower case: "Alpha.TXT" and "Sub" come
    // before "beta.txt". Directories are listed like files, a pattern without wildcards still
    // finds its one match without regard to case, and a pattern ending in a separator finds
    // nothing.
    struct Case {
        const char* pattern;
        Names found;
    } cases[] = {
        {"list/*", {"Alpha.TXT", "Sub", "beta.txt", "gamma.dat"}},
        {"list/*.*", {"Alpha.TXT", "Sub", "beta.txt", "gamma.dat"}},
        {"LIST\\*.txt", {"Alpha.TXT", "beta.txt"}},
        {"list/?ETA.*", {"beta.txt"}},
        {"list/sub", {"Sub"}},
        {"list/none*", {}},
        {"nolist/*", {}},
        {"list/", {}},
        {"*.bin", {"digits.bin"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names(c.pattern), c.found) << c.pattern;
    }
    // A null pattern and the handles -1 and 0 are refused.
    EXPECT_EQ(KitFindFirst(nullptr, nullptr), -1);
    EXPECT_EQ(KitFindNext(-1, nullptr), -1);
    EXPECT_EQ(KitFindNext(0, nullptr), -1);
}

TEST_F(FileTest, FindFillsSizeAttributesAndTimes)
{
    WriteFile(root / "list/beta.txt", "bb");
    fs::create_directories(root / "list/Sub");
    // 2000-01-01 00:00:00 UTC, and the same as a Windows file time.
    timespec times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "list/beta.txt", times, 0), 0);
    // Windows file times count 100-nanosecond steps from 1601: (946684800 + 11644473600) ×
    // 10,000,000 = 125911584000000000.
    const uint64_t fileTime2000 = 125911584000000000ULL;

    KitFindData data;
    int find = KitFindFirst("list/B*", &data);
    ASSERT_NE(find, -1);
    EXPECT_STREQ(data.name, "beta.txt");
    EXPECT_EQ(data.size, 2u);
    EXPECT_EQ(data.attributes & KitAttributeDirectory, 0u);
    EXPECT_EQ(data.lastWriteTime, fileTime2000);
    // The creation time is only checked to be filled in.
    EXPECT_NE(data.creationTime, 0u);
    EXPECT_EQ(KitFindNext(find, nullptr), -1);  // no second match
    KitFindClose(find);

    find = KitFindFirst("list/s*", &data);
    ASSERT_NE(find, -1);
    EXPECT_STREQ(data.name, "Sub");
    // A directory carries only the directory attribute and a size of 0.
    EXPECT_EQ(data.attributes, KitAttributeDirectory);
    EXPECT_EQ(data.size, 0u);
    KitFindClose(find);

    // The first match may be skipped by passing no record.
    find = KitFindFirst("list/*", nullptr);
    ASSERT_NE(find, -1);
    ASSERT_EQ(KitFindNext(find, &data), 0);
    EXPECT_STREQ(data.name, "beta.txt");
    KitFindClose(find);
}

TEST_F(FileTest, CurrentDirectory)
{
    std::string here = CurrentDirectory();
    std::vector<char> buffer(here.size() + 1);
    // Big enough: the length without the terminator; too small: the size needed.
    EXPECT_EQ(GetCurrentDirectoryA(static_cast<unsigned>(buffer.size()), buffer.data()), here.size());
    EXPECT_EQ(std::string(buffer.data()), here);
    // One byte short of room for the terminator, the call returns the size needed, the length plus
    // one.
    EXPECT_EQ(GetCurrentDirectoryA(static_cast<unsigned>(here.size()), buffer.data()), here.size() + 1);
    // A zero size with no buffer only asks for the size needed.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), here.size() + 1);

    // Backslashes and letter case are handled as in opens, landing in data/Sounds.
    EXPECT_NE(SetCurrentDirectoryA("DATA\\SOUNDS"), 0);
    EXPECT_EQ(CurrentDirectory(), (root / "data/Sounds").string());
    EXPECT_EQ(SetCurrentDirectoryA("missing"), 0);
    EXPECT_EQ(SetCurrentDirectoryA("BOM.WAV"), 0);  // a file, not a directory
    EXPECT_EQ(SetCurrentDirectoryA(nullptr), 0);
    // The three failed calls leave the directory where it was.
    EXPECT_EQ(CurrentDirectory(), (root / "data/Sounds").string());
    // Two levels up from data/Sounds is the tree's root, where "Dup" matches dup.
    EXPECT_NE(SetCurrentDirectoryA("..\\..\\Dup"), 0);
    EXPECT_EQ(CurrentDirectory(), (root / "dup").string());
}

TEST(KitCharCodeType, HostTextIsUtf8)
{
    EXPECT_EQ(KitCharCodeType(), CharCodeUtf8);
}

TEST_F(FileTest, LogSwitchAndSink)
{
    std::vector<std::string> lines;
    // Static for the same reason as in the whole-file test: the lambda must capture nothing to
    // become a plain function pointer.
    static std::vector<std::string>* sinkLines;
    sinkLines = &lines;
    KitSetLogSink([](const char* line) { sinkLines->push_back(line); });
    fs::path logDirectory = root / "logs";
    fs::create_directories(logDirectory);
    KitSetLogDirectory(logDirectory.c_str());
    fs::path log = logDirectory / "Log.txt";
    WriteFile(log, "from an earlier run\n");

    SetLogOutput(0);
    // With output off, a write still succeeds and reaches the sink.
    EXPECT_EQ(KitLogWrite("dropped\n"), 0);
    EXPECT_EQ(ReadFile(log), "from an earlier run\n");  // neither written nor deleted
    fs::remove(log);
    EXPECT_EQ(KitLogWrite("dropped too\n"), 0);
    // With output off, no log file is created either.
    EXPECT_FALSE(fs::exists(log));

    SetLogOutput(1);
    EXPECT_EQ(KitLogWrite("first\n"), 0);
    // SetCurrentDirectoryA returns exactly 1 on this success.
    ASSERT_EQ(SetCurrentDirectoryA("data"), 1);  // the log stays where it was
    EXPECT_EQ(KitLogWrite("second\n"), 0);
    // The file was removed earlier, so it holds just the two lines written with output on.
    EXPECT_EQ(ReadFile(log), "first\nsecond\n");
    // A null line is refused and never reaches the sink.
    EXPECT_EQ(KitLogWrite(nullptr), -1);

    // Resets the sink, the folder and the switch so that later tests see none of them.
    KitSetLogSink(nullptr);
    KitSetLogDirectory(nullptr);
    SetLogOutput(0);
    // The sink gets every line, whether file output is on or off.
    EXPECT_EQ(lines, (std::vector<std::string> {"dropped\n", "dropped too\n", "first\n", "second\n"}));
}

TEST(KitAlloc, FailsAfterTheGivenNumberOfAllocations)
{
    // A budget of two lets two allocations through; a request for 0 bytes counts and still returns
    // non-null.
    KitSetAllocFailAfter(2);
    void* first = KitAlloc(16);
    void* second = KitAlloc(0);
    void* third = KitAlloc(16);
    void* fourth = KitAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // Once the budget is spent, every further allocation fails until the budget is lifted.
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(fourth, nullptr);
    // -1 lifts the budget.
    KitSetAllocFailAfter(-1);
    void* fifth = KitAlloc(16);
    EXPECT_NE(fifth, nullptr);
    KitFree(first);
    KitFree(second);
    KitFree(fifth);
    // Freeing null is accepted.
    KitFree(nullptr);
}

}  // namespace
