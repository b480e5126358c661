#pragma once
// Entry of the UI application, resolved by name by the runner.

#include "kavrel/export.h"

extern "C" {

// Builds the UI inside `main_window` (a QMainWindow owned by the runner) with the process
// arguments less the program path. `channels` is the runner's method-channel registry
// (kavrel::app::KavrelChannels), which outlives the UI. In smoke mode the UI prints its result
// line and ends the event loop with the exit code itself. Answers 0 when the UI stands (or, in
// smoke mode, is under way), non-zero otherwise.
KAVREL_EXPORT int kavrel_app_main(void* main_window, void* channels, int argc, char** argv) noexcept;

// Tears the UI down before the runner's window goes.
KAVREL_EXPORT void kavrel_app_shutdown(void) noexcept;
}
