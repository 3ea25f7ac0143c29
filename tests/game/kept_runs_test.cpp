// What the game keeps of its runs in the player's folder: written whole, read
// back, and never in the way of playing or of the best score. Tables of
// damaged, foreign and unreadable files, and of folders that cannot be
// written (one in place of a file, a full disk, a read-only folder). Each
// trouble is told of in exactly one log line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "game/game.h"
#include "kit/kit_test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every line the kit's log sink receives, in order. SetUp clears it and installs CollectLine, so
// each test sees only its own lines.
std::vector<std::string> logLines;

void CollectLine(const char* line)
{
    logLines.push_back(line);
}

// Reads the whole file. A missing or unreadable path gives an empty vector, which the decoders
// below then reject.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // trunc drops any longer old content, so the file holds exactly these bytes afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Names in the folder without "." and "..". A folder that cannot be opened, or a plain file in its
// place, yields an empty set.
std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(listing);
    }
    return names;
}

// A run as the game flow reports it: Enter on the title, the NewRun pass, a
// Playing pass, and the pass that ends it with this score.
void PlayRun(int score, GameState ending = GameState::LivesGone)
{
    // Four NoteRunPass calls with the keys held at each. The replay check in
    // EveryRunIsKeptAndTheBestBeside expects four frames, Enter in the first and Left in the last,
    // since Left is still held at the ending pass.
    previousHeldKeys = 0;
    heldKeys = InputEnter;
    gameState = GameState::NewRun;
    NoteRunPass(GameState::Title);
    heldKeys = 0;
    gameState = GameState::Playing;
    NoteRunPass(GameState::NewRun);
    heldKeys = InputLeft;
    NoteRunPass(GameState::Playing);
    // grazeScore is zeroed so the score the tests compare against is timeScore alone.
    player.timeScore = score;
    player.grazeScore = 0;
    gameState = ending;
    NoteRunPass(GameState::Playing);
}

uint32_t ReplayScoreIn(const std::string& path)
{
    // One static Replay is reused by every call. A file that does not decode reads as score 0, so
    // the tests cannot tell it from a zero-score run.
    static Replay replay;
    const Bytes bytes = ReadBytes(path);
    return DecodeReplay(bytes.data(), bytes.size(), &replay) == KeptFileError::None ? replay.score : 0;
}

uint32_t BestScoreIn(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    uint32_t score = 0;
    // Any decode error also returns 0 here, not a partial value.
    return DecodeBestScore(bytes.data(), bytes.size(), &score) == KeptFileError::None ? score : 0;
}

class KeptRuns : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/torvalen-kept-XXXXXX";
        // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then names the new folder.
        // The game's folder below it is not created here; the first kept run must make it.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        chmod(root.c_str(), 0755);  // for the unprivileged child of the read-only case
        folder = root + "/torvalen";
        logLines.clear();
        KitSetLogSink(CollectLine);
    }

    void TearDown() override
    {
        // The sink and both folder settings are cleared before removal. The chmod -R gives back
        // write and search rights taken away by the read-only case, so rm -rf can delete
        // everything.
        KitSetLogSink(nullptr);
        KeepRunsIn(nullptr);
        LoadKeptBest(nullptr);
        std::system(("chmod -R u+rwx " + root + " 2>/dev/null; rm -rf " + root).c_str());
    }

public:
    std::string PathOf(const char* name) const { return folder + "/" + name; }

    // The folder as a run of 3000 points leaves it: last, best and score.
    void KeepFirstRun()
    {
        // LoadKeptBest runs on a folder that does not exist yet, so no best is known and the
        // 3000-point run becomes the best, writing all three files. logLines is cleared afterwards
        // so each case counts only its own lines.
        LoadKeptBest(folder.c_str());
        KeepRunsIn(folder.c_str());
        PlayRun(3000);
        ASSERT_EQ(ReplayScoreIn(PathOf(BestReplayName)), 3000u);
        logLines.clear();
    }

    std::string root;
    std::string folder;
};

