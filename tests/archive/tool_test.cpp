// torvalen-archive run as a process: trees packed with every version, code
// page and key come back byte for byte through list, cat, extract and the
// archive library; hostile archives are refused; faults are reported. The
// writer's own unit tests are in writer_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "build_config.h"
#include "tests/archive/archive_builder.h"
#include "tools/archive_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitized = true;
#else
constexpr bool AddressSanitized = false;
#endif
#else
constexpr bool AddressSanitized = false;
#endif
// An address-space limit on the tool holds for the tool alone only when it
// runs natively without AddressSanitizer: shadow memory and an emulator's
// own mappings need far more.
constexpr bool AddressLimitHolds = !AddressSanitized && !ARCHIVE_TOOL_EMULATED;

struct ToolResult {
    int exitCode;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes ReadBytes(const fs::path& path)
{
    std::string s = ReadText(path);
    return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

class ToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/torvalen-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with its output captured in files of the test folder;
    // with limitAddressSpace, under a 256 MiB address-space limit where it holds.
    ToolResult Run(std::vector<std::string> args, bool limitAddressSpace = false)
    {
        args.insert(args.begin(), ARCHIVE_TOOL_PATH);
        if (limitAddressSpace && AddressLimitHolds) {
            args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$@\"", "sh"});
        }
        return RunProgram(args);
    }

    // Runs the tool through a shell script: "$0" is the tool, "$@" the arguments.
    ToolResult RunScript(const std::string& script, const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"/bin/sh", "-c", script, ARCHIVE_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(all);
    }

    ToolResult RunProgram(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        int status = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
    }

    // A refusal is a non-zero exit with exactly one line on stderr.
    void ExpectRefused(const ToolResult& r, const std::string& wordInMessage)
    {
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(wordInMessage), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    fs::path dir;
};

// What would drive a terminal in the output: C0 controls and DEL (but those
// allowed), and C1 or bidirectional controls, raw or in UTF-8.
int RawControlBytes(const std::string& text, const std::string& allowed = "\n")
{
    int raw = 0;
    auto at = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : 0; };
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t c = at(i);
        if ((c < 0x20 || c == 0x7F) && allowed.find(char(c)) == std::string::npos) {
            raw++;
        }
        if (c >= 0x80 && c <= 0x9F && (i == 0 || at(i - 1) < 0x80)) {
            raw++;  // not inside a UTF-8 character
        }
        if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) {
            raw++;
        }
        if (c == 0xE2 && at(i + 1) == 0x80 && at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE) {
            raw++;
        }
        if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) {
            raw++;
        }
    }
    return raw;
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes v(n);
    for (auto& b : v) {
        b = uint8_t(random());
    }
    return v;
}

// A small tree with what matters to the format: compressible and incompressible
// files, an empty file, an empty folder, nesting, mixed case and names whose
// code-page forms hold two-byte characters (extra, UTF-8 names as the host
// gives them; by default Japanese, whose Shift-JIS has 0x5C second bytes).
const std::vector<std::string> JapaneseNames = {"\u30BD\u30F3\u30C8.dat", "\u8868/\u80FD.txt"};  // ソント, 表/能
std::map<std::string, Bytes> MakeSourceTree(const fs::path& root,
                                            const std::vector<std::string>& extraNames = JapaneseNames)
{
    std::string text;
    for (int i = 0; i < 400; i++) {
        text += "rock " + std::to_string(i % 17) + " falls past the ship\n";
    }
    std::map<std::string, Bytes> files = {
        {"readme.txt", Bytes(text.begin(), text.end())},
        {"graphics/Title.PNG", RandomBytes(3000, 1)},
        {"graphics/deep/er/x.bin", Bytes(5000, 'x')},
        {"sounds/empty.wav", {}},
    };
    for (size_t i = 0; i < extraNames.size(); i++) {
        files[extraNames[i]] = Bytes {uint8_t(i), 2, 3};
    }
    for (const auto& [path, bytes] : files) {
        fs::create_directories((root / path).parent_path());
        WriteBytes(root / path, bytes);
    }
    fs::create_directories(root / "empty folder");
    return files;
}

struct PackCase {
    const char* name;
    std::vector<std::string> packOptions;
    std::vector<std::string> readOptions;  // the key options that reading needs
    int version;
    uint32_t codePage;
    bool compressed;
    std::vector<std::string> names = JapaneseNames;  // names of two-byte characters, in UTF-8
};

