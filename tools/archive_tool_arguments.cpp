// torvalen-archive's command line: the help texts, the options of each
// command and main, which hands the parsed arguments to a command
// (archive_tool_commands.cpp).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archive/archive.h"
#include "kit/kit.h"
#include "tools/archive_host.h"
#include "tools/archive_tool.h"
#include "tools/archive_writer.h"

namespace {

// Printed to standard error with exit code ExitUsage when no command is given, and to standard
// output with exit code 0 for --help, -h or help in the command's place.
const char* const UsageText =
    "usage: torvalen-archive COMMAND [options] ARGS\n"
    "  pack DIR OUT.dat      pack a folder tree into an archive\n"
    "  list ARCHIVE          one line per entry: path, size, stored size, created, modified\n"
    "  extract ARCHIVE DIR   unpack every entry below DIR\n"
    "  cat ARCHIVE PATH      write one file's bytes to standard output\n"
    "  verify ARCHIVE        open the archive and decode every entry\n"
    "Every command takes --key STRING (default: the build's key; --key \"\" for none).\n"
    "torvalen-archive COMMAND --help shows a command's options.\n";

// main picks an entry by exact name, demands exactly `positionals` non-option arguments, and
// prints `text` for COMMAND --help. A new entry also needs its own branch in main's dispatch,
// whose last branch sends every unmatched name to Verify.
const CommandHelp Commands[] = {
    {"pack", 2,
     "usage: torvalen-archive pack DIR OUT.dat [options]\n"
     "Packs the folder DIR (files and folders, empty ones included) into OUT.dat.\n"
     "Names are turned from the host's into the archive's code page. Refuses, before\n"
     "it reads a file: links, FIFOs and devices; names the code page cannot hold, names\n"
     "extract would refuse or Windows could not create (< > : \" / \\ | ? *, a trailing\n"
     "dot or space, CON, NUL, COM1...), names differing only in letter case; files of\n"
     "4 GiB or more, or adding up to that. OUT.dat is written to a new temporary file\n"
     "beside it and renamed into place when complete; one it replaces keeps its\n"
     "permissions and is never packed into itself.\n"
     "  --version N       archive version 0 to 4 (default 4)\n"
     "  --code-page N     code page of the names, version 4 only (default 932)\n"
     "  --no-compress     store every file as it is\n"
     "  --level N         1: fast (hundreds of MB/s), 2: smallest (default)\n"
     "  --jobs N          compress on N threads (default: one per core); the archive is the same\n"
     "  --progress        show progress on standard error even when it is not a terminal\n"
     "  --quiet           never show progress (default: shown on a terminal, for packs over half a second)\n"
     "  --key STRING      key string (default: the build's); --key \"\" for the default key\n"
     "  --fallback-key    scramble with the fallback key instead of a derived one\n"
     "  --mtime SECONDS   record this time (seconds since 1970, UTC) for every entry, so that\n"
     "                    one tree always packs to the same bytes; default: $SOURCE_DATE_EPOCH\n"
     "                    when it is set, else each file's modification time\n"},
    {"list", 1,
     "usage: torvalen-archive list ARCHIVE [--key STRING]\n"
     "Prints one line per entry: path inside the archive (folders end in /), size,\n"
     "stored size (- when stored uncompressed), creation and modification time (UTC).\n"
     "Names are converted from the archive's code page to UTF-8; control and\n"
     "bidirectional characters and bytes that do not convert are shown escaped.\n"},
    {"extract", 2,
     "usage: torvalen-archive extract ARCHIVE DIR [--key STRING]\n"
     "Unpacks every entry below DIR (created if missing; its parent must exist).\n"
     "The whole archive and DIR are checked first, and nothing is created when:\n"
     "  an entry is damaged, or the files add up to more than the archive could\n"
     "  decode to without shared data;\n"
     "  a name would leave DIR, holds a control byte, or is too long for a lookup or\n"
     "  for this file system, or a path passes 4095 bytes or this file system's limit;\n"
     "  two entries of one name share a folder;\n"
     "  a name is already taken in DIR by a file, link, FIFO or device.\n"
     "  two names of one folder are one to a lookup, which ignores letter case;\n"
     "  a name Windows could not create.\n"
     "Folders already in DIR are filled in; nothing in DIR is followed or written over.\n"
     "Each file is written under a temporary name and renamed when whole; on any\n"
     "failure or interruption everything this run created is removed again.\n"},
    {"cat", 2,
     "usage: torvalen-archive cat ARCHIVE PATH [--key STRING]\n"
     "Writes the bytes of the file PATH inside the archive to standard output.\n"
     "PATH is converted to the archive's code page; \"/\" and \"\\\" separate, and ASCII\n"
     "letters match in either case.\n"},
    {"verify", 1,
     "usage: torvalen-archive verify ARCHIVE [--key STRING]\n"
     "Opens the archive and reads and decodes every entry; reports each fault.\n"},
};

// Reads a base-10 number and accepts it only if strtol consumed the whole text without overflow
// (errno) and the result lies in [low, high]. For example, "12x" stops at 'x' and is refused.
// strtol itself skips leading white space and takes a sign, so " +3" passes. On failure *value is
// left as it was.
bool ParseNumber(const std::string& text, long low, long high, long* value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

// The latest time a FILETIME field and every host's file times hold alike (9999-12-31).
constexpr int64_t MaxFixedTime = 253402300799;

// Accepts at most 12 digits and nothing else, with no sign or white space, so strtoll cannot
// overflow and errno need not be checked. For example, "253402300800" is 12 digits but one past
// MaxFixedTime, so it is refused. *seconds is written only on success.
bool ParseTime(const std::string& text, int64_t* seconds)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > MaxFixedTime) {
        return false;
    }
    *seconds = v;
    return true;
}

