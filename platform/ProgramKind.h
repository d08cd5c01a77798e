// The kind of the running program, set once at start.
#pragma once

namespace platform {

// A program without a window (the service) never opens a box for a failure that it can only
// report on the side (a log write); it writes such failures to stderr.
void SetProgramWithoutWindow(bool withoutWindow);
bool ProgramWithoutWindow();

}  // namespace platform