TEST_F(KeptRuns, EveryRunIsKeptAndTheBestBeside)
{
    LoadKeptBest(folder.c_str());
    EXPECT_FALSE(BestScoreKnown());
    KeepRunsIn(folder.c_str());

    struct Step {
        int score;
        GameState ending;
        bool newBest;
        uint32_t best;
    };
    // The last replay always follows the latest run. The best replay and best score change only on
    // a strictly higher score: the 1000 after 1000 is a tie and changes nothing.
    const Step steps[] = {
        {1000, GameState::LivesGone, true, 1000},  // the first run is the best, in a folder made for it
        {500, GameState::TimeUp, false, 1000},
        {1000, GameState::LivesGone, false, 1000},  // a tie does not beat the best
        {2000, GameState::TimeUp, true, 2000},
    };
    for (const Step& step : steps) {
        PlayRun(step.score, step.ending);
        EXPECT_EQ(RunSetBestScore(), step.newBest) << step.score;
        EXPECT_EQ(BestScore(), int(step.best)) << step.score;
        EXPECT_EQ(ReplayScoreIn(PathOf(LastReplayName)), uint32_t(step.score));
        EXPECT_EQ(ReplayScoreIn(PathOf(BestReplayName)), step.best);
        EXPECT_EQ(BestScoreIn(PathOf(BestScoreName)), step.best);
    }
    // The last run whole, as recorded; no temporary file left behind.
    static Replay last;
    const Bytes bytes = ReadBytes(PathOf(LastReplayName));
    ASSERT_EQ(DecodeReplay(bytes.data(), bytes.size(), &last), KeptFileError::None);
    EXPECT_EQ(last.ending, RunEnding::TimeUp);
    // Four frames match the four NoteRunPass calls of PlayRun.
    EXPECT_EQ(last.frameCount, 4u);
    EXPECT_EQ(last.keys[0], InputEnter);
    EXPECT_EQ(last.keys[3], InputLeft);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string> {LastReplayName, BestReplayName, BestScoreName}));
    EXPECT_TRUE(logLines.empty()) << logLines.front();

    // Read again, as by the next start of the game.
    LoadKeptBest(folder.c_str());
    EXPECT_TRUE(BestScoreKnown());
    EXPECT_EQ(BestScore(), 2000);
}

