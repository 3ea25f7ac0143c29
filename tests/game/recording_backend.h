// A platform that records what the program asks of it: the null backend
// underneath, each request noted as text first, e.g.
// "OpenWindow Torvalen icon 101 windowed". Installed in the kit's place with
// KitSetBackend before the program starts.
#pragma once

#include <string>
#include <vector>

struct KitBackend;
const KitBackend* RecordingBackend();

// The requests made between Start and Stop, in order.
void StartRecordingPlatform();
std::vector<std::string> StopRecordingPlatform();

// The window is closed at the given event pump (1: the next one), as its
// close button would; 0 switches it off.
void CloseWindowAtPump(int pump);

// What the user chooses in every message box (IDYES, IDNO, IDOK).
void AnswerMessageBoxesWith(int answer);
