// The kit's one logger: its log file, Log.txt, the sink that tests read its
// lines from, and the notices that also go to standard error.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kit/base.h"
#include "kit/host.h"
#include "kit/kit.h"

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

static struct {
    const std::string startDirectory = StartDirectory();
    std::string path = startDirectory + "/Log.txt";
    int enabled = 1;
    bool started = false;  // the first line of a run starts a fresh file
    void (*sink)(const char* line) = nullptr;
    std::mutex lock;  // lines may come from the mixer's thread
} LOG;

void KitSetLogDirectory(const char* directory)
{
    std::lock_guard<std::mutex> guard(LOG.lock);
    LOG.path = std::string(directory != nullptr ? directory : LOG.startDirectory) + "/Log.txt";
    LOG.started = false;
}

int SetLogOutput(int enabled)
{
    std::lock_guard<std::mutex> guard(LOG.lock);
    LOG.enabled = enabled != 0;
    return 0;
}

void KitSetLogSink(void (*sink)(const char* line))
{
    std::lock_guard<std::mutex> guard(LOG.lock);
    LOG.sink = sink;
}

// The line to the sink and, while the log is on, to Log.txt; false with the
// reason when it could not be written.
static bool Write(const char* text, std::string* failure)
{
    std::lock_guard<std::mutex> guard(LOG.lock);
    if (LOG.sink != nullptr) {
        LOG.sink(text);
    }
    if (!LOG.enabled) {
        return true;
    }
    FILE* file = KitHostOpenForWriting(LOG.path, LOG.started);
    if (file == nullptr) {
        *failure = "cannot open " + LOG.path + ": " + std::strerror(errno);
        return false;
    }
    LOG.started = true;
    size_t length = std::char_traits<char>::length(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) {
        *failure = "cannot write " + LOG.path;
        return false;
    }
    return true;
}

int KitLogWrite(const char* text)
{
    if (text == nullptr) {
        return KitFail("no log line to write");
    }
    std::string failure;
    if (!Write(text, &failure)) {
        return KitFail("%s", failure.c_str());
    }
    return 0;
}

void KitNotice(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    size_t end = std::min(size_t(length), sizeof line - 2);
    line[end] = '\n';
    line[end + 1] = '\0';
    // Standard error is unbuffered: one write, not mixed with another thread's line.
    std::fputs(line, stderr);
    // A log that cannot be written does not make the notice a failure, and
    // leaves KitLastError to the failure the caller may be reporting.
    std::string failure;
    Write(line, &failure);
}