TEST_F(KeptRuns, WhatCannotBeReadNeverLowersTheBest)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& score, const std::string& replay)> spoil;
        bool known;
        int best;
        const char* told;  // words of the one log line; nullptr: none
    };
    // flip toggles one bit of the middle byte, which the cases expect to be reported as damage.
    // cut drops the last five bytes and needs a file of at least five bytes.
    auto flip = [](const std::string& path) {
        Bytes bytes = ReadBytes(path);
        bytes[bytes.size() / 2] ^= 0x04;
        WriteBytes(path, bytes);
    };
    auto cut = [](const std::string& path) {
        Bytes bytes = ReadBytes(path);
        bytes.resize(bytes.size() - 5);
        WriteBytes(path, bytes);
    };
    // Writes a well-formed score file holding a chosen value, so the score file and the best
    // replay can disagree. The cases show that the higher of the two becomes the best.
    auto bestScore = [](const std::string& path, uint32_t score) { WriteBytes(path, EncodeBestScore(score)); };
    const Case cases[] = {
        {"both whole", [](auto&, auto&) {}, true, 3000, nullptr},
        {"best score damaged", [&](auto& s, auto&) { flip(s); }, true, 3000, "best.score is damaged"},
        {"best score cut off", [&](auto& s, auto&) { cut(s); }, true, 3000, "best.score is too short"},
        {"best score of a newer game",
         [&](auto& s, auto&) {
             Bytes bytes = ReadBytes(s);
             bytes[8] = 9;
             WriteBytes(s, bytes);
         },
         true, 3000, "best.score is written by a newer version"},
        {"best score foreign", [](auto& s, auto&) { WriteBytes(s, Bytes(20, 'x')); }, true, 3000,
         "best.score is not a file of this game"},
        {"best score a folder",
         [](auto& s, auto&) {
             unlink(s.c_str());
             mkdir(s.c_str(), 0700);
         },
         true, 3000, "is not a file"},
        {"best score gone", [](auto& s, auto&) { unlink(s.c_str()); }, true, 3000, nullptr},
        {"best score above the best run", [&](auto& s, auto&) { bestScore(s, 5000); }, true, 5000, nullptr},
        {"best score below the best run", [&](auto& s, auto&) { bestScore(s, 1000); }, true, 3000, nullptr},
        {"best run damaged", [&](auto&, auto& r) { flip(r); }, true, 3000, "best.replay is damaged"},
        {"best run far too large", [](auto&, auto& r) { WriteBytes(r, Bytes(ReplayMaxBytes + 1, 0)); }, true, 3000,
         "is larger than"},
        {"both damaged",
         [&](auto& s, auto& r) {
             flip(s);
             cut(r);
         },
         false, 0, "best.score is damaged or cut off: its checksum does not match; best.replay is damaged"},
    };
    // Before each case the folder is deleted and rebuilt by a 3000-point run, so no case sees
    // another's damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + folder).c_str());
        KeepFirstRun();
        c.spoil(PathOf(BestScoreName), PathOf(BestReplayName));

        LoadKeptBest(folder.c_str());
        EXPECT_EQ(BestScoreKnown(), c.known);
        EXPECT_EQ(BestScore(), c.best);
        if (c.told == nullptr) {
            EXPECT_TRUE(logLines.empty()) << logLines.front();
        } else {
            // A trouble must produce exactly one line: it starts with the fixed prefix and the
            // folder, contains the case's words, and its only newline is the last character.
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_NE(logLines[0].find(c.told), std::string::npos) << logLines[0];
            EXPECT_EQ(logLines[0].find("torvalen: ignored what cannot be read in " + folder), 0u) << logLines[0];
            EXPECT_EQ(logLines[0].find('\n'), logLines[0].size() - 1) << "one line";
        }

        // The next run below the best keeps the best where it is, and puts a
        // best score that fell behind right.
        logLines.clear();
        PlayRun(2000);
        // A 2000-point run is a new best only when nothing was known, as in "both damaged".
        // Otherwise the best stays. With a score file of 1000 against a 3000 replay, the run
        // rewrites best.score to 3000.
        EXPECT_EQ(RunSetBestScore(), !c.known);
        const int best = c.known ? c.best : 2000;
        EXPECT_EQ(BestScore(), best);
        // In the folder case best.score is a directory, so it cannot be read back as a score.
        if (std::string(c.name) != "best score a folder") {
            EXPECT_EQ(BestScoreIn(PathOf(BestScoreName)), uint32_t(best));
        }
        EXPECT_EQ(ReplayScoreIn(PathOf(LastReplayName)), 2000u);
    }
}

