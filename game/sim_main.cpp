// torvalen-sim: the game headless, driven by a key script, for tests,
// benchmarks and replays. Same game code and kit as torvalen; presenting
// does not wait, so a whole run takes seconds. `torvalen-sim --help` tells
// the options, the key-script and trace formats and the exit codes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/headless.h"
#include "game/stop_request.h"
#include "kit/kit_test_hooks.h"

// ExitUsage and these codes sit beside the two that come from elsewhere: ExitKitFailed when the
// kit does not start, and the value EndHeadlessGame gives, which becomes the exit status when
// every file was written.
static constexpr int ExitUsage = 2;
static constexpr int ExitShotNotWritten = 3;
static constexpr int ExitReplayDiffers = 4;
static constexpr int ExitBySignal = 128;  // plus the signal's number, as shells report it

static const char* const HelpText =
    "usage: torvalen-sim [OPTION]...\n"
    "Runs Torvalen headless (no window, no sound device, no waiting for the\n"
    "display) from the current folder's data.dat or data/, one game frame per\n"
    "pass, with the keys a script holds.\n"
    "\n"
    "Options:\n"
    "  --seed N            seed the rocks' random numbers with N (0 to 4294967295);\n"
    "                      without it they differ from run to run\n"
    "  --frames N          stop after pass N (N >= 1); without it the run goes on\n"
    "                      until Escape, a failed asset load, or a signal\n"
    "  --input FILE        read the key script from FILE; without it no key is held\n"
    "  --trace FILE        write one line per pass to FILE (see below)\n"
    "  --rocks             in the trace, also one line per rock in flight\n"
    "  --shot PASS:FILE    save the frame of pass PASS as the PNG file FILE;\n"
    "                      may be given more than once\n"
    "  --replay FILE       play the replay FILE (a run the game kept, or one\n"
    "                      --record wrote) in place of --seed and --input: pass 1\n"
    "                      loads, passes 2 on take the replay's keys; then no key\n"
    "                      is held until --frames, or the runner stops\n"
    "  --record FILE       write the replay of the last run that reached its result\n"
    "                      screen to FILE, as the game keeps its runs\n"
    "  --help              print this text and exit\n"
    "\n"
    "Key script: one line per change, \"PASS KEYS\". From pass PASS (>= 1) on,\n"
    "exactly KEYS are held, until a later line. KEYS is \"-\" for none, or key\n"
    "names joined by commas: left, up, right, down, slow (left Shift), enter,\n"
    "space, escape. Lines may come in any order; a later line for the same pass\n"
    "replaces an earlier one. Blank lines and lines starting with '#' are\n"
    "skipped. Example:\n"
    "    2 enter\n"
    "    3 -\n"
    "    100 up,left,slow\n"
    "\n"
    "Trace: after each pass, the line\n"
    "    pass,gameState,frameCounter,x,y,state,timer,facing,lives,timeScore,\n"
    "    grazeScore,musicFadeCounter,rocksInFlight\n"
    "(one line; states as numbers: Loading 0, Title 1, NewRun 2, Playing 3,\n"
    "TimeUp 4, LivesGone 5; ship Invulnerable 0, Normal 1, Exploding 2; floats\n"
    "with 9 significant digits), and with --rocks, for each rock in flight,\n"
    "    R,pass,slot,status,x,y,vx,vy,angle\n"
    "(status Live 1, Grazed 2).\n"
    "\n"
    "With --replay, once its keys are played, one line on standard output:\n"
    "    replay score=SCORE frames=FRAMES ending=ENDING\n"
    "SCORE is the total the run ended with, FRAMES the replay's passes (from\n"
    "the title's Enter to the pass that ended the run), ENDING TimeUp or\n"
    "LivesGone, or none when the run did not end on the replay's last pass.\n"
    "\n"
    "Exit status: 0 when the run ended (a failed asset load included: its\n"
    "message goes to standard error); 1 when the kit did not start; 2 for a bad\n"
    "option, script, trace or replay file; 3 when a --shot or --record was not\n"
    "written (its pass was never reached or shown, no run reached its result,\n"
    "or the file could not be saved); 4 when the replay's run did not end as it\n"
    "was recorded (its score, ending and frames; the reason on standard\n"
    "error); 128 + the\n"
    "signal's number after SIGINT (130) or SIGTERM (143), which stop the run\n"
    "after the current pass with the trace complete.\n";