// Options may stand anywhere; "--" ends them. Returns 0, or an exit code.
int ParseArguments(int argc, char** argv, Arguments* args)
{
    // Once "--" has been seen, every later argument is positional, even one that starts with '-'.
    bool optionsEnded = false;
    // argv[1] is the command name that main already matched, so options and positionals start at
    // index 2.
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        // A lone "-" is shorter than two characters and counts as a positional, not an option.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            args->positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" is split at the first '=', so "--key=a=b" gives the key "a=b". hasValue
        // lets the flag-only options refuse an attached value: "--quiet=1" falls through to the
        // unknown-option error.
        std::string name = a, value;
        bool hasValue = false;
        size_t equals = a.find('=');
        if (equals != std::string::npos) {
            name = a.substr(0, equals);
            value = a.substr(equals + 1);
            hasValue = true;
        }
        // For any other command, pack's options reach the final else and are reported as unknown.
        bool isPack = std::strcmp(args->command->name, "pack") == 0;
        // Uses the attached value if there is one. Otherwise it consumes the next argument,
        // advancing i so that argument is not also read as a positional. "--key=" yields an empty
        // value, unlike "--key" at the end, which fails.
        auto takeValue = [&]() {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= argc) {
                return false;
            }
            value = argv[++i];
            return true;
        };
        long number = 0;
        // Only a flag: parsing goes on, so a bad option later on the line is still reported before
        // any help is shown.
        if (name == "--help" || name == "-h") {
            args->help = true;
        } else if (name == "--key") {
            if (!takeValue()) {
                return UsageError("--key needs a value");
            }
            // An empty string turns the key string off instead of keeping the build's default.
            args->hasKeyString = !value.empty();
            args->keyString = value;
        } else if (isPack && name == "--version") {
            if (!takeValue() || !ParseNumber(value, 0, ArchiveMaxVersion, &number)) {
                return UsageError("--version needs a number from 0 to 4");
            }
            args->version = int(number);
        } else if (isPack && name == "--code-page") {
            // The upper bound keeps the value within a 32-bit long, so the cast to uint32_t loses
            // nothing. Whether the code page exists is not checked here.
            if (!takeValue() || !ParseNumber(value, 0, 0x7FFFFFFF, &number)) {
                return UsageError("--code-page needs a number");
            }
            args->codePage = uint32_t(number);
            args->codePageGiven = true;
        } else if (isPack && name == "--no-compress" && !hasValue) {
            args->compress = false;
        } else if (isPack && name == "--level") {
            if (!takeValue() || !ParseNumber(value, EncoderFastestLevel, EncoderBestLevel, &number)) {
                return UsageError("--level needs a number from " + std::to_string(EncoderFastestLevel) + " to " +
                                  std::to_string(EncoderBestLevel));
            }
            args->level = int(number);
        } else if (isPack && name == "--jobs") {
            // 0 is refused, so jobs stays 0 only when --jobs was not given.
            if (!takeValue() || !ParseNumber(value, 1, MaxPackJobs, &number)) {
                return UsageError("--jobs needs a number from 1 to " + std::to_string(MaxPackJobs));
            }
            args->jobs = int(number);
        } else if (isPack && name == "--progress" && !hasValue) {
            // --progress and --quiet set one field, so the later of the two on the line wins.
            args->progress = ProgressChoice::Always;
        } else if (isPack && name == "--quiet" && !hasValue) {
            args->progress = ProgressChoice::Never;
        } else if (isPack && name == "--fallback-key" && !hasValue) {
            args->fallbackKey = true;
        } else if (isPack && name == "--mtime") {
            // ParseTime writes fixedTime only on success, so a refused value never leaves a
            // partial time behind.
            if (!takeValue() || !ParseTime(value, &args->fixedTime)) {
                return UsageError("--mtime needs seconds since 1970 (0 to " + std::to_string(MaxFixedTime) + ")");
            }
            args->hasFixedTime = true;
        } else {
            return UsageError("unknown option " + a + " for " + args->command->name);
        }
    }
    // Also returned when --help was seen, so main can decide to print help afterwards.
    return 0;
}

