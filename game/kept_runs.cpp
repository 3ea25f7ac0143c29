// What the game keeps of its runs: every run, from the title's Enter to its
// result screen, recorded as a replay; the last run and the best run kept as
// replays in the player's folder, with the best score beside them. Nothing
// kept is ever in the way of playing: a file that cannot be read or written
// is told of in one line, and the game plays on.
#include <cstdio>
#include <cstring>
#include <string>

#include "build_config.h"
#include "game/game.h"

static_assert(ReplayMaxFrames == RunFrames + 3, "a replay holds the Enter pass, the NewRun pass and a whole run");
static_assert(ReplayMaxScrollOffset == BackgroundHeight, "every scroll offset fits a replay");
static_assert(ReplayRandomWords == KitRandomWords, "a replay holds the generator's whole state");

const char* const LastReplayName = "last.replay";
const char* const BestReplayName = "best.replay";
const char* const BestScoreName = "best.score";

static struct {
    std::string folder;  // where the runs are written; empty: nowhere
    bool recording;      // a run is under way and recorded in `run`
    Replay run;          // the run under way
    Replay last;         // the last run that ended
    bool lastKept;       // `last` holds one
    int finished;        // runs ended so far
    bool bestKnown;
    uint32_t best;
    bool newBest;          // the last run that ended set the best score
    bool bestScoreBehind;  // the best score's file does not hold the best: written at the next run's end
    Replay read;           // a replay being checked
    uint8_t file[ReplayMaxBytes];
} KEPT;