// Indexed by key bit: ParseKeys turns the name at index i into the bit 1 << i, so "right" at index
// 2 is held as 4.
static const char* const KeyNames[InputKeyCount] = {
    "left",
    "up",
    "right",
    "down",
    "slow",
    "enter",
    "space",
    "escape",
};

// One --shot request; written is set only by SaveShots after a successful save, and
// EveryShotWritten reads it at the end.
struct Shot {
    long pass;
    std::string path;
    bool written;
};

// Filled by ParseOptions before anything else runs; as a static it starts zeroed, so the defaults
// are unseeded, no frame limit, no rock lines and no shots.
static struct {
    // The options.
    bool seeded;
    uint32_t seed;
    long frames;  // 0: until the game ends
    std::string inputPath;
    std::string tracePath;
    bool traceRocks;
    std::vector<Shot> shots;
    std::string replayPath;
    std::string recordPath;
    // Loaded by LoadReplayFile in main; its keys are read one per pass, keys[pass - 2], since pass
    // 1 only loads.
    Replay replay;  // the one --replay plays
} SIM;

// Handed to StartHeadlessGame so that a box the game would show becomes a line on standard error;
// the box type is ignored.
static void ReportMessageBox(const char* text, const char* caption, unsigned)
{
    std::fprintf(stderr, "message box \"%s\": %s\n", caption, text);
}

// Rejects empty text, trailing characters, a value strtol reports out of range, and anything below
// minimum; strtol still allows leading blanks and a sign, so " 5" and "+5" pass while "0" with
// minimum 1 fails.
static bool ParseNumber(const char* text, long minimum, long* out)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < minimum) {
        return false;
    }
    *out = value;
    return true;
}

// A seed: decimal digits alone (no sign, no space), 0 to 4294967295. It is
// read as 64 bits, since long holds only 32 on Windows.
static bool ParseSeed(const char* text, uint32_t* seed)
{
    // A leading digit is required because strtoull would accept a sign or blanks itself, and "-1"
    // would wrap to a huge value instead of failing.
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // "4294967296" parses but exceeds UINT32_MAX and is refused; longer inputs set ERANGE.
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    *seed = static_cast<uint32_t>(value);
    return true;
}

// Builds the held-key mask from "-" or comma-joined names; a repeated name only sets its bit
// again, and an unknown name fails the whole line.
static bool ParseKeys(const std::string& text, uint8_t* keys)
{
    *keys = 0;
    if (text == "-") {
        return true;
    }
    size_t start = 0;
    // Running while start equals the length lets a trailing comma yield an empty final name, which
    // matches no key and fails; "left,,up" fails the same way.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int bit = 0;
        while (bit < InputKeyCount && name != KeyNames[bit]) {
            ++bit;
        }
        if (bit == InputKeyCount) {
            return false;
        }
        *keys |= static_cast<uint8_t>(1u << bit);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

// The map is keyed by pass, so lines may come in any order and a later line for the same pass
// overwrites the earlier one; the main loop walks it in pass order.
static bool ReadKeyScript(const std::string& path, std::map<long, uint8_t>* script)
{
    FILE* file = KitOpenUserFile(path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "torvalen-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    char line[512];
    int lineNumber = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file) != nullptr) {
        ++lineNumber;
        // fgets stops at the buffer end without a newline; unless the file ended there, the line
        // was cut. The limit printed is 510, leaving room for the newline and the terminator. A
        // final line without a newline is accepted.
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {
            std::fprintf(stderr, "torvalen-sim: %s:%d: line longer than %zu bytes\n", path.c_str(),
                         lineNumber, sizeof line - 2);
            ok = false;
            break;
        }
        // Skips leading blanks; a blank line leaves first on the terminator and is passed over
        // like a '#' comment.
        const char* first = line + std::strspn(line, " \t\r\n");
        if (*first == '\0' || *first == '#') {
            continue;
        }
        char passText[64];
        char keysText[256];
        long pass = 0;
        uint8_t keys = 0;
        // sscanf takes the first two whitespace-separated words, bounded to fit the buffers; text
        // after the second word is not looked at.
        ok = std::sscanf(first, "%63s %255s", passText, keysText) == 2 &&
             ParseNumber(passText, 1, &pass) && ParseKeys(keysText, &keys);
        if (ok) {
            (*script)[pass] = keys;
        } else {
            std::fprintf(stderr, "torvalen-sim: %s:%d: expected \"PASS KEYS\" (see --help)\n",
                         path.c_str(), lineNumber);
        }
    }
    // The first bad line ends the loop with ok false; the file is closed on every path once it was
    // opened.
    std::fclose(file);
    return ok;
}

