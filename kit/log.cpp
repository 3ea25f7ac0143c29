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

int KitLogWrite(const char* text)
{
    if (text == nullptr) {
        return KitFail("no log line to write");
    }
    std::lock_guard<std::mutex> guard(LOG.lock);
    if (LOG.sink != nullptr) {
        LOG.sink(text);
    }
    if (!LOG.enabled) {
        return 0;
    }
    FILE* file = KitHostOpenForWriting(LOG.path, LOG.started);
    if (file == nullptr) {
        return KitFail("cannot open %s: %s", LOG.path.c_str(), std::strerror(errno));
    }
    LOG.started = true;
    size_t length = std::char_traits<char>::length(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) {
        return KitFail("cannot write %s", LOG.path.c_str());
    }
    return 0;
}
