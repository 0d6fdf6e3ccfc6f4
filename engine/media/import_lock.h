#pragma once

#include <mutex>

namespace tarnbeck {

// Held for the whole of every Windows media import in this process, so the inbox worker and a
// command never copy into the media root at the same time.
std::mutex& import_lock();

}  // namespace tarnbeck
