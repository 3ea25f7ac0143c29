/*
 * Builds the recording platform: each backend entry notes its request as a line of text, but only
 * while recording is on, then passes the call to the kit's null backend, so the program runs as on
 * that backend while its requests are kept in order. All entries share one static recorder. Tests
 * set the message-box answer and the closing pump, then call Start, run the program, and call Stop
 * to take the list. PumpEvents also counts down the pumps and adds a Closed event when the count
 * runs out. MessageBox never reaches the null backend; it returns the stored answer.
 */
#include "recording_backend.h"

#include <unistd.h>

#include "kit/backend.h"
#include "kit/kit.h"

// State shared by every entry below and by the test controls above. Static storage starts zeroed:
// not recording, no close planned, answer 0.
static struct {
    bool recording;
    std::vector<std::string> requests;
    int pumpsUntilClose;  // 0: never
    int answer;
} RECORDER;

void StartRecordingPlatform()
{
    RECORDER.requests.clear();
    RECORDER.recording = true;
}

std::vector<std::string> StopRecordingPlatform()
{
    RECORDER.recording = false;
    return RECORDER.requests;
}

void CloseWindowAtPump(int pump)
{
    RECORDER.pumpsUntilClose = pump;
}

void AnswerMessageBoxesWith(int answer)
{
    RECORDER.answer = answer;
}

// Requests outside a Start/Stop window are dropped, so a list holds only the run between them.
static void Record(const std::string& request)
{
    if (RECORDER.recording) {
        RECORDER.requests.push_back(request);
    }
}

static const KitBackend& Null()
{
    return *KitNullBackend();
}

// The kit allows one copy per title: the program under test claims its title
// with this process's id appended, so that it can run beside a real game.
static int ClaimInstance(const char* title)
{
    // The record keeps the bare title, so expected lists are the same in every process; only the
    // claim passed on carries the process id.
    Record(std::string("ClaimInstance ") + title);
    return Null().claimInstance((std::string(title) + " " + std::to_string(getpid())).c_str());
}

static int OpenWindow(const KitWindowSettings* settings, SDL_Window** window, SDL_Renderer** renderer)
{
    Record(std::string("OpenWindow ") + settings->title + " icon " + std::to_string(settings->iconId) +
           (settings->windowed ? " windowed" : " fullscreen"));
    return Null().openWindow(settings, window, renderer);
}

static void CloseWindow()
{
    Record("CloseWindow");
    Null().closeWindow();
}

static void ShowTitle(const char* title)
{
    Record(std::string("SetWindowTitle ") + title);
    Null().setWindowTitle(title);
}

static int SetWindowed(int windowed)
{
    Record("SetWindowed " + std::to_string(windowed));
    return Null().setWindowed(windowed);
}

static void RaiseWindow(int withKeyboard)
{
    Record("RaiseWindow " + std::to_string(withKeyboard));
    Null().raiseWindow(withKeyboard);
}

static int Present(SDL_Texture* backBuffer)
{
    Record("Present");
    return Null().present(backBuffer);
}

static int PumpEvents(KitWindowEvent* events, int room)
{
    Record("PumpEvents");
    int count = 0;
    // Worked example: after CloseWindowAtPump(3), the first pump lowers the count to 2 and the
    // second to 1. The third reaches 0 and puts Closed first in the buffer. The count then stays
    // 0, so only one Closed is sent. With no room, the check on room stops before the count is
    // touched.
    if (room > 0 && RECORDER.pumpsUntilClose > 0 && --RECORDER.pumpsUntilClose == 0) {
        events[count++] = KitWindowEvent::Closed;
    }
    // The null backend fills the space after any injected event, and the total count is returned.
    return count + Null().pumpEvents(events + count, room - count);
}

static int WaitEvents(int milliseconds, KitWindowEvent* events, int room)
{
    Record("WaitEvents " + std::to_string(milliseconds));
    return Null().waitEvents(milliseconds, events, room);
}

static int OpenAudio()
{
    Record("OpenAudio");
    return Null().openAudio();
}

static void CloseAudio()
{
    Record("CloseAudio");
    Null().closeAudio();
}

// Not recorded, so pad polling never shows up in an expected list.
static int PadUsable(int device)
{
    return Null().padUsable(device);
}

static int MessageBox(const char* text, const char* caption, unsigned type, SDL_Window*)
{
    Record(std::string("MessageBox \"") + text + "\" \"" + caption + "\" " + std::to_string(type));
    // Returns whatever AnswerMessageBoxesWith stored, or 0 if it was never called.
    return RECORDER.answer;
}

// Aggregate initialisation is positional, so these entries must follow the order of KitBackend's
// fields.
static const KitBackend Recording = {
    "recording",
    ClaimInstance,
    OpenWindow,
    CloseWindow,
    ShowTitle,
    SetWindowed,
    RaiseWindow,
    Present,
    PumpEvents,
    WaitEvents,
    OpenAudio,
    CloseAudio,
    PadUsable,
    MessageBox,
};

// The address of a static table, valid for the whole run.
const KitBackend* RecordingBackend()
{
    return &Recording;
}