// Always false, so a caller can return it directly as its own failure.
static bool UsageError(const char* message, const char* argument)
{
    std::fprintf(stderr, "torvalen-sim: %s%s\nTry 'torvalen-sim --help'.\n", message, argument);
    return false;
}

// Options may repeat: a later --seed, --frames or path replaces the earlier one, while --shot
// accumulates. --help was handled in main before this runs.
static bool ParseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // The next argument is taken as the value even when it looks like an option, so "--trace
        // --rocks" names a trace file called "--rocks".
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const bool takesValue = option == "--seed" || option == "--frames" || option == "--input" ||
                                option == "--trace" || option == "--shot" || option == "--replay" ||
                                option == "--record";
        if (takesValue && value == nullptr) {
            return UsageError("a value is missing after ", option.c_str());
        }
        long number = 0;
        if (option == "--rocks") {
            SIM.traceRocks = true;
        } else if (option == "--seed") {
            if (!ParseSeed(value, &SIM.seed)) {
                return UsageError("--seed wants a number from 0 to 4294967295, not ", value);
            }
            SIM.seeded = true;
        } else if (option == "--frames") {
            if (!ParseNumber(value, 1, &number)) {
                return UsageError("--frames wants a number of at least 1, not ", value);
            }
            SIM.frames = number;
        } else if (option == "--input") {
            SIM.inputPath = value;
        } else if (option == "--trace") {
            SIM.tracePath = value;
        } else if (option == "--replay") {
            SIM.replayPath = value;
        } else if (option == "--record") {
            SIM.recordPath = value;
        } else if (option == "--shot") {
            const std::string shot = value;
            const size_t colon = shot.find(':');
            long pass = 0;
            // Splits at the first colon, so the file name may hold colons: "5:C:/x.png" gives pass
            // 5 and path "C:/x.png". An empty file name or a pass below 1 is refused.
            if (colon == std::string::npos || colon + 1 == shot.size() ||
                !ParseNumber(shot.substr(0, colon).c_str(), 1, &pass)) {
                return UsageError("--shot wants PASS:FILE.png, not ", value);
            }
            SIM.shots.push_back({pass, shot.substr(colon + 1), false});
        } else {
            return UsageError("unknown option ", option.c_str());
        }
        // Steps over the value consumed above.
        i += takesValue ? 1 : 0;
    }
    if (!SIM.replayPath.empty() && (SIM.seeded || !SIM.inputPath.empty())) {
        return UsageError("--replay holds its own start and keys: no --seed or --input with it", "");
    }
    for (const Shot& shot : SIM.shots) {
        // Only checked with a frame limit; without one, a shot past the run's end is reported by
        // EveryShotWritten.
        if (SIM.frames != 0 && shot.pass > SIM.frames) {
            return UsageError("a --shot lies past --frames: ", std::to_string(shot.pass).c_str());
        }
    }
    return true;
}

// Reads the game's globals as the pass left them; the field order matches the trace format in
// HelpText.
static void WriteTrace(FILE* trace, long pass)
{
    std::fprintf(trace, "%ld,%d,%d,%.9g,%.9g,%d,%d,%d,%d,%d,%d,%d,%d\n", pass,
                 static_cast<int>(gameState), frameCounter, player.x, player.y,
                 static_cast<int>(player.state), player.timer, player.facing, player.lives,
                 player.timeScore, player.grazeScore, musicFadeCounter, RocksInFlight());
    if (!SIM.traceRocks) {
        return;
    }
    // Walks every slot in order and skips free ones, so a rock keeps its slot number from line to
    // line.
    for (int slot = 0; slot < MaxRocks; ++slot) {
        const Rock& rock = rocks[slot];
        if (rock.status != RockStatus::Free) {
            std::fprintf(trace, "R,%ld,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g\n", pass, slot,
                         static_cast<int>(rock.status), rock.x, rock.y, rock.vx, rock.vy,
                         rock.angle);
        }
    }
}

