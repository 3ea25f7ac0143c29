// torvalen-archive's two rooms: its command line (archive_tool_arguments.cpp:
// the help texts, the options and main) and its commands
// (archive_tool_commands.cpp: reading archives, pack, list, extract, cat, verify).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"
#include "tools/archive_writer.h"

// ---- Exit codes and messages ----
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
// One line on standard error, shown so that no name in it drives the
// terminal; ExitFailure and ExitUsage.
int Fail(const std::string& message);
int UsageError(const std::string& message);

// ---- The command line ----
struct CommandHelp {
    const char* name;
    int positionals;
    const char* text;
};

enum class ProgressChoice : uint8_t {
    OnTerminal,  // when standard error is a terminal
    Always,
    Never,
};

struct Arguments {
    const CommandHelp* command = nullptr;
    std::vector<std::string> positionals;
    bool hasKeyString = true;
    std::string keyString = TORVALEN_ARCHIVE_KEY;
    int version = 4;
    uint32_t codePage = 932;
    bool codePageGiven = false;
    bool compress = true;
    int level = EncoderBestLevel;
    int jobs = 0;
    ProgressChoice progress = ProgressChoice::OnTerminal;
    bool fallbackKey = false;
    bool hasFixedTime = false;
    int64_t fixedTime = 0;
    bool help = false;
};

// ---- Commands: each returns the program's exit code ----
int Pack(const Arguments& args);
int List(const Arguments& args);
int Extract(const Arguments& args);
int Cat(const Arguments& args);
int Verify(const Arguments& args);
