// Requests from outside to stop torvalen-sim: Ctrl-C and the system's
// request to end (SIGINT and SIGTERM on POSIX systems; Ctrl-C, Ctrl-Break and
// the console's closing on Windows), noted and acted on between passes. One
// implementation per system (stop_posix.cpp, stop_windows.cpp).
#pragma once

// Before the kit starts, so that the kit leaves the requests to the program.
void CatchStopRequests();
// 0 until a stop was asked for; then the number of the signal that asked
// (on Windows SIGINT for Ctrl-C, SIGTERM for the others), which the program
// exits with plus 128, as shells report a signal.
int StopRequest();
// The run is over and its files are written: a request that waits for
// that before the system ends the process (Windows' console closing) may go on.
void StopRequestsDone();