// The frames of this pass that were asked for; a pass that was not presented
// (Escape, a failed load) shows no frame.
static void SaveShots(long pass, bool presented)
{
    for (Shot& shot : SIM.shots) {
        if (shot.pass != pass) {
            continue;
        }
        if (!presented) {
            std::fprintf(stderr, "torvalen-sim: pass %ld was not shown; %s not written\n", pass,
                         shot.path.c_str());
        } else if (KitSaveBackBuffer(shot.path.c_str()) != 0) {
            std::fprintf(stderr, "torvalen-sim: cannot save %s\n", shot.path.c_str());
        } else {
            shot.written = true;
        }
    }
}

// Any ending other than TimeUp is named LivesGone.
static const char* EndingName(RunEnding ending)
{
    return ending == RunEnding::TimeUp ? "TimeUp" : "LivesGone";
}

// What the replay's passes gave: taken once they are all played, or when the
// runner stops before that.
struct ReplayOutcome {
    bool taken;
    int score;
    const char* ending;  // "none" unless the run ended on the replay's last pass
    bool asRecorded;
};

// The run counts as ended only if the last finished run has exactly the replay's frame count; the
// score comes from the player's current totals, not from that run.
static ReplayOutcome TakeReplayOutcome()
{
    const Replay& replay = SIM.replay;
    const Replay* run = LastFinishedRun();
    const bool ended = run != nullptr && run->frameCount == replay.frameCount;
    ReplayOutcome outcome = {true, player.timeScore + player.grazeScore, ended ? EndingName(run->ending) : "none",
                             false};
    // As recorded means same ending and same score as the replay holds, on top of ending on its
    // last frame.
    outcome.asRecorded = ended && run->ending == replay.ending && run->score == replay.score;
    return outcome;
}

static bool ReportReplay(const ReplayOutcome& outcome)
{
    const Replay& replay = SIM.replay;
    // Frames printed is the replay's own count, not the passes actually played.
    std::printf("replay score=%d frames=%u ending=%s\n", outcome.score, replay.frameCount, outcome.ending);
    if (!outcome.asRecorded) {
        std::fprintf(stderr,
                     "torvalen-sim: the replay was recorded with score %u, ending %s on its last frame, "
                     "%u; played, it gave score %d, ending %s\n",
                     replay.score, EndingName(replay.ending), replay.frameCount, outcome.score, outcome.ending);
    }
    return outcome.asRecorded;
}

