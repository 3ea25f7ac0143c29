// torvalen-sim: the game headless, driven by a key script, for tests,
// benchmarks and replays. Same game code and kit as torvalen; presenting
// does not wait, so a whole run takes seconds.
//
//   torvalen-sim [--seed N] [--frames N] [--input FILE] [--trace FILE] [--rocks]
//                [--shot PASS:FILE.png]...
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "game/game.h"

static constexpr int ExitUsage = 2;

struct Shot {
    long pass;
    std::string path;
};

struct SimOptions {
    bool seeded = false;
    uint32_t seed = 0;
    long frames = 0;  // 0: until the game ends
    std::string inputPath;
    std::string tracePath;
    bool traceRocks = false;
    std::vector<Shot> shots;
};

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

static int AnswerMessageBox(const char* text, const char* caption, unsigned type)
{
    if ((type & MB_YESNO) == MB_YESNO) {
        return IDNO;  // windowed
    }
    std::fprintf(stderr, "message box \"%s\": %s\n", caption, text);
    return IDOK;
}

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

static bool ParseKeys(const std::string& text, uint8_t* keys)
{
    *keys = 0;
    if (text == "-") {
        return true;
    }
    size_t start = 0;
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

// Lines "PASS KEYS"; blank lines and lines starting with '#' are skipped.
// A later line for the same pass replaces an earlier one.
static bool ReadInputScript(const std::string& path, std::map<long, uint8_t>* script)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "torvalen-sim: cannot open %s\n", path.c_str());
        return false;
    }
    char line[512];
    int lineNumber = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file) != nullptr) {
        ++lineNumber;
        char passText[64];
        char keysText[256];
        const char* first = line + std::strspn(line, " \t\r\n");
        if (*first == '\0' || *first == '#') {
            continue;
        }
        long pass = 0;
        uint8_t keys = 0;
        ok = std::sscanf(first, "%63s %255s", passText, keysText) == 2 &&
             ParseNumber(passText, 1, &pass) && ParseKeys(keysText, &keys);
        if (ok) {
            (*script)[pass] = keys;
        } else {
            std::fprintf(stderr, "torvalen-sim: %s:%d: expected \"PASS KEYS\"\n", path.c_str(),
                         lineNumber);
        }
    }
    std::fclose(file);
    return ok;
}

static bool ParseOptions(int argc, char** argv, SimOptions* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (option == "--rocks") {
            options->traceRocks = true;
        } else if (option == "--seed" && hasValue && ParseNumber(argv[i + 1], 0, &number) &&
                   number <= 0xFFFFFFFFL) {
            options->seeded = true;
            options->seed = static_cast<uint32_t>(number);
            ++i;
        } else if (option == "--frames" && hasValue && ParseNumber(argv[i + 1], 1, &number)) {
            options->frames = number;
            ++i;
        } else if (option == "--input" && hasValue) {
            options->inputPath = argv[++i];
        } else if (option == "--trace" && hasValue) {
            options->tracePath = argv[++i];
        } else if (option == "--shot" && hasValue) {
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            long pass = 0;
            if (colon == std::string::npos || colon + 1 == value.size() ||
                !ParseNumber(value.substr(0, colon).c_str(), 1, &pass)) {
                std::fprintf(stderr, "torvalen-sim: --shot wants PASS:FILE.png\n");
                return false;
            }
            options->shots.push_back({pass, value.substr(colon + 1)});
        } else {
            std::fprintf(stderr,
                         "usage: torvalen-sim [--seed N] [--frames N] [--input FILE] [--trace FILE]"
                         " [--rocks] [--shot PASS:FILE.png]...\n");
            return false;
        }
    }
    return true;
}

static void InjectKeys(uint8_t keys)
{
    unsigned char down[256] = {};
    for (int bit = 0; bit < InputKeyCount; ++bit) {
        if ((keys & (1u << bit)) != 0) {
            down[InputKeyCodes[bit]] = 1;
        }
    }
    KitInjectKeyState(down);
}

static void WriteTrace(FILE* trace, long pass, bool withRocks)
{
    std::fprintf(trace, "%ld,%d,%d,%.9g,%.9g,%d,%d,%d,%d,%d,%d,%d,%d\n", pass,
                 static_cast<int>(gameState), frameCounter, player.x, player.y,
                 static_cast<int>(player.state), player.timer, player.facing,
                 player.lives, player.timeScore, player.grazeScore, musicFadeCounter,
                 RocksInFlight());
    if (!withRocks) {
        return;
    }
    for (int slot = 0; slot < MaxRocks; ++slot) {
        const Rock& rock = rocks[slot];
        if (rock.status != RockStatus::Free) {
            std::fprintf(trace, "R,%ld,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g\n", pass, slot,
                         static_cast<int>(rock.status),
                         rock.x, rock.y, rock.vx, rock.vy, rock.angle);
        }
    }
}

int main(int argc, char** argv)
{
    SimOptions options;
    if (!ParseOptions(argc, argv, &options)) {
        return ExitUsage;
    }
    std::map<long, uint8_t> script;
    if (!options.inputPath.empty() && !ReadInputScript(options.inputPath, &script)) {
        return ExitUsage;
    }
    FILE* trace = nullptr;
    if (!options.tracePath.empty()) {
        trace = std::fopen(options.tracePath.c_str(), "w");
        if (trace == nullptr) {
            std::fprintf(stderr, "torvalen-sim: cannot write %s\n", options.tracePath.c_str());
            return ExitUsage;
        }
    }

    KitSetHeadless(1);
    KitSetMessageBoxAnswer(AnswerMessageBox);
    ConfigureProgram();
    // The kit allows one copy per window title; runs side by side take their own.
    char title[64];
    std::snprintf(title, sizeof title, "%s sim %ld", WindowTitle, static_cast<long>(getpid()));
    SetWindowTitle(title);
    if (!StartKit()) {
        if (trace != nullptr) {
            std::fclose(trace);
        }
        return ExitKitFailed;
    }
    if (options.seeded) {
        SeedRandom(options.seed);
    }

    uint8_t keys = 0;
    auto nextLine = script.begin();
    for (long pass = 1; options.frames == 0 || pass <= options.frames; ++pass) {
        while (nextLine != script.end() && nextLine->first <= pass) {
            keys = nextLine->second;
            ++nextLine;
        }
        InjectKeys(keys);
        const bool goOn = RunFramePass();
        if (trace != nullptr) {
            WriteTrace(trace, pass, options.traceRocks);
        }
        for (const Shot& shot : options.shots) {
            if (shot.pass == pass && (!goOn || KitSaveBackBuffer(shot.path.c_str()) != 0)) {
                std::fprintf(stderr, "torvalen-sim: no frame saved for pass %ld\n", pass);
            }
        }
        if (!goOn) {
            break;
        }
    }
    if (trace != nullptr) {
        std::fclose(trace);
    }
    return EndProgram();
}
