/*
 * Stands in for a set of kit functions through the linker's --wrap names. Each Wrapped function
 * appends one text of its name and arguments to SEAM.calls while recording is on, then calls its
 * Real counterpart with the same or adjusted arguments. StartRecordingKitCalls clears the list and
 * turns recording on; StopRecordingKitCalls turns it off and returns a copy, and RecordedKitCalls
 * filters the list by prefix. Two switches change behaviour: ProcessMessages can push an SDL quit
 * event before a chosen call, and SetWindowTitle can append the process id to the title passed on.
 */
#include "kit_calls.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>

#include "kit/kit.h"

// Static storage is zero-initialized, so at start recording is off, no window close is scheduled
// and titles pass through unchanged.
static struct {
    bool recording;
    std::vector<std::string> calls;
    int pumpsUntilClose;  // 0: never
    bool titlesWithProcessId;
} SEAM;

void StartRecordingKitCalls()
{
    SEAM.calls.clear();
    SEAM.recording = true;
}

std::vector<std::string> StopRecordingKitCalls()
{
    SEAM.recording = false;
    // The list is kept after stopping, so RecordedKitCalls can still filter it until the next
    // Start clears it.
    return SEAM.calls;
}

std::vector<std::string> RecordedKitCalls(const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& call : SEAM.calls) {
        // compare at position 0 over the prefix length is zero only when the call starts with the
        // prefix. An empty prefix matches every call.
        if (call.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(call);
        }
    }
    return matching;
}

void CloseWindowBeforePump(int call)
{
    SEAM.pumpsUntilClose = call;
}

void GiveTitlesThisProcessId(bool on)
{
    SEAM.titlesWithProcessId = on;
}

static void Record(std::string call)
{
    if (SEAM.recording) {
        SEAM.calls.push_back(std::move(call));
    }
}

static void Record(const char* name, std::initializer_list<long> arguments)
{
    // For example, the name "PlaySound" with arguments 3, 1 and 0 becomes "PlaySound 3 1 0".
    std::string call = name;
    for (long argument : arguments) {
        call += ' ';
        call += std::to_string(argument);
    }
    Record(std::move(call));
}

// Each wrapper is bound to the linker's names for the C++ function it stands
// in for: __wrap_SYMBOL receives the calls, __real_SYMBOL is the kit's own.
#define KIT_SEAM(result, name, mangled, parameters)             \
    result Real##name parameters __asm__("__real_" mangled);    \
    result Wrapped##name parameters __asm__("__wrap_" mangled); \
    result Wrapped##name parameters

// The string must be the mangled name of the kit's declaration, here that of SetWindowTitle(const
// char*). Otherwise --wrap binds nothing and calls bypass this wrapper.
KIT_SEAM(int, SetWindowTitle, "_Z14SetWindowTitlePKc", (const char* title))
{
    Record(std::string("SetWindowTitle ") + title);
    if (!SEAM.titlesWithProcessId) {
        return RealSetWindowTitle(title);
    }
    char own[256];
    // The recorded text keeps the title as given; only the title passed on carries the id.
    // snprintf cuts the result to 255 characters.
    std::snprintf(own, sizeof own, "%s %ld", title, static_cast<long>(getpid()));
    return RealSetWindowTitle(own);
}

KIT_SEAM(int, SetWindowIconId, "_Z15SetWindowIconIdi", (int iconId))
{
    Record("SetWindowIconId", {iconId});
    return RealSetWindowIconId(iconId);
}

KIT_SEAM(int, SetLogOutput, "_Z12SetLogOutputi", (int enabled))
{
    Record("SetLogOutput", {enabled});
    return RealSetLogOutput(enabled);
}

KIT_SEAM(int, ChangeWindowMode, "_Z16ChangeWindowModei", (int windowed))
{
    Record("ChangeWindowMode", {windowed});
    return RealChangeWindowMode(windowed);
}

KIT_SEAM(int, MessageBoxA, "_Z11MessageBoxAPvPKcS1_j",
         (void* owner, const char* text, const char* caption, unsigned type))
{
    // The owner is recorded only as nullptr or "owner", so recorded texts do not depend on pointer
    // values.
    Record(std::string("MessageBoxA ") + (owner == nullptr ? "nullptr" : "owner") + " \"" + text +
           "\" \"" + caption + "\" " + std::to_string(type));
    return RealMessageBoxA(owner, text, caption, type);
}

KIT_SEAM(int, InitKit, "_Z7InitKitv", ())
{
    Record("InitKit");
    return RealInitKit();
}

KIT_SEAM(int, EndKit, "_Z6EndKitv", ())
{
    Record("EndKit");
    return RealEndKit();
}

KIT_SEAM(int, SetDrawTarget, "_Z13SetDrawTargeti", (int target))
{
    Record("SetDrawTarget", {target});
    return RealSetDrawTarget(target);
}

KIT_SEAM(int, ProcessMessages, "_Z15ProcessMessagesv", ())
{
    Record("ProcessMessages");
    // The count drops by one per call only while positive, so 0 stays off. When it reaches 0 the
    // quit event is queued before the real pump runs, so that same pump sees it; with 1, that is
    // the next call.
    if (SEAM.pumpsUntilClose > 0 && --SEAM.pumpsUntilClose == 0) {
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return RealProcessMessages();
}

KIT_SEAM(int, ClearDrawTarget, "_Z15ClearDrawTargetv", ())
{
    Record("ClearDrawTarget");
    return RealClearDrawTarget();
}

KIT_SEAM(int, PresentFrame, "_Z12PresentFramev", ())
{
    Record("PresentFrame");
    return RealPresentFrame();
}

KIT_SEAM(int, PlaySound, "_Z9PlaySoundiii", (SoundHandle sound, int playType, int restart))
{
    Record("PlaySound", {sound, playType, restart});
    return RealPlaySound(sound, playType, restart);
}

KIT_SEAM(int, StopSound, "_Z9StopSoundi", (SoundHandle sound))
{
    Record("StopSound", {sound});
    return RealStopSound(sound);
}

KIT_SEAM(int, SetSoundVolume, "_Z14SetSoundVolumeii", (int volume, SoundHandle sound))
{
    Record("SetSoundVolume", {volume, sound});
    return RealSetSoundVolume(volume, sound);
}
