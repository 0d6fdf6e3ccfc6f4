#pragma once

namespace tarnbeck::platform {

// Puts the terminal back as it was before a ConsoleEchoOff that is still alive turned echo off.
// Async-signal-safe: the interrupt handler calls it before it ends the process, which runs no
// destructor.
void restore_console_echo_from_signal();

}  // namespace tarnbeck::platform