// Runs fn as a user that file permissions hold (root passes them by): in a
// child that gives up root, when this is root. True when fn returned true.
bool RunUnprivileged(const std::function<bool()>& fn)
{
    // Without root, file permissions already apply to this process, so fn runs here directly.
    if (geteuid() != 0) {
        return fn();
    }
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const gid_t nobody = 65534;
        // Groups are dropped first, then the group id, then the user id, because after setuid the
        // process can no longer change the other two. A failure exits with 2, which the parent
        // reads as false.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(2);
        }
        // Only the exit status carries the result. Changes the child makes to globals such as
        // logLines never reach the parent, so fn must do its own checks.
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // True only for a normal exit with status 0. A child killed by a signal, or one whose setup
    // failed, counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(KeptRuns, AFolderThatCannotBeWrittenLosesNothing)
{
    struct Case {
        const char* name;
        std::function<void(KeptRuns&)> prepare;
        std::function<void()> undo;
        const char* lost;            // what the line says could not be kept
        std::set<std::string> kept;  // the files this run still replaced
    };
    // The current file-size limit is saved so the disk case can restore it in undo.
    struct rlimit unlimited = {};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    const Case cases[] = {
        {"a file where the folder should be",
         [](KeptRuns& t) {
             std::system(("rm -rf " + t.folder).c_str());
             WriteBytes(t.folder, Bytes {'x'});
         },
         [] {},
         "the last run, the best run, the best score",
         {}},
        {"a folder where the last run should be",
         [](KeptRuns& t) {
             unlink(t.PathOf(LastReplayName).c_str());
             mkdir(t.PathOf(LastReplayName).c_str(), 0700);
         },
         [] {},
         "the last run in",
         {BestReplayName, BestScoreName}},
        {"a folder where the best score should be",
         [](KeptRuns& t) {
             unlink(t.PathOf(BestScoreName).c_str());
             mkdir(t.PathOf(BestScoreName).c_str(), 0700);
         },
         [] {},
         "the best score in",
         {LastReplayName, BestReplayName}},
        {"a disk that takes no more than 1000 bytes a file",
         [](KeptRuns&) {
             // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing
             // the test process.
             std::signal(SIGXFSZ, SIG_IGN);
             // The soft limit is 1000 bytes and the hard limit stays unlimited, so undo can raise
             // it again. The case expects only best.score to fit under the limit, while both
             // replays exceed it.
             struct rlimit small = {1000, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&unlimited] {
             setrlimit(RLIMIT_FSIZE, &unlimited);
             std::signal(SIGXFSZ, SIG_DFL);
         },
         "the last run, the best run in",
         {BestScoreName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + folder).c_str());
        KeepFirstRun();
        // The old contents are taken before prepare spoils anything, for comparing the files this
        // run should not replace.
        const Bytes oldLast = ReadBytes(PathOf(LastReplayName));
        const Bytes oldBest = ReadBytes(PathOf(BestReplayName));
        const Bytes oldScore = ReadBytes(PathOf(BestScoreName));
        c.prepare(*this);
        const std::set<std::string> before = NamesIn(folder);

        PlayRun(4000);
        // The limit is lifted right after the run, before the checks read any file back.
        c.undo();
        EXPECT_TRUE(RunSetBestScore());
        EXPECT_EQ(BestScore(), 4000);  // shown on the result screen all the same
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_NE(logLines[0].find("torvalen: could not keep " + std::string(c.lost)), std::string::npos)
            << logLines[0];
        EXPECT_EQ(logLines[0].find('\n'), logLines[0].size() - 1) << "one line";
        EXPECT_EQ(NamesIn(folder), before) << "no temporary file is left";
        // What was not replaced is the old file, whole.
        const std::pair<const char*, const Bytes*> files[] = {
            {LastReplayName, &oldLast}, {BestReplayName, &oldBest}, {BestScoreName, &oldScore}};
        for (const auto& [name, old] : files) {
            const bool replaced = c.kept.count(name) != 0;
            struct stat status;
            // Only a regular file is compared, because in the folder cases the path is now a
            // directory.
            if (!replaced && stat(PathOf(name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                EXPECT_EQ(ReadBytes(PathOf(name)), *old) << name;
            }
            if (replaced) {
                // best.score is decoded as a score; the other two are decoded as replays.
                EXPECT_EQ(std::string(name) == BestScoreName ? BestScoreIn(PathOf(name)) : ReplayScoreIn(PathOf(name)),
                          4000u)
                    << name;
            }
        }
        logLines.clear();
    }
}

TEST_F(KeptRuns, AReadOnlyFolderLosesNothing)
{
    KeepFirstRun();
    const Bytes oldBest = ReadBytes(PathOf(BestReplayName));
    // The files stay readable at 0644, but the 0555 folder lets no user other than root create,
    // rename or delete entries in it.
    for (const char* name : {LastReplayName, BestReplayName, BestScoreName}) {
        chmod(PathOf(name).c_str(), 0644);
    }
    chmod(folder.c_str(), 0555);
    const std::string path = folder;
    // Every check runs inside fn because the child's logLines and BestScore are not visible here.
    // The parent then rechecks the best replay on disk.
    const bool held = RunUnprivileged([&] {
        logLines.clear();
        LoadKeptBest(path.c_str());
        PlayRun(4000);
        return logLines.size() == 1 &&
               logLines[0].find("could not keep the last run, the best run, the best score in " + path) !=
                   std::string::npos &&
               logLines[0].find("Permission denied") != std::string::npos && BestScore() == 4000 &&
               NamesIn(path).size() == 3 && ReadBytes(path + "/" + BestReplayName) == oldBest;
    });
    EXPECT_TRUE(held) << "the run in a read-only folder: one line, nothing changed";
    EXPECT_EQ(ReadBytes(PathOf(BestReplayName)), oldBest);
}

}  // namespace