// Control bytes, which a path from the environment may hold, as \xNN: one
// report is one line on the terminal.
static std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void ReportKeepingTrouble(const std::string& line)
{
    // The game switches the kit's log off, so the line goes to standard
    // error as well, where a player who started the game from a terminal
    // sees it.
    const std::string text = "torvalen: " + Printable(line);
    KitLogWrite((text + "\n").c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

static std::string PathOf(const std::string& folder, const char* name)
{
    return folder + "/" + name;
}

// The file's bytes in KEPT.file; false when there is none or it cannot be
// read, with the reason in *trouble unless it is simply not there.
static bool LoadKept(const std::string& path, size_t* size, std::string* trouble)
{
    switch (KitReadPlayerFile(path.c_str(), KEPT.file, sizeof KEPT.file, size)) {
    case KitLoad::Loaded:
        return true;
    case KitLoad::Missing:
        return false;
    case KitLoad::NotAFile:
    case KitLoad::TooLarge:
    case KitLoad::CannotRead:
        *trouble = KitLastError();
        return false;
    }
    return false;
}

static void AddTrouble(std::string* line, const std::string& what, const char* separator)
{
    *line += line->empty() ? what : separator + what;
}

void LoadKeptBest(const char* folder)
{
    KEPT.bestKnown = false;
    KEPT.best = 0;
    KEPT.bestScoreBehind = false;
    if (folder == nullptr) {
        return;
    }
    std::string troubles;
    // The best is the higher of the best score and the best run's own score,
    // so that neither file, damaged or lost, takes the best down.
    size_t size = 0;
    std::string trouble;
    uint32_t bestScore = 0;
    bool bestScoreRead = false;
    if (LoadKept(PathOf(folder, BestScoreName), &size, &trouble)) {
        const KeptFileError error = DecodeBestScore(KEPT.file, size, &bestScore);
        bestScoreRead = error == KeptFileError::None;
        if (!bestScoreRead) {
            trouble = std::string(BestScoreName) + " is " + KeptFileErrorText(error);
        }
    }
    if (!trouble.empty()) {
        AddTrouble(&troubles, trouble, "; ");
    }
    trouble.clear();
    if (LoadKept(PathOf(folder, BestReplayName), &size, &trouble)) {
        const KeptFileError error = DecodeReplay(KEPT.file, size, &KEPT.read);
        if (error == KeptFileError::None) {
            KEPT.bestKnown = true;
            KEPT.best = KEPT.read.score;
        } else {
            trouble = std::string(BestReplayName) + " is " + KeptFileErrorText(error);
        }
    }
    if (!trouble.empty()) {
        AddTrouble(&troubles, trouble, "; ");
    }
    if (bestScoreRead && (!KEPT.bestKnown || bestScore >= KEPT.best)) {
        KEPT.bestKnown = true;
        KEPT.best = bestScore;
    } else if (KEPT.bestKnown) {
        KEPT.bestScoreBehind = true;
    }
    if (!troubles.empty()) {
        ReportKeepingTrouble("ignored what cannot be read in " + std::string(folder) + ": " + troubles);
    }
}

void KeepRunsIn(const char* folder)
{
    KEPT.folder = folder != nullptr ? folder : "";
}

// One of the kept files, written whole or not at all; what could not be
// kept goes into *lost, and the first reason into *reason.
static void Keep(const char* name, const char* what, const std::vector<uint8_t>& bytes, bool folderStands,
                 std::string* lost, std::string* reason)
{
    if (folderStands && !bytes.empty() && KitSaveWholeFile(PathOf(KEPT.folder, name).c_str(), bytes.data(), bytes.size()) == 0) {
        return;
    }
    if (reason->empty()) {
        *reason = bytes.empty() ? "nothing to write" : KitLastError();
    }
    AddTrouble(lost, what, ", ");
}

static void SaveFinishedRun()
{
    if (KEPT.folder.empty()) {
        return;
    }
    std::string reason;
    std::string lost;
    const bool folderStands = KitMakeFolders(KEPT.folder.c_str()) == 0;
    if (!folderStands) {
        reason = KitLastError();
    }
    const std::vector<uint8_t> replay = EncodeReplay(KEPT.last);
    Keep(LastReplayName, "the last run", replay, folderStands, &lost, &reason);
    // The best run first: should the best score not follow, the best run's
    // own score still holds the best.
    if (KEPT.newBest) {
        Keep(BestReplayName, "the best run", replay, folderStands, &lost, &reason);
    }
    if (KEPT.newBest || KEPT.bestScoreBehind) {
        const size_t before = lost.size();
        Keep(BestScoreName, "the best score", EncodeBestScore(KEPT.best), folderStands, &lost, &reason);
        KEPT.bestScoreBehind = lost.size() != before;
    }
    if (!lost.empty()) {
        ReportKeepingTrouble("could not keep " + lost + " in " + KEPT.folder + ": " + reason);
    }
}

static void FinishRun()
{
    KEPT.recording = false;
    KEPT.run.ending = gameState == GameState::TimeUp ? RunEnding::TimeUp : RunEnding::LivesGone;
    KEPT.run.score = static_cast<uint32_t>(player.timeScore + player.grazeScore);
    KEPT.last = KEPT.run;
    KEPT.lastKept = true;
    ++KEPT.finished;
    KEPT.newBest = !KEPT.bestKnown || KEPT.run.score > KEPT.best;
    if (KEPT.newBest) {
        KEPT.bestKnown = true;
        KEPT.best = KEPT.run.score;
    }
    SaveFinishedRun();
}

void NoteRunPass(GameState before)
{
    if (before == GameState::Title && gameState == GameState::NewRun) {
        // The run starts from what this pass found: the generator has not
        // been drawn from since the title was shown.
        Replay& run = KEPT.run;
        std::memset(&run, 0, sizeof run);
        std::snprintf(run.gameVersion, sizeof run.gameVersion, "%s", TORVALEN_VERSION);
        run.previousKeys = previousHeldKeys;
        run.scrollOffset = static_cast<uint16_t>(BackgroundScrollOffset());
        KitRandomState state;
        GetRandomState(&state);
        std::memcpy(run.randomWords, state.words, sizeof run.randomWords);
        run.randomIndex = state.index;
        KEPT.recording = true;
    } else if (!KEPT.recording || (before != GameState::NewRun && before != GameState::Playing)) {
        return;
    }
    Replay& run = KEPT.run;
    if (run.frameCount == ReplayMaxFrames) {
        KEPT.recording = false;  // a run never takes this long; nothing whole to keep
        return;
    }
    run.keys[run.frameCount++] = heldKeys;
    if (gameState == GameState::TimeUp || gameState == GameState::LivesGone) {
        FinishRun();
    }
}

const Replay* LastFinishedRun()
{
    return KEPT.lastKept ? &KEPT.last : nullptr;
}

int FinishedRuns()
{
    return KEPT.finished;
}

bool BestScoreKnown()
{
    return KEPT.bestKnown;
}

int BestScore()
{
    return static_cast<int>(KEPT.best);
}

bool RunSetBestScore()
{
    return KEPT.newBest;
}

int StartReplay(const Replay& replay)
{
    if (gameState != GameState::Title) {
        return -1;
    }
    KitRandomState state;
    std::memcpy(state.words, replay.randomWords, sizeof state.words);
    state.index = replay.randomIndex;
    if (SetRandomState(&state) != 0 || SetBackgroundScrollOffset(replay.scrollOffset) != 0) {
        return -1;
    }
    heldKeys = replay.previousKeys;
    return 0;
}

bool LoadReplayFile(const char* path, Replay* replay, std::string* reason)
{
    size_t size = 0;
    switch (KitReadPlayerFile(path, KEPT.file, sizeof KEPT.file, &size)) {
    case KitLoad::Loaded: {
        const KeptFileError error = DecodeReplay(KEPT.file, size, replay);
        *reason = KeptFileErrorText(error);
        return error == KeptFileError::None;
    }
    case KitLoad::Missing:
        *reason = "no such file";
        return false;
    case KitLoad::TooLarge:
        *reason = KeptFileErrorText(KeptFileError::TooLong);
        return false;
    case KitLoad::NotAFile:
    case KitLoad::CannotRead:
        *reason = KitLastError();
        return false;
    }
    return false;
}
