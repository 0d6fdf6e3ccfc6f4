#pragma once

#include <filesystem>

namespace tarnbeck::platform {

// Full path of the running program file.
std::filesystem::path executable_path();

// Identifier of the running process.
long current_process_id();

// Whether the process runs with the system's full rights: root, or an elevated administrator.
bool runs_as_administrator();

// Gives the calling thread a name shown by debuggers and process tools.
void set_thread_name(const char* name);

}  // namespace tarnbeck::platform
