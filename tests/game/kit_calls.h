// A link seam over the kit calls whose effect the headless kit does not let a
// test read back (settings, sound volumes and play types, the message pump).
// The test programs are linked with --wrap for each of them (CMakeLists.txt);
// every wrapper records the call as text, then makes the real call.
#pragma once

#include <string>
#include <vector>

// Recording: the calls made between Start and Stop, one text each, e.g.
// "SetSoundVolume 249 4" (arguments in call order, handles as numbers).
void StartRecordingKitCalls();
std::vector<std::string> StopRecordingKitCalls();
// The recorded calls so far whose text starts with the prefix.
std::vector<std::string> RecordedKitCalls(const std::string& prefix);

// The window is closed just before the given ProcessMessages call (1: the
// next one), through the same quit event the window's close button sends.
// 0 switches it off.
void CloseWindowBeforePump(int call);

// The kit allows one copy per window title. While on, a title the program
// sets is recorded as given and passed on with this process's id appended, so
// the program under test can run beside a real game.
void GiveTitlesThisProcessId(bool on);