// Pack without --mtime takes the reproducible-builds convention: a build
// sets SOURCE_DATE_EPOCH to the source's own date. Returns 0, or an exit code.
int TimeFromEnvironment(Arguments* args)
{
    // Only pack uses the variable, and only when --mtime was not given, so the option always beats
    // the environment. An unset or empty variable is ignored, but a malformed one is a usage error
    // rather than being skipped silently.
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (args->hasFixedTime || std::strcmp(args->command->name, "pack") != 0 || !epoch || !*epoch) {
        return 0;
    }
    if (!ParseTime(epoch, &args->fixedTime)) {
        return UsageError("SOURCE_DATE_EPOCH must be seconds since 1970 (0 to " + std::to_string(MaxFixedTime) + ")");
    }
    args->hasFixedTime = true;
    return 0;
}

}  // namespace

// Containers of the tool may ask for more memory than there is (pack holds
// the files it packs): one line and a failure, on whichever thread asked,
// instead of an exception nobody catches.
[[noreturn]] static void ExitOutOfMemory()
{
    // _Exit runs no atexit handlers or static destructors and does not flush streams, so stderr is
    // flushed explicitly first.
    std::fputs("torvalen-archive: out of memory\n", stderr);
    std::fflush(stderr);
    std::_Exit(ExitFailure);
}

int main(int argc, char** argv)
{
    // Installed first, so that from here on a failed operator new calls ExitOutOfMemory instead of
    // throwing std::bad_alloc.
    std::set_new_handler(ExitOutOfMemory);
    // Receives the addresses of argc and argv, so all checks below read them after this call.
    KitProgramArguments(&argc, &argv);
    HostStartProgram();
    if (argc < 2) {
        std::fputs(UsageText, stderr);
        return ExitUsage;
    }
    std::string commandName = argv[1];
    // Asking for help is a success and goes to standard output, while a missing command is a usage
    // error on standard error.
    if (commandName == "--help" || commandName == "-h" || commandName == "help") {
        std::fputs(UsageText, stdout);
        return 0;
    }
    Arguments args;
    for (const CommandHelp& c : Commands) {
        if (commandName == c.name) {
            args.command = &c;
        }
    }
    if (!args.command) {
        return UsageError("unknown command " + commandName);
    }
    // A nonzero result is already the exit code, and UsageError has printed the message.
    if (int rc = ParseArguments(argc, argv, &args)) {
        return rc;
    }
    // Checked before the positional count, so "pack --help" works without DIR and OUT.dat.
    if (args.help) {
        std::fputs(args.command->text, stdout);
        return 0;
    }
    // The count must match exactly, so an extra path is an error instead of being ignored.
    if (int(args.positionals.size()) != args.command->positionals) {
        return UsageError(std::string(args.command->name) + " takes " + std::to_string(args.command->positionals) +
                          " arguments");
    }
    // Checked after all options are parsed, so the order does not matter: "--code-page 1252
    // --version 3" and "--version 3 --code-page 1252" are both refused.
    if (args.codePageGiven && args.version != 4) {
        return UsageError("--code-page needs --version 4");
    }
    // Reached only after every command-line check has passed, so a bad option is reported before a
    // bad SOURCE_DATE_EPOCH.
    if (int rc = TimeFromEnvironment(&args)) {
        return rc;
    }
    // Every usage error above has already returned before interruptions are caught.
    HostCatchInterruptions();
    // Only names from Commands get this far, so treating every name that is not one of the first
    // four as verify is exact.
    int rc = commandName == "pack"      ? Pack(args)
             : commandName == "list"    ? List(args)
             : commandName == "extract" ? Extract(args)
             : commandName == "cat"     ? Cat(args)
                                        : Verify(args);
    // Done: what it made stays whatever comes now. Output the system took
    // but could not keep shows at its close.
    HostHoldInterruptions(true);
    // Buffered output, such as cat's bytes, may only fail when the stream is closed. That failure
    // replaces only a successful exit code, so a command's own failure code stays.
    if (std::fclose(stdout) != 0 && rc == 0) {
        rc = Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    return rc;
}
