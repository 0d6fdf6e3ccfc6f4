#pragma once

#include <chrono>

namespace tarnbeck::platform {

// Ctrl+C (SIGINT/SIGTERM, or a console control event on Windows) ends the process at once with
// exit code 130 until wait mode is switched on.
void install_interrupt_exit();

// From now on an interrupt only raises a flag that wait_for_interrupt reports.
void begin_interrupt_wait();

// Sleeps up to the given time; true as soon as an interrupt has arrived.
bool wait_for_interrupt(std::chrono::milliseconds timeout);

}  // namespace tarnbeck::platform
