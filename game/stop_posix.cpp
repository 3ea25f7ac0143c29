// Stop requests on POSIX systems: SIGINT and SIGTERM (see stop_request.h).
#include <csignal>

#include "game/stop_request.h"

static struct {
    // Set by the signal handler, read by the pass loop.
    volatile std::sig_atomic_t signal;
} STOP;

static void NoteStopSignal(int signal)
{
    STOP.signal = signal;
}

void CatchStopRequests()
{
    struct sigaction action = {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopRequest()
{
    return STOP.signal;
}

void StopRequestsDone()
{
    // A signal waits for nothing: the pass loop saw it and the run ended.
}