// The replay of the last run that reached its result screen, as the game keeps it.
static bool WriteRecord()
{
    const Replay* run = LastFinishedRun();
    if (run == nullptr) {
        std::fprintf(stderr, "torvalen-sim: no run reached its result screen; %s not written\n",
                     SIM.recordPath.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes = EncodeReplay(*run);
    if (bytes.empty() || KitSaveWholeFile(SIM.recordPath.c_str(), bytes.data(), bytes.size()) != 0) {
        std::fprintf(stderr, "torvalen-sim: cannot write %s: %s\n", SIM.recordPath.c_str(), KitLastError());
        return false;
    }
    return true;
}

// Only shots past the last pass are reported here; a shot whose pass ran but was not shown or not
// saved was reported by SaveShots already.
static bool EveryShotWritten(long lastPass)
{
    bool all = true;
    for (const Shot& shot : SIM.shots) {
        if (shot.pass > lastPass) {
            std::fprintf(stderr, "torvalen-sim: the run ended at pass %ld, before pass %ld; %s not written\n",
                         lastPass, shot.pass, shot.path.c_str());
        }
        all = all && shot.written;
    }
    return all;
}

int main(int argc, char** argv)
{
    // Must come before the --help scan, since on Windows it replaces argv with the UTF-8
    // arguments.
    KitProgramArguments(&argc, &argv);
    // --help anywhere wins, even after an option that would be refused.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        }
    }
    if (!ParseOptions(argc, argv)) {
        return ExitUsage;
    }
    std::map<long, uint8_t> script;
    if (!SIM.inputPath.empty() && !ReadKeyScript(SIM.inputPath, &script)) {
        return ExitUsage;
    }
    const bool replaying = !SIM.replayPath.empty();
    std::string reason;
    if (replaying && !LoadReplayFile(SIM.replayPath.c_str(), &SIM.replay, &reason)) {
        std::fprintf(stderr, "torvalen-sim: cannot play %s: %s\n", SIM.replayPath.c_str(), reason.c_str());
        return ExitUsage;
    }
    // Pass 1 loads; the replay's keys follow, one per pass.
    const long replayEnd = replaying ? long(SIM.replay.frameCount) + 1 : 0;
    // Zeroed, so taken stays false until the replay's last pass is reached.
    ReplayOutcome outcome = {};
    FILE* trace = nullptr;
    if (!SIM.tracePath.empty()) {
        trace = KitOpenUserFile(SIM.tracePath.c_str(), "wb");
        if (trace == nullptr) {
            std::fprintf(stderr, "torvalen-sim: cannot write %s: %s\n", SIM.tracePath.c_str(),
                         std::strerror(errno));
            return ExitUsage;
        }
    }

    // Installed before the kit starts, as stop_request.h requires.
    CatchStopRequests();
    if (!StartHeadlessGame("sim", ReportMessageBox)) {
        if (trace != nullptr) {
            std::fclose(trace);
        }
        return ExitKitFailed;
    }
    // Seeded after the kit starts; without --seed the rocks' numbers differ per run.
    if (SIM.seeded) {
        SeedRandom(SIM.seed);
    }

    uint8_t keys = 0;
    auto nextLine = script.begin();
    long lastPass = 0;
    // --frames wins over the replay's end; 0 means no limit. With --frames 1000 and replayEnd 601,
    // passes 602 to 1000 hold no key.
    const long lastWanted = SIM.frames != 0 ? SIM.frames : replayEnd;
    // A stop request is only seen here, between passes, so the pass in progress and its trace line
    // complete.
    while (StopRequest() == 0 && (lastWanted == 0 || lastPass < lastWanted)) {
        const long pass = lastPass + 1;
        // Applies every script line up to this pass and keeps the last; keys stay held until a
        // later line. With lines "2 enter" and "3 -", pass 1 holds none, pass 2 Enter, pass 3 on
        // none.
        while (nextLine != script.end() && nextLine->first <= pass) {
            keys = nextLine->second;
            ++nextLine;
        }
        if (replaying) {
            // With a replay the script is empty, since --input is refused alongside it, and keys
            // come only from the replay.
            keys = pass >= 2 && pass <= replayEnd ? SIM.replay.keys[pass - 2] : 0;
        }
        // false when the pass was not presented (Escape or a failed load); that pass is still
        // traced and its shots reported.
        const bool goOn = RunHeadlessPass(keys);
        lastPass = pass;
        if (trace != nullptr) {
            WriteTrace(trace, pass);
        }
        SaveShots(pass, goOn);
        // Taken before the break below, so an outcome is kept even when this very pass ended the
        // loop.
        if (replaying && pass == replayEnd) {
            outcome = TakeReplayOutcome();
        }
        if (!goOn) {
            break;
        }
        // The replay starts after pass 1 has loaded the game; a nonzero result ends the loop, and
        // the outcome is then taken below as not as recorded.
        if (replaying && pass == 1 && StartReplay(SIM.replay) != 0) {
            break;
        }
    }
    // Stopped before replayEnd, by a signal, a frame limit or an unshown pass: the score is what
    // the run had, with no ending and a mismatch.
    if (replaying && !outcome.taken) {
        outcome = TakeReplayOutcome();
        outcome.ending = "none";
        outcome.asRecorded = false;
    }
    const bool replayAsRecorded = !replaying || ReportReplay(outcome);
    const bool recordWritten = SIM.recordPath.empty() || WriteRecord();
    // fclose's result also catches buffered trace writes that failed.
    const bool traceWritten = trace == nullptr || std::fclose(trace) == 0;
    if (!traceWritten) {
        std::fprintf(stderr, "torvalen-sim: cannot write %s\n", SIM.tracePath.c_str());
    }
    const bool shotsWritten = EveryShotWritten(lastPass);
    // Its result becomes the exit status when every requested file was written.
    const int ended = EndHeadlessGame();
    // Comes after every file is written; on Windows a console-closing handler waits for this
    // before the process is ended.
    StopRequestsDone();
    // A stop request outranks every other failure, giving 130 for SIGINT or 143 for SIGTERM.
    if (StopRequest() != 0) {
        return ExitBySignal + StopRequest();
    }
    if (!traceWritten) {
        return ExitUsage;
    }
    if (!replayAsRecorded) {
        return ExitReplayDiffers;
    }
    // A missing shot and an unwritten record share exit status 3.
    return shotsWritten && recordWritten ? ended : ExitShotNotWritten;
}
