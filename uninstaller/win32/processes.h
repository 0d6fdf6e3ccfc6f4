#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::uninstaller {

// Runs a program of the system folder with a hidden window and waits for it; returns the
// system's error code of a failed start, 0 otherwise. Callers ignore it.
DWORD run_hidden(const std::string& program, const std::vector<std::string>& arguments);

// Starts cmd.exe /C `command` hidden in `folder` without waiting; the command text reaches
// cmd.exe exactly as given. The system's reason when it cannot be started.
std::optional<std::string> start_hidden_command(const std::string& command, const std::wstring& folder);

// Ends every launcher with its children (taskkill), then every other process the sweep names.
void stop_tarnbeck();

}  // namespace tarnbeck::uninstaller
