#pragma once
// Entry of the UI application, resolved by name by the runner.

#include "kavrel/export.h"

extern "C" {

// Builds the UI inside `main_window` (a QMainWindow owned by the runner) with the process
// arguments less the program path. Answers 0 when the UI stands, non-zero otherwise.
KAVREL_EXPORT int kavrel_app_main(void* main_window, int argc, char** argv) noexcept;

// Tears the UI down before the runner's window goes.
KAVREL_EXPORT void kavrel_app_shutdown(void) noexcept;
}
