// The kit's log file, Log.txt, and the sink that tests read its lines from.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kit/host.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

// Log.txt lives in the directory the program started in, even after a later
// change of directory.
static std::string StartDirectory()
{
    std::string folder(GetCurrentDirectoryA(0, nullptr), '\0');
    if (folder.empty() || GetCurrentDirectoryA(unsigned(folder.size()), folder.data()) != folder.size() - 1) {
        return ".";
    }
    folder.pop_back();
    return folder;
}

static const std::string startDirectory = StartDirectory();
static std::string logPath = startDirectory + "/Log.txt";
static int logEnabled = 1;
static bool logStarted = false;  // the first line of a run starts a fresh file
static void (*logSink)(const char* line) = nullptr;
static std::mutex logLock;  // lines may come from the mixer's thread

void KitSetLogDirectory(const char* directory)
{
    std::lock_guard<std::mutex> guard(logLock);
    logPath = std::string(directory != nullptr ? directory : startDirectory) + "/Log.txt";
    logStarted = false;
}

int SetLogOutput(int enabled)
{
    std::lock_guard<std::mutex> guard(logLock);
    logEnabled = enabled != 0;
    return 0;
}

void KitSetLogSink(void (*sink)(const char* line))
{
    std::lock_guard<std::mutex> guard(logLock);
    logSink = sink;
}

int KitLogWrite(const char* text)
{
    if (text == nullptr) {
        return KitFail("no log line to write");
    }
    std::lock_guard<std::mutex> guard(logLock);
    if (logSink != nullptr) {
        logSink(text);
    }
    if (!logEnabled) {
        return 0;
    }
    FILE* file = KitHostOpenForWriting(logPath, logStarted);
    if (file == nullptr) {
        return KitFail("cannot open %s: %s", logPath.c_str(), std::strerror(errno));
    }
    logStarted = true;
    size_t length = std::char_traits<char>::length(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) {
        return KitFail("cannot write %s", logPath.c_str());
    }
    return 0;
}
