// Where the program plays from: the current directory when it holds the
// game's data, else the data folder found from the program's own path.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace fs = std::filesystem;

namespace {

// What the tests' program looks for: an archive, or two loose files.
const char* const LooseFiles[] = {"data/graphics/title.png", "data/sounds/bgm.mp3"};
// Archive name, the loose files and their count. A folder holding the archive or any one listed
// file counts as data.
const KitDataLayout Layout = {"data.dat", LooseFiles, 2};

// The start folder is "start"; the program is "prefix/bin/torvalen".
const std::string Installed = std::string("prefix/bin/") + TORVALEN_DATA_FROM_BINDIR;

// The folders a build tree's program looks in, and an installed one's.
const char* const BuildTreeFolders[] = {TORVALEN_DATA_FROM_BINDIR, "../play"};
// The installed list has no "../play", which is what "installed_program_never_goes_to_play"
// checks.
const char* const InstalledFolders[] = {TORVALEN_DATA_FROM_BINDIR};
enum class Build { Tree,
                   Installed };

// One scene built under a fresh root. The program is entered from root/start.
struct FolderCase {
    const char* name;
    std::vector<const char*> files;    // made empty, relative to the test's root
    std::vector<const char*> folders;  // made empty, relative to the test's root
    const char* programPath;           // relative to the root; nullptr: none known
    Build build;
    int expectedResult;
    const char* expectedFolder;  // relative to the root
};

// Reading the cases: the start folder is checked first, with names matched regardless of case;
// then each listed folder, taken from the program's own folder, in turn. An empty folder, a file
// named like the folder, or a folder named like the archive does not count. A result of -1 leaves
// the current folder at start.
const FolderCase FolderCases[] = {
    {"archive_here_stays", {"start/data.dat", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "start"},
    {"archive_in_other_case_stays", {"start/DATA.DAT", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "start"},
    {"loose_files_here_stay", {"start/data/graphics/title.png", "start/data/sounds/bgm.mp3", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "start"},
    {"loose_files_in_other_case_stay", {"start/Data/Graphics/TITLE.png", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "start"},
    {"empty_data_folder_goes_to_installed", {"prefix/share/torvalen/data.dat"}, {"start/Data"}, "prefix/bin/torvalen", Build::Installed, 0, "installed"},
    {"some_loose_files_stay", {"start/data/sounds/bgm.mp3", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "start"},
    {"other_files_in_the_data_folder_go_to_installed", {"start/data/notes.txt", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "installed"},
    {"file_named_data_is_not_the_folder", {"start/data", "prefix/share/torvalen/data.dat"}, {}, "prefix/bin/torvalen", Build::Tree, 0, "installed"},
    {"folder_named_data_dat_is_not_the_archive", {"prefix/share/torvalen/data.dat"}, {"start/data.dat"}, "prefix/bin/torvalen", Build::Tree, 0, "installed"},
    {"nothing_here_goes_to_installed", {"prefix/share/torvalen/data.dat", "prefix/play/data.dat"}, {"start"}, "prefix/bin/torvalen", Build::Tree, 0, "installed"},
    {"installed_loose_files_count", {"prefix/share/torvalen/data/graphics/title.png"}, {"start"}, "prefix/bin/torvalen", Build::Installed, 0, "installed"},
    {"build_tree_goes_to_play", {"prefix/play/data.dat"}, {"start", "prefix/share/torvalen"}, "prefix/bin/torvalen", Build::Tree, 0, "prefix/play"},
    {"installed_program_never_goes_to_play", {"prefix/play/data.dat"}, {"start", "prefix/share/torvalen"}, "prefix/bin/torvalen", Build::Installed, -1, "start"},
    {"no_data_anywhere_stays", {}, {"start", "prefix/share/torvalen"}, "prefix/bin/torvalen", Build::Tree, -1, "start"},
    {"unknown_program_stays", {"prefix/share/torvalen/data.dat"}, {"start"}, nullptr, Build::Tree, -1, "start"},
};

// Lets gtest name a case in failure messages instead of dumping its bytes.
void PrintTo(const FolderCase& folderCase, std::ostream* out)
{
    *out << folderCase.name;
}

class DataFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override
    {
        startDirectory = fs::current_path();
        // One root per process, so parallel runs do not meet; leftovers from an earlier run are
        // removed first.
        root = fs::temp_directory_path() / ("data_folder_" + std::to_string(getpid()));
        fs::remove_all(root);
        const FolderCase& folderCase = GetParam();
        for (const char* folder : folderCase.folders) {
            fs::create_directories(root / folder);
        }
        for (const char* file : folderCase.files) {
            fs::create_directories((root / file).parent_path());
            // One byte, so each file exists. The temporary stream closes at the end of the
            // statement.
            std::ofstream(root / file).put('x');
        }
        // The program file is never made, only its folder, which is enough for paths to be taken
        // from it.
        fs::create_directories(root / "prefix/bin");
        // Every case makes start, through a file or the folder list; without it this call throws.
        fs::current_path(root / "start");
    }
    void TearDown() override
    {
        // Returns to the original folder before deleting the root, so later tests do not run in a
        // removed folder.
        fs::current_path(startDirectory);
        fs::remove_all(root);
    }
    fs::path startDirectory;
    fs::path root;
};

TEST_P(DataFolderTest, PlaysFromTheFolderThatHoldsTheData)
{
    const FolderCase& folderCase = GetParam();
    const std::string program = folderCase.programPath != nullptr ? (root / folderCase.programPath).string() : "";
    const bool tree = folderCase.build == Build::Tree;
    const int result = KitEnterDataFolderFrom(&Layout, tree ? BuildTreeFolders : InstalledFolders, tree ? 2 : 1,
                                              folderCase.programPath != nullptr ? program.c_str() : nullptr);
    EXPECT_EQ(result, folderCase.expectedResult);
    const std::string expected = folderCase.expectedFolder == std::string("installed") ? Installed : folderCase.expectedFolder;
    // canonical resolves ".." and links on both sides, so equal folders compare equal however they
    // are reached. It also requires the expected folder to exist.
    EXPECT_EQ(fs::current_path(), fs::canonical(root / expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolderTest, ::testing::ValuesIn(FolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own path, through /proc/self/exe: this test program is
// built into the build tree's bin folder, beside play/data.dat.
TEST(DataFolderOfThisProgram, BuildTreeProgramFindsPlay)
{
    const fs::path startDirectory = fs::current_path();
    const fs::path empty = fs::temp_directory_path() / ("data_folder_empty_" + std::to_string(getpid()));
    fs::create_directories(empty);
    // The empty folder holds no data, so only "../play" beside the test binary's bin folder can
    // satisfy the search.
    fs::current_path(empty);
    const char* const play[] = {"../play"};
    EXPECT_EQ(KitEnterDataFolder(&Layout, play, 1), 0);
    // The expected folder comes from the program's own path, read through /proc/self/exe as the
    // search itself finds it.
    EXPECT_EQ(fs::current_path(), fs::canonical(fs::read_symlink("/proc/self/exe").parent_path() / "../play"));
    fs::current_path(startDirectory);
    fs::remove_all(empty);
}

}  // namespace
