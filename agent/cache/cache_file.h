// Writing a state cache file whole (agent.properties, cmds.properties) and tracing its
// failures: the outcome of a write is not reported to the cache's callers, so each kind of
// failure is traced once, not once per pass, until a write succeeds again.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/common/utility/property_file.h"

// The failure kinds of one cache file traced since its last write that succeeded. One per
// file, living as long as the process.
struct CacheWriteFailures {
    std::atomic<uint32_t> traced{0};
};

// Traces that the file at `path` cannot be written for want of memory (once until a write
// succeeds).
void traceCacheWriteNoMemory(CacheWriteFailures* failures, const char* path);

// Replaces the file at `path` by the lines of `list`, mode 0600 (a symbolic link keeps pointing
// at it). A failure is traced once per kind until a write succeeds; a success clears them.
void replaceCacheFile(CacheWriteFailures* failures, const char* path, const PropList* list);
