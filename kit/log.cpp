// The kit's log file and its memory allocation with injectable failures.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kit/kit.h"
#include "kit/kit_internal.h"

// Log.txt lives in the directory the program started in, even after a later
// change of directory.
static std::string StartDirectory()
{
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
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
    if (text == nullptr) return -1;
    std::lock_guard<std::mutex> guard(logLock);
    if (logSink != nullptr) logSink(text);
    if (!logEnabled) return 0;
    FILE* file = std::fopen(logPath.c_str(), logStarted ? "ab" : "wb");
    if (file == nullptr) return -1;
    logStarted = true;
    size_t length = std::char_traits<char>::length(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    return std::fclose(file) == 0 && written ? 0 : -1;
}

// Number of allocations that may still succeed; negative: no limit.
static std::atomic<int> allocationsLeft {-1};

void KitSetAllocFailAfter(int allocations)
{
    allocationsLeft = allocations < 0 ? -1 : allocations;
}

void* KitAlloc(size_t size)
{
    int left = allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) return nullptr;
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return std::malloc(size != 0 ? size : 1);
}

void KitFree(void* block)
{
    std::free(block);
}
