// Stop requests on Windows: the console's control events (see
// stop_request.h). The handler runs on a thread of its own; it notes the
// request and, for Ctrl-C and Ctrl-Break, returns at once. When the console
// is closed, the user logs off or the system shuts down, the system ends the
// process as soon as the handler returns, so the handler waits there (a few
// seconds at most, as the system allows) until the run's files are written.
#include <atomic>
#include <csignal>

#include "game/stop_request.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ library may have asked already
#define NOMINMAX
#endif
#include <windows.h>

// The system waits 5 s for a handler of a closing console.
constexpr DWORD ClosingWaitMs = 4500;

static struct {
    std::atomic<int> signal;
    HANDLE done;  // set once the run's files are written
} STOP;

static BOOL WINAPI NoteStopEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        STOP.signal = SIGINT;
        return TRUE;
    case CTRL_BREAK_EVENT:
        STOP.signal = SIGTERM;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        STOP.signal = SIGTERM;
        WaitForSingleObject(STOP.done, ClosingWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

void CatchStopRequests()
{
    STOP.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(NoteStopEvent, TRUE);
}

int StopRequest()
{
    return STOP.signal;
}

void StopRequestsDone()
{
    if (STOP.done != nullptr) {
        SetEvent(STOP.done);
    }
}