TEST_F(ToolTest, RoundTripsEveryVersionCodePageAndKey)
{
    const PackCase cases[] = {
        {"version 0", {"--version", "0"}, {}, 0, 0, false},
        {"version 1", {"--version", "1"}, {}, 1, 0, false},
        {"version 2", {"--version", "2"}, {}, 2, 0, true},
        {"version 3", {"--version", "3"}, {}, 3, 0, true},
        {"version 4 default", {}, {}, 4, 932, true},
        {"version 4 stored", {"--no-compress"}, {}, 4, 932, false},
        // Second bytes of 0x5C, letters and "/" range in the code pages that have them.
        {"code page 949", {"--code-page", "949"}, {}, 4, 949, true, {"\uD55C\uAE00.txt", "\uAC35/\uAC36a.txt"}},
        {"code page 936", {"--code-page", "936"}, {}, 4, 936, true, {"\u4E57\u4E64.txt", "\u4FD3/\u4E65b.txt"}},
        {"code page 950", {"--code-page", "950"}, {}, 4, 950, true, {"\u4E48\u4E31.txt", "\u4F62/\u4E3Cz.txt"}},
        {"code page 65001", {"--code-page", "65001"}, {}, 4, 65001, true, {"\u30C6\u30B9\u30C8a.txt", "\u00C5/\uD55C.txt"}},
        {"code page 1252", {"--code-page=1252"}, {}, 4, 1252, true, {"\u00C5\u00C7\u00D1.txt", "\u00DC/\u00DFa.txt"}},
        {"own key string", {"--key", "another key!"}, {"--key", "another key!"}, 4, 932, true},
        {"no key string", {"--key", ""}, {"--key", ""}, 4, 932, true},
        {"no key string, version 1", {"--key=", "--version", "1"}, {"--key="}, 1, 0, false},
        {"fallback key", {"--fallback-key"}, {"--key", "any key at all"}, 4, 932, true},
    };
    fs::path source = dir / "source";
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        std::map<std::string, Bytes> files = MakeSourceTree(source, c.names);
        fs::path archivePath = dir / "out.dat", extracted = dir / "extracted";
        fs::remove_all(extracted);
        std::vector<std::string> pack = {"pack", source.string(), archivePath.string()};
        pack.insert(pack.end(), c.packOptions.begin(), c.packOptions.end());
        ToolResult packed = Run(pack);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;

        auto withKey = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.readOptions.begin(), c.readOptions.end());
            return Run(args);
        };
        ToolResult verified = withKey({"verify", archivePath.string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        EXPECT_NE(verified.out.find("6 files, 6 folders"), std::string::npos) << verified.out;

        // list: every file with its size; compressed sizes only where compression is on.
        ToolResult listed = withKey({"list", archivePath.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("empty folder/\t-\t-\t"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("sounds/empty.wav\t0\t-\t"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("graphics/Title.PNG\t3000\t-\t"), std::string::npos) << listed.out;
        bool textCompressed = listed.out.find("readme.txt\t" + std::to_string(files["readme.txt"].size()) + "\t-") ==
                              std::string::npos;
        EXPECT_EQ(textCompressed, c.compressed) << listed.out;
        // Names are shown as the host writes them, converted from the archive's code page.
        for (const std::string& name : c.names) {
            EXPECT_NE(listed.out.find(name + "\t3\t"), std::string::npos) << listed.out;
        }

        // cat finds files in any letter case and with either separator.
        ToolResult title = withKey({"cat", archivePath.string(), "GRAPHICS\\title.png"});
        EXPECT_EQ(title.exitCode, 0) << title.err;
        EXPECT_TRUE(Bytes(title.out.begin(), title.out.end()) == files["graphics/Title.PNG"]);
        ToolResult deep = withKey({"cat", archivePath.string(), "/graphics/DEEP/er/X.bin"});
        EXPECT_TRUE(Bytes(deep.out.begin(), deep.out.end()) == files["graphics/deep/er/x.bin"]);
        // A path from the host finds its entry in the code page, with either
        // separator and any case of ASCII letters; writer and reader agree on
        // the lead-byte rule.
        for (const std::string& name : c.names) {
            std::string path = name;
            std::replace(path.begin(), path.end(), '/', '\\');
            std::transform(path.begin(), path.end(), path.begin(), [](char ch) { return uint8_t(ch) < 0x80 ? char(std::toupper(ch)) : ch; });
            ToolResult twoByte = withKey({"cat", archivePath.string(), path});
            EXPECT_EQ(twoByte.exitCode, 0) << twoByte.err;
            EXPECT_TRUE(Bytes(twoByte.out.begin(), twoByte.out.end()) == files[name]) << name;
        }

        ToolResult unpacked = withKey({"extract", archivePath.string(), extracted.string()});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
        for (const auto& [path, bytes] : files) {
            EXPECT_TRUE(ReadBytes(extracted / path) == bytes) << path;
            // Archive times keep 100 ns steps.
            auto drift = fs::last_write_time(extracted / path) - fs::last_write_time(source / path);
            EXPECT_LT(std::chrono::abs(drift), std::chrono::nanoseconds(100)) << path;
        }
        EXPECT_TRUE(fs::is_directory(extracted / "empty folder"));
        EXPECT_TRUE(fs::is_empty(extracted / "empty folder"));

        // The header says what was asked for.
        Archive archive {};
        std::string key = c.readOptions.empty() ? TORVALEN_ARCHIVE_KEY : c.readOptions.back();
        if (key.rfind("--key=", 0) == 0) {
            key = key.substr(6);
        }
        ASSERT_EQ(OpenArchiveFile(&archive, archivePath.c_str(), key.empty() ? nullptr : key.c_str()), 0);
        EXPECT_EQ(archive.header.version, c.version);
        EXPECT_EQ(archive.header.codePage, c.codePage);
        EXPECT_EQ(ArchiveEntrySize(&archive), c.version >= 2 ? 44u : 40u);
        CloseArchive(&archive);
    }
}

TEST_F(ToolTest, ArchiveOpensOnlyWithItsKey)
{
    fs::path source = dir / "source", archivePath = dir / "out.dat";
    MakeSourceTree(source);
    ASSERT_EQ(Run({"pack", source.string(), archivePath.string(), "--key", "twelve chars"}).exitCode, 0);
    ExpectRefused(Run({"list", archivePath.string()}), "not an archive");
    ExpectRefused(Run({"verify", archivePath.string(), "--key", ""}), "not an archive");
    ExpectRefused(Run({"verify", archivePath.string(), "--key", "twelve char"}), "not an archive");
    ToolResult listed = Run({"list", archivePath.string(), "--key", "twelve chars"});
    EXPECT_EQ(listed.exitCode, 0);
    // Only the first 12 characters of a key string count.
    EXPECT_EQ(Run({"list", archivePath.string(), "--key", "twelve chars and more"}).out, listed.out);
}

TEST_F(ToolTest, OptionsStandBeforeOrAfterPositionals)
{
    fs::path source = dir / "source";
    std::map<std::string, Bytes> files = MakeSourceTree(source);
    std::string a = (dir / "a.dat").string(), b = (dir / "b.dat").string();
    ASSERT_EQ(Run({"pack", "--version", "2", "--key", "k", source.string(), a}).exitCode, 0);
    ASSERT_EQ(Run({"pack", source.string(), "--key=k", b, "--version=2"}).exitCode, 0);
    EXPECT_TRUE(ReadBytes(a) == ReadBytes(b));  // same tree, same options: the same bytes
    ToolResult cat = Run({"cat", "--key", "k", a, "readme.txt"});
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_TRUE(Bytes(cat.out.begin(), cat.out.end()) == files["readme.txt"]);
    EXPECT_EQ(Run({"cat", a, "--key", "k", "readme.txt"}).out, cat.out);
    EXPECT_EQ(Run({"cat", a, "readme.txt", "--key", "k"}).out, cat.out);
    // "--" ends the options: a name that looks like one is a positional.
    EXPECT_EQ(Run({"cat", "--key", "k", "--", a, "--help"}).exitCode, 1);
}

TEST_F(ToolTest, UsageErrorsAndHelp)
{
    for (const char* command : {"pack", "list", "extract", "cat", "verify"}) {
        SCOPED_TRACE(command);
        ToolResult help = Run({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage: torvalen-archive ", 0), 0u) << help.out;
        ExpectRefused(Run({command}), "arguments");
        ExpectRefused(Run({command, "--bogus", "x", "y"}), "unknown option");
    }
    EXPECT_EQ(Run({"--help"}).exitCode, 0);
    ExpectRefused(Run({"unpack", "x"}), "unknown command");
    ExpectRefused(Run({"list", "x", "--key"}), "--key needs a value");
    ExpectRefused(Run({"pack", "x", "y", "--version", "5"}), "--version");
    ExpectRefused(Run({"pack", "x", "y", "--version", "3", "--code-page", "949"}), "--code-page needs --version 4");
    ExpectRefused(Run({"list", "x", "--version", "2"}), "unknown option");  // pack's options only
    ExpectRefused(Run({"list", (dir / "missing.dat").string()}), "cannot read");
    WriteText(dir / "junk.dat", "this is no archive at all, just text");
    ExpectRefused(Run({"verify", (dir / "junk.dat").string()}), "not an archive");
    ExpectRefused(Run({"pack", (dir / "no such folder").string(), (dir / "x.dat").string()}), "not a folder");
}

TEST_F(ToolTest, CatRefusesWhatIsNotAFile)
{
    fs::path source = dir / "source";
    MakeSourceTree(source);
    std::string a = (dir / "a.dat").string();
    ASSERT_EQ(Run({"pack", source.string(), a}).exitCode, 0);
    for (const char* path : {"missing.txt", "graphics", "graphics/", "graphics/missing.png", "empty folder"}) {
        SCOPED_TRACE(path);
        ToolResult r = Run({"cat", a, path});
        ExpectRefused(r, "no file");
        EXPECT_TRUE(r.out.empty());
    }
}

// Pack measures and names everything before it reads a file or writes the
// archive: what extract would refuse, and what is not a plain file or folder,
// never gets in.
TEST_F(ToolTest, PackRefusesWhatTheArchiveCannotHold)
{
    fs::path source = dir / "source", out = dir / "x.dat";
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    } cases[] = {
        {"names differing in case", [&] { WriteText(source / "sub" / "same.TXT", "2"); }, "differ only in letter case"},
        {"link", [&] { fs::create_symlink("/etc/passwd", source / "link"); }, "links are not followed"},
        {"link to a device", [&] { fs::create_symlink("/dev/zero", source / "zero"); }, "links are not followed"},
        {"link loop", [&] {
             fs::create_symlink(source / "b", source / "a");
             fs::create_symlink(source / "a", source / "b");
         },
         "links are not followed"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo((source / "sub" / "fifo").c_str(), 0644), 0); }, "not a file or folder"},
        {"backslash", [&] { WriteText(source / "back\\slash", "3"); }, "Windows keeps"},
        {"line feed", [&] { WriteText(source / "line\nfeed", "4"); }, "control character"},
        {"escape", [&] { WriteText(source / "esc\x1B[2J", "5"); }, "control character"},
        {"5 GiB file", [&] {
             int fd = open((source / "sub" / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
             close(fd);
         },
         "below 4 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(source);
        fs::create_directories(source / "sub");
        WriteText(source / "sub" / "Same.txt", "1");
        c.plant();
        ToolResult r = Run({"pack", source.string(), out.string()}, true);
        ExpectRefused(r, c.reason);
        EXPECT_EQ(RawControlBytes(r.err), 0) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // source, stdout, stderr
    }
}

// Pack writes a new temporary file of its own beside the output and renames
// it into place: nothing planted there is followed, written or waited on.
TEST_F(ToolTest, PackWritesOnlyItsOwnFile)
{
    fs::path source = dir / "source", out = dir / "x.dat", victim = dir / "victim.txt";
    MakeSourceTree(source);
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"link at the old temporary name", [&] { fs::create_symlink(victim, dir / "x.dat.partial"); }},
        {"FIFO at the old temporary name", [&] { ASSERT_EQ(mkfifo((dir / "x.dat.partial").c_str(), 0644), 0); }},
        {"link at the output", [&] { fs::create_symlink(victim, out); }},
        {"FIFO at the output", [&] { ASSERT_EQ(mkfifo(out.c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        fs::remove(dir / "x.dat.partial");
        WriteText(victim, "original");
        c.plant();
        ToolResult r = Run({"pack", source.string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadText(victim), "original");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
        EXPECT_EQ(Run({"verify", out.string()}).exitCode, 0);
        for (const auto& left : fs::directory_iterator(dir)) {
            EXPECT_EQ(left.path().filename().string().rfind(".x.dat.", 0), std::string::npos) << left.path();
        }
    }
}

// Hostile archives, written at low level with names the folder reader would refuse.
class HostileArchiveTest : public ToolTest {
protected:
    std::string WriteArchive(const ArchiveTreeNode& root)
    {
        ArchiveWriteOptions options;
        options.keyString = TORVALEN_ARCHIVE_KEY;
        Bytes image;
        std::string error;
        EXPECT_EQ(BuildArchiveImage(root, options, &image, &error), 0) << error;
        fs::path path = dir / "hostile.dat";
        WriteBytes(path, image);
        return path.string();
    }
    static ArchiveTreeNode Folder(const std::string& name, std::vector<ArchiveTreeNode> children)
    {
        ArchiveTreeNode n;
        n.name = name;
        n.isDirectory = true;
        n.children = std::move(children);
        return n;
    }
    static ArchiveTreeNode File(const std::string& name, const std::string& text)
    {
        ArchiveTreeNode n;
        n.name = name;
        n.data.assign(text.begin(), text.end());
        return n;
    }
};

TEST_F(HostileArchiveTest, ExtractRefusesNamesThatLeaveTheFolder)
{
    const struct {
        const char* what;
        ArchiveTreeNode root;
    } cases[] = {
        {"dot dot file", Folder("", {File("..", "x")})},
        {"dot dot folder", Folder("", {Folder("..", {File("escaped.txt", "x")})})},
        {"dot", Folder("", {File(".", "x")})},
        {"empty name", Folder("", {File("", "x")})},
        {"absolute", Folder("", {File("/tmp/escaped.txt", "x")})},
        {"slash inside", Folder("", {File("../escaped.txt", "x")})},
        {"backslash inside", Folder("", {File("..\\escaped.txt", "x")})},
        // 0x81 begins a two-byte character, but "/" separates on this host all the same.
        {"slash after a lead byte", Folder("", {Folder("\x81/..", {Folder("\x81/..", {File("x.txt", "x")})})})},
        {"deep inside a good folder", Folder("", {File("fine.txt", "ok"), Folder("sub", {File("a/../../b", "x")})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archivePath = WriteArchive(c.root);
        fs::path target = dir / "target" / "inner";
        fs::create_directories(target);
        ExpectRefused(Run({"extract", archivePath, target.string()}), "unsafe name");
        EXPECT_TRUE(fs::is_empty(dir / "target" / "inner"));  // checked before anything is written
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "target"), fs::directory_iterator()), 1);
        fs::remove_all(dir / "target");
    }
}

// Whatever is already in the target under an entry's name refuses the
// archive before anything is created: nothing is opened, followed or
// written over, and a FIFO is never waited on. A plain folder is filled in.
TEST_F(HostileArchiveTest, ExtractCreatesOnlyWhatIsNotThere)
{
    fs::path outside = dir / "outside", target = dir / "target";
    std::string archivePath = WriteArchive(Folder("", {Folder("sub", {File("planted.txt", "x")}), File("victim.txt", "new")}));
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"link to a folder outside", [&] { fs::create_directory_symlink(outside, target / "sub"); }},
        {"link to a file outside", [&] { fs::create_symlink(outside / "victim.txt", target / "victim.txt"); }},
        {"dangling link", [&] { fs::create_symlink(outside / "missing.txt", target / "victim.txt"); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo((target / "victim.txt").c_str(), 0644), 0); }},
        {"link to a device", [&] { fs::create_symlink("/dev/null", target / "victim.txt"); }},
        {"file", [&] { WriteText(target / "victim.txt", "mine"); }},
        {"file deep in a plain folder", [&] {
             fs::create_directory(target / "sub");
             WriteText(target / "sub" / "planted.txt", "mine");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outside);
        fs::remove_all(target);
        fs::create_directories(outside);
        fs::create_directories(target);
        WriteText(outside / "victim.txt", "original");
        c.plant();
        auto tree = [&] {
            std::set<fs::path> paths;
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                if (e.path().filename() != "stdout" && e.path().filename() != "stderr") {
                    paths.insert(e.path());
                }
            }
            return paths;
        };
        std::set<fs::path> before = tree();
        ExpectRefused(Run({"extract", archivePath, target.string()}), "is already in the target");
        EXPECT_EQ(before, tree());
        EXPECT_EQ(ReadText(outside / "victim.txt"), "original");
    }
    // A plain folder already there is filled in.
    fs::remove_all(target);
    fs::create_directories(target / "sub");
    ASSERT_EQ(Run({"extract", archivePath, target.string()}).exitCode, 0);
    EXPECT_EQ(ReadText(target / "sub" / "planted.txt"), "x");
    EXPECT_EQ(ReadText(target / "victim.txt"), "new");
}

// The reader refuses folders nested deeper than its limit (see the hostile
// table below); pack refuses to write such a tree at all, naming the folder.
TEST_F(HostileArchiveTest, PackRefusesATreeNestedDeeperThanTheReaderTakes)
{
    fs::path source = dir / "source", deepest = source;
    std::string inner = "bottom.txt";
    for (int i = 0; i < ArchiveMaxFolderDepth; i++) {
        deepest /= "d";
        inner = "d/" + inner;
    }
    fs::create_directories(deepest);
    WriteText(deepest / "bottom.txt", "x");
    std::string fits = (dir / "fits.dat").string();
    ASSERT_EQ(Run({"pack", source.string(), fits}).exitCode, 0);
    EXPECT_EQ(Run({"cat", fits, inner}).out, "x");

    fs::create_directory(deepest / "d");
    ToolResult r = Run({"pack", source.string(), (dir / "deep.dat").string()});
    ExpectRefused(r, "nests deeper than 256");
    EXPECT_NE(r.err.find((deepest / "d").string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "deep.dat"));
}

// Archives from strangers, one row per kind, laid out byte by byte by the
// tests' own writer. Under a 256 MiB address limit, each reading command
// refuses what its row says with the row's reason and an exit code (no
// signal), prints nothing on standard output, and writes nothing; what a row
// does not refuse reads with one listing line per entry; no raw control byte
// leaves the tool.
TEST_F(ToolTest, HostileArchivesAreRefusedCleanlyByEveryCommand)
{
    using namespace archive_test;
    enum : unsigned { List = 1,
                      Verify = 2,
                      Extract = 4,
                      Cat = 8,
                      All = 15 };
    const ArchiveKey key = KeyFor(TORVALEN_ARCHIVE_KEY);
    auto archiveOf = [&](const Built& built) {
        Bytes stored = Scrambled(built.bytes, key);
        return [stored](const fs::path& path) { WriteBytes(path, stored); };
    };

    // Folder b's record (the third) lists folder a's entries.
    Built shared = Build(Directory("", {Directory("a", {File("x.txt", "x")}), Directory("b", {File("y.txt", "y")})}), 4, 932);
    PutU32(shared.bytes, shared.directoryTable + 2 * 16 + 12, GetU32(shared.bytes, shared.directoryTable + 16 + 12));
    // Folder a's run of entries reaches into folder b's.
    Built overlapping = Build(Directory("", {Directory("a", {File("x", "1"), File("y", "2")}), Directory("b", {File("z", "3")})}), 4, 932);
    PutU32(overlapping.bytes, overlapping.directoryTable + 16 + 8, 3);
    // A compressed entry claiming what its block could never decode to.
    const Bytes tinyBlock = {0xF0, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0, 0xFF, 'A', 'B', 'C'};
    Built tiny = Build(Directory("", {File("a.txt", "fine"), CompressedFile("big.bin", "", tinyBlock)}), 4, 932);
    PutU32(tiny.bytes, tiny.fileTable + 44 + 36, 0xFFFFFFF0);
    // A 1 MiB block whose claim it could reach, were it not all literals: the
    // claim alone is more memory than the limit allows.
    const uint32_t claimed = 0x7F000000;
    Bytes bigBlock(1u << 20, 'A');
    PutU32(bigBlock, 0, claimed);
    PutU32(bigBlock, 4, uint32_t(bigBlock.size()));
    bigBlock[8] = 0xFF;
    Built beyondMemory = Build(Directory("", {File("a.txt", "fine"), CompressedFile("big.bin", "", bigBlock)}), 4, 932);
    PutU32(beyondMemory.bytes, beyondMemory.fileTable + 44 + 36, claimed);
    Built controls = Build(Directory("", {File("esc\x1B[31mred", "1"), File("line\nbreak", "2"), File("bell\x07 del\x7F", "3")}), 4, 932);
    Node chain = File("bottom.txt", "x");
    std::string deepPath = "bottom.txt";
    for (int i = 0; i <= ArchiveMaxFolderDepth; i++) {
        chain = Directory("d", {chain});
        deepPath = "d/" + deepPath;
    }
    Built deep = Build(Directory("", {chain}), 4, 932);
    // Long names shared by nested folders: every path inside is over 4095 bytes.
    Node longChain = File("end.txt", "x");
    std::string longPath = "end.txt";
    for (int i = 0; i < 5; i++) {
        longChain = Directory(std::string(1000, 'n'), {longChain});
        longPath = std::string(1000, 'n') + "/" + longPath;
    }
    Built longNames = Build(Directory("", {longChain}), 4, 932);
    // 2000 files sharing one 8 KB block that decodes to 16 MiB.
    const uint32_t sharedSize = 8195 * 2047 + 1;
    Bytes sharedBlock = {0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 'A'};
    for (int i = 0; i < 2047; i++) {
        sharedBlock.insert(sharedBlock.end(), {0xF0, 0xFD, 255, 0});
    }
    PutU32(sharedBlock, 0, sharedSize);
    PutU32(sharedBlock, 4, uint32_t(sharedBlock.size()));
    std::vector<Node> copies = {CompressedFile("big.bin", "", sharedBlock)};
    for (int i = 0; i < 2000; i++) {
        copies.push_back(File("copy" + std::to_string(i), ""));
    }
    Built sharedData = Build(Directory("", copies), 4, 932);
    PutU32(sharedData.bytes, sharedData.fileTable + 36, sharedSize);
    for (int i = 1; i <= 2000; i++) {
        std::memcpy(&sharedData.bytes[sharedData.fileTable + 44 * i + 32], &sharedData.bytes[sharedData.fileTable + 32], 12);
    }
    // The upper-case copy, which lookups match, names another file than the name as written.
    Built lying = Build(Directory("", {File("title.png", "shown"), File("other.png", "loaded")}), 4, 932);
    std::memcpy(&lying.bytes[lying.tableOffset + 4], "OTHER.PNG", 9);
    Built longName = Build(Directory("", {File(std::string(300, 'n'), "long")}), 4, 932);
    // C1 controls, a raw C1 byte and a right-to-left override, in a UTF-8 archive.
    Built hidden = Build(Directory("", {File("csi\xC2\x9B"
                                             "2J",
                                             "1"),
                                        File("raw\x9B", "2"), File("evil\xE2\x80\xAEtxt.exe", "3")}),
                         4, 65001);

    const struct {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::string catPath;
        unsigned refusedBy;
        const char* reason;
        size_t entries;          // lines of a listing that is not refused
        const char* listShows;   // in that listing
        bool needsAddressLimit;  // the reason holds only under the limit
    } rows[] = {
        {"two folders listing the same entries", archiveOf(shared), "a/x.txt", All, "listed twice", 0, "", false},
        {"overlapping runs of entries", archiveOf(overlapping), "a/x", All, "listed twice", 0, "", false},
        {"2000 folders sharing 2000 entries", archiveOf(SharedEntriesArchive(2000, 2000)), "x", All, "listed twice", 0, "", false},
        {"a huge size claimed by a tiny block", archiveOf(tiny), "big.bin", Verify | Extract | Cat, "too large for its compressed block", 2, "big.bin\t4294967280\t12\t", false},
        {"a huge size claimed by a large block", archiveOf(beyondMemory), "big.bin", Verify | Extract | Cat, "out of memory", 2, "big.bin\t2130706432\t", true},
        {"control bytes in names", archiveOf(controls), "line\nbreak", Extract, "unsafe name", 3, "esc\\x1B[31mred\t1\t-\t", false},
        {"folders nested deeper than 256", archiveOf(deep), deepPath, All, "nest deeper than 256", 0, "", false},
        {"a name record whose upper-case copy lies", archiveOf(lying), "title.png", All, "differs from its name as written", 0, "", false},
        {"long names shared by nested folders", archiveOf(longNames), longPath, All, "longer than 4095 bytes", 0, "", false},
        {"2000 files sharing one 16 MiB block", archiveOf(sharedData), "copy1999", Verify | Extract, "without shared data", 2001, "copy1999\t16775166\t", false},
        {"a name longer than the file system takes", archiveOf(longName), std::string(300, 'n'), Extract, "this file system takes", 1, "nnn\t4\t", false},
        {"C1 and bidirectional controls in names", archiveOf(hidden), "evil\xE2\x80\xAEtxt.exe", Extract, "no text of code page 65001", 3, "evil\\u202Etxt.exe\t1\t", false},
        {"a FIFO in place of the archive", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "x", All, "not a regular file", 0, "", false},
    };
    const std::pair<unsigned, const char*> commands[] = {{List, "list"}, {Verify, "verify"}, {Extract, "extract"}, {Cat, "cat"}};
    for (const auto& row : rows) {
        if (row.needsAddressLimit && !AddressLimitHolds) {
            continue;
        }
        fs::path archive = dir / "hostile.dat", target = dir / "out";
        row.write(archive);
        for (const auto& [command, name] : commands) {
            SCOPED_TRACE(std::string(row.what) + ": " + name);
            std::vector<std::string> args = {name, archive.string()};
            if (command == Extract) {
                args.push_back(target.string());
            }
            if (command == Cat) {
                args.push_back(row.catPath);
            }
            ToolResult r = Run(args, true);
            EXPECT_EQ(RawControlBytes(r.err, "\n"), 0) << r.err;
            if (command != Cat) {
                EXPECT_EQ(RawControlBytes(r.out, "\t\n"), 0) << r.out;
            }
            if (row.refusedBy & command) {
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
                EXPECT_TRUE(r.out.empty()) << r.out;
                EXPECT_FALSE(fs::exists(target));
            } else {
                EXPECT_EQ(r.exitCode, 0) << r.err;
            }
            if (command == List && r.exitCode == 0) {
                EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), row.entries) << r.out;
                EXPECT_NE(r.out.find(row.listShows), std::string::npos) << r.out;
            }
            fs::remove_all(target);
        }
        fs::remove(archive);
        // Nothing but the captured output is left beside the archive.
        for (const auto& left : fs::directory_iterator(dir)) {
            EXPECT_TRUE(left.path().filename() == "stdout" || left.path().filename() == "stderr") << left.path();
        }
    }
}

TEST_F(HostileArchiveTest, VerifyReportsDamagedEntries)
{
    std::string text;
    for (int i = 0; i < 300; i++) {
        text += "line " + std::to_string(i % 10) + "\n";
    }
    ArchiveTreeNode root = Folder("", {File("a.txt", text), File("b.txt", "stored, too short to compress")});
    ArchiveWriteOptions options;
    options.keyString = TORVALEN_ARCHIVE_KEY;
    Bytes clean;
    std::string error;
    ASSERT_EQ(BuildArchiveImage(root, options, &clean, &error), 0);
    ArchiveKey key;
    MakeArchiveKey(TORVALEN_ARCHIVE_KEY, &key);
    ScrambleArchiveBytes(clean.data(), clean.size(), 0, &key);  // work on the plain bytes

    // a.txt's block is the first thing after the 28-byte header; b.txt follows it.
    auto u32 = [](const Bytes& b, size_t at) { uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
    const uint32_t blockStart = ArchiveHeaderSizeV4;
    const uint32_t blockSize = u32(clean, blockStart + 4);
    const uint32_t fileTable = u32(clean, 12) + u32(clean, 16);
    const uint32_t bEntry = fileTable + 2 * ArchiveEntrySizeV2;  // root entry, a.txt, b.txt
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        const char* fault;
    } cases[] = {
        {"decoded size", blockStart, uint32_t(text.size() + 1), "another size"},
        {"block size", blockStart + 4, blockSize - 1, "damaged"},
        {"escape byte", blockStart + 8, 0x0A, "damaged"},  // newlines become tokens
        {"stored size past the end", bEntry + 36, 1u << 30, "outside the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = clean;
        if (std::strcmp(c.what, "escape byte") == 0) {
            damaged[c.at] = uint8_t(c.value);
        } else {
            std::memcpy(damaged.data() + c.at, &c.value, 4);
        }
        ScrambleArchiveBytes(damaged.data(), damaged.size(), 0, &key);
        fs::path path = dir / "damaged.dat";
        WriteBytes(path, damaged);
        ToolResult r = Run({"verify", path.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 2 files are damaged"), std::string::npos) << r.err;
        ExpectRefused(Run({"extract", path.string(), (dir / "out").string()}), c.fault);
    }
    Bytes intact = clean;
    ScrambleArchiveBytes(intact.data(), intact.size(), 0, &key);
    WriteBytes(dir / "intact.dat", intact);
    EXPECT_EQ(Run({"verify", (dir / "intact.dat").string()}).exitCode, 0);
}

// Everything below the folder, as relative paths, for "nothing was left
// behind" checks.
std::set<std::string> TreeListing(const fs::path& root)
{
    std::set<std::string> listing;
    if (!fs::exists(fs::symlink_status(root))) {
        return listing;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        listing.insert(fs::relative(e.path(), root).string());
    }
    return listing;
}

// A tmpfs of the given size at path, or false where this process may not mount one.
bool MountSmallDisk(const fs::path& path, const std::string& size)
{
    fs::create_directories(path);
    std::string command = "mount -t tmpfs -o size=" + size + " torvalen-test '" + path.string() + "' 2>/dev/null";
    return geteuid() == 0 && std::system(command.c_str()) == 0;
}

void UnmountSmallDisk(const fs::path& path)
{
    std::string command = "umount '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A write that cannot be completed (a file-size limit, a full disk) fails
// extract and pack with the reason and a non-zero exit, and leaves the
// target as it was: no half file, no temporary file, no new folder.
TEST_F(ToolTest, WritesThatFailLeaveNothingHalfDone)
{
    fs::path source = dir / "source", archivePath = dir / "a.dat";
    std::map<std::string, Bytes> files = MakeSourceTree(source);
    WriteBytes(source / "zbig.bin", RandomBytes(200000, 7));  // extracted last, past the limits below
    ASSERT_EQ(Run({"pack", source.string(), archivePath.string()}).exitCode, 0);

    // A file-size limit of 100 KiB: SIGXFSZ is an error (EFBIG), not a kill.
    fs::path target = dir / "target";
    fs::create_directories(target / "graphics");
    WriteText(target / "mine.txt", "mine");
    std::set<std::string> before = TreeListing(target);
    std::string script = "ulimit -f 100 && exec \"$0\" \"$@\"";
    ToolResult limited = RunScript(script, {"extract", archivePath.string(), target.string()});
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_NE(limited.err.find("too large"), std::string::npos) << limited.err;
    EXPECT_NE(limited.err.find("removed"), std::string::npos) << limited.err;
    EXPECT_EQ(TreeListing(target), before);
    EXPECT_EQ(ReadText(target / "mine.txt"), "mine");

    fs::path newTarget = dir / "new target";
    limited = RunScript(script, {"extract", archivePath.string(), newTarget.string()});
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_FALSE(fs::exists(newTarget));

    // Pack under the same limit: no archive and no temporary file beside it.
    fs::path packed = dir / "packed" / "b.dat";
    fs::create_directories(packed.parent_path());
    limited = RunScript(script, {"pack", "--no-compress", source.string(), packed.string()});
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_TRUE(fs::is_empty(packed.parent_path()));

    // A full disk: a tmpfs of 64 KiB, where this process may mount one.
    fs::path disk = dir / "disk";
    if (!MountSmallDisk(disk, "64k")) {
        GTEST_SKIP() << "no tmpfs can be mounted here; the full disk is not tried";
    }
    fs::create_directories(disk / "out");
    WriteText(disk / "out" / "mine.txt", "mine");
    ToolResult full = Run({"extract", archivePath.string(), (disk / "out").string()});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_NE(full.err.find("No space left"), std::string::npos) << full.err;
    EXPECT_EQ(TreeListing(disk / "out"), std::set<std::string> {"mine.txt"});
    full = Run({"pack", "--no-compress", source.string(), (disk / "c.dat").string()});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_EQ(TreeListing(disk), (std::set<std::string> {"out", "out/mine.txt"}));
    UnmountSmallDisk(disk);
}

// SIGINT, SIGTERM or SIGHUP at any moment of a pack or an extract: either
// the command finished whole, or it ends with a message and a non-zero exit
// and what it created is gone.
TEST_F(ToolTest, InterruptionLeavesNothingHalfDone)
{
    fs::path source = dir / "source", archivePath = dir / "a.dat";
    MakeSourceTree(source);
    for (int i = 0; i < 40; i++) {
        WriteBytes(source / ("file" + std::to_string(i)), RandomBytes(60000, uint32_t(i)));
    }
    ASSERT_EQ(Run({"pack", source.string(), archivePath.string()}).exitCode, 0);
    int interrupted = 0;
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        for (const char* delay : {"0.02", "0.05", "0.1"}) {
            SCOPED_TRACE(std::string(signal) + " after " + delay + " s");
            fs::path work = dir / "work";
            fs::remove_all(work);
            fs::create_directories(work / "out");
            WriteText(work / "out" / "mine.txt", "mine");
            // The command in the background, the signal after the delay.
            std::string script = "\"$0\" \"$@\" & pid=$!; sleep " + std::string(delay) + "; kill -" + signal +
                                 " $pid 2>/dev/null; wait $pid";
            ToolResult extract = RunScript(script, {"extract", archivePath.string(), (work / "out").string()});
            // A signal before the tool set up its handlers kills it before it did anything.
            auto expectInterrupted = [&](const ToolResult& r) {
                interrupted++;
                if (r.exitCode == 1) {
                    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
                } else {
                    EXPECT_GT(r.exitCode, 128) << r.err;
                }
            };
            if (extract.exitCode != 0) {
                expectInterrupted(extract);
                EXPECT_EQ(TreeListing(work / "out"), std::set<std::string> {"mine.txt"});
            }
            ToolResult pack = RunScript(script, {"pack", "--jobs", "1", source.string(), (work / "p.dat").string()});
            if (pack.exitCode != 0) {
                expectInterrupted(pack);
                EXPECT_FALSE(fs::exists(work / "p.dat"));
            } else {
                EXPECT_EQ(Run({"verify", (work / "p.dat").string()}).exitCode, 0);
            }
            for (const auto& e : fs::directory_iterator(work)) {
                EXPECT_EQ(e.path().filename().string().rfind(".p.dat.", 0), std::string::npos) << e.path();
            }
        }
    }
    EXPECT_GT(interrupted, 0);  // at least one signal came in time
}

// Re-packing keeps the archive's permissions, and never packs the archive
// into itself when it lies inside the folder packed.
TEST_F(ToolTest, RepackKeepsPermissionsAndNeverPacksItself)
{
    fs::path source = dir / "source", inside = source / "own.dat";
    MakeSourceTree(source);
    ASSERT_EQ(Run({"pack", source.string(), inside.string()}).exitCode, 0);
    std::string first = Run({"list", inside.string()}).out;
    EXPECT_EQ(first.find("own.dat"), std::string::npos) << first;
    for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
        fs::permissions(inside, mode);
        ASSERT_EQ(Run({"pack", source.string(), inside.string()}).exitCode, 0);
        EXPECT_EQ(fs::status(inside).permissions() & fs::perms::mask, mode);
        EXPECT_EQ(Run({"list", inside.string()}).out, first);
    }
}

// Output that cannot be written is a failure, not a success.
TEST_F(ToolTest, UnwritableOutputFails)
{
    fs::path source = dir / "source", archivePath = dir / "a.dat";
    MakeSourceTree(source);
    ASSERT_EQ(Run({"pack", source.string(), archivePath.string()}).exitCode, 0);
    for (std::vector<std::string> args : {std::vector<std::string> {"list", archivePath.string()},
                                          {"verify", archivePath.string()},
                                          {"cat", archivePath.string(), "readme.txt"}}) {
        SCOPED_TRACE(args[0]);
        ToolResult r = RunScript("exec \"$0\" \"$@\" >/dev/full", args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    }
}

// Names that Windows could not create, or that a code page cannot hold, are
// refused at pack, before anything is written, so that every archive packed
// extracts whole on every system; the same names in an archive from
// elsewhere are refused by extract before anything is created.
TEST_F(HostileArchiveTest, NamesSomeSystemCannotCreateAreRefused)
{
    const struct {
        const char* name;
        const char* reason;
    } names[] = {
        {"a:b.txt", "Windows keeps"},
        {"what?.txt", "Windows keeps"},
        {"pipe|.txt", "Windows keeps"},
        {"star*", "Windows keeps"},
        {"quote\".txt", "Windows keeps"},
        {"less<", "Windows keeps"},
        {"dot.", "dot or a space"},
        {"space ", "dot or a space"},
        {"CON", "device"},
        {"nul.txt", "device"},
        {"Com1.png", "device"},
        {"lpt9", "device"},
        {"aux .txt", "device"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        fs::path source = dir / "source", out = dir / "x.dat";
        fs::remove_all(source);
        fs::create_directories(source / "sub");
        WriteText(source / "sub" / c.name, "x");
        ToolResult packed = Run({"pack", source.string(), out.string()});
        ExpectRefused(packed, c.reason);
        EXPECT_FALSE(fs::exists(out));

        std::string archivePath = WriteArchive(Folder("", {File("fine.txt", "ok"), Folder("sub", {File(c.name, "x")})}));
        fs::path target = dir / "target";
        ExpectRefused(Run({"extract", archivePath, target.string()}), c.reason);
        EXPECT_FALSE(fs::exists(target));
    }
    // A name the code page has no character for.
    fs::path source = dir / "source";
    fs::remove_all(source);
    fs::create_directories(source);
    WriteText(source / "\uD55C.txt", "x");  // 한: Korean, not in code page 932
    ExpectRefused(Run({"pack", source.string(), (dir / "x.dat").string()}), "code page 932 cannot hold");
    ASSERT_EQ(Run({"pack", source.string(), (dir / "x.dat").string(), "--code-page", "949"}).exitCode, 0);
}

// Two names of one folder that the lookup takes for one: only the first
// could be read, so verify and extract refuse the archive.
TEST_F(HostileArchiveTest, CaseTwinsAreRefused)
{
    std::string archivePath =
        WriteArchive(Folder("", {Folder("sub", {File("Title.png", "a"), File("TITLE.PNG", "b")}), File("x", "x")}));
    ExpectRefused(Run({"verify", archivePath}), "one name to a lookup");
    ExpectRefused(Run({"extract", archivePath, (dir / "target").string()}), "one name to a lookup");
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(Run({"list", archivePath}).exitCode, 0);  // listing shows both
}

// With --mtime or SOURCE_DATE_EPOCH every entry carries that time, so one
// tree packs to the same bytes whatever its files' times.
TEST_F(ToolTest, FixedTimesMakeReproduciblePacks)
{
    fs::path source = dir / "source";
    MakeSourceTree(source);
    ASSERT_EQ(Run({"pack", source.string(), (dir / "a.dat").string(), "--mtime", "1700000000"}).exitCode, 0);
    fs::last_write_time(source / "readme.txt", fs::file_time_type::clock::now() - std::chrono::hours(30));
    ToolResult epoch = RunScript("SOURCE_DATE_EPOCH=1700000000 exec \"$0\" \"$@\"", {"pack",
                                                                                     source.string(), (dir / "b.dat").string()});
    ASSERT_EQ(epoch.exitCode, 0) << epoch.err;
    EXPECT_TRUE(ReadBytes(dir / "a.dat") == ReadBytes(dir / "b.dat"));
    std::string listed = Run({"list", (dir / "a.dat").string()}).out;
    EXPECT_NE(listed.find("readme.txt\t"), std::string::npos);
    EXPECT_NE(listed.find("2023-11-14 22:13:20\t2023-11-14 22:13:20"), std::string::npos) << listed;
    ExpectRefused(Run({"pack", source.string(), (dir / "c.dat").string(), "--mtime", "-5"}), "--mtime");
    ExpectRefused(RunScript("SOURCE_DATE_EPOCH=soon exec \"$0\" \"$@\"", {"pack", source.string(),
                                                                          (dir / "c.dat").string()}),
                  "SOURCE_DATE_EPOCH");
}

}  // namespace
