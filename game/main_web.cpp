// The game in a web page: the same program as on the desktop, on the kit's
// web backend. The page (packaging/web) has put data.dat in the current
// folder of the page's file system before main runs, and is told how the
// program ended, to offer another game. Runs are kept as on the desktop, in
// the player's folder, which the page keeps in the browser's storage: it is
// told each time a run has been written there. `--replay FILE` (the page
// passes it when the player opens a replay to watch) shows a kept run
// instead of playing.
//
// For tests, the page can hand the program a seed and a key script (its
// test-only query, page.js): the rocks then fall as in torvalen-sim with the
// same seed, each pass holds the script's keys instead of the keyboard's,
// and the page keeps the canvas of the passes it was asked for, to be held
// against torvalen-sim's frames.
#include <emscripten.h>

#include <string>

#include "game/game.h"
#include "game/headless.h"
#include "kit/backend.h"

EM_JS(void, WebProgramEnded, (int status), { Module.page.ended(status); });
EM_JS(void, WebKeepingIn, (const char* folder), { Module.page.keepingIn(UTF8ToString(folder)); });
// The player's folder changed: the page copies it to the browser's storage.
EM_JS(void, WebRunsKept, (), { Module.page.runsKept(); });
// 1 and the seed in *seed when the page was given one.
EM_JS(int, WebScriptSeed, (uint32_t * seed), {
    const script = Module.page.script;
    if (!script) {
        return 0;
    }
    HEAPU32[seed >> 2] = script.seed;
    return 1;
});
// The key bits the script holds at the pass, or -1 without a script.
EM_JS(int, WebScriptKeys, (int pass), { return Module.page.script ? Module.page.script.keysAt(pass) : -1; });
EM_JS(void, WebPassShown, (int pass), { Module.page.passShown(pass); });

static struct {
    char folder[4096];  // the player's folder, "" when there is none
    Replay replay;
} WEB;

static int PlayInPage()
{
    KeepRunsIn(WEB.folder[0] != '\0' ? WEB.folder : nullptr);
    ConfigureProgram();
    if (!StartKit()) {
        return ExitKitFailed;
    }
    uint32_t seed = 0;
    if (WebScriptSeed(&seed)) {
        SeedRandom(seed);
    }
    int kept = FinishedRuns();
    for (int pass = 1;; ++pass) {
        const int keys = WebScriptKeys(pass);
        if (keys >= 0) {
            HoldKeys(uint8_t(keys));
        }
        if (!RunFramePass()) {
            break;
        }
        if (FinishedRuns() != kept) {
            kept = FinishedRuns();
            WebRunsKept();
        }
        WebPassShown(pass);
    }
    return EndProgram();
}

static int RunWebProgram(int argc, char** argv)
{
    const char* replayPath = ReplayArgument(argc, argv);
    std::string reason;
    if (replayPath != nullptr && !LoadReplayFile(replayPath, &WEB.replay, &reason)) {
        MessageBoxA(nullptr, ("Cannot play the replay: " + reason).c_str(), WindowTitle, MB_ICONERROR);
        return ExitReplayUnreadable;
    }
    if (KitPlayerFolder(PlayerFolderName, WEB.folder, sizeof WEB.folder) != 0) {
        ReportKeepingTrouble(std::string("no folder to keep runs in: ") + KitLastError());
        WEB.folder[0] = '\0';
    } else {
        WebKeepingIn(WEB.folder);
    }
    LoadKeptBest(WEB.folder[0] != '\0' ? WEB.folder : nullptr);
    if (replayPath != nullptr) {
        return RunReplayProgram(WEB.replay);  // a replay is shown, never kept
    }
    return PlayInPage();
}

int main(int argc, char** argv)
{
    KitSetBackend(KitWebBackend());
    const int status = RunWebProgram(argc, argv);
    WebProgramEnded(status);
    return status;
}
