// The server-synchronised clock: a base time advanced by the host's monotonic counter, based
// at start on the system time plus the server-agent offset saved in the state cache (value
// 146) and re-based whenever the server reports that the agent's time is not in sync.
// Readers on any thread take no lock; writers are serialised among themselves.
#pragma once

#include <cstdint>

// Starts the clock from the offset saved in the state cache; an offset of INT32_MAX seconds or
// more either way cannot be the distance of two 32-bit times and is taken as 0 (traced).
// Returns 0, or 1 when the offset cannot be read (the clock then starts from the system time
// alone) or the writer lock cannot be taken (the clock is left as it was).
int initBrelAbsTime();
// Stores the clock's offset in the state cache at shutdown. Returns 0, or 1 on failure.
int disposeAbsoluteTime();

// The absolute time in seconds plus `offset`, saturated at the ends of the 32-bit range;
// *valid (when not null) receives the valid flag.
int32_t getBrelAbsTimeWithOffset(int32_t offset, int32_t* valid);
// Re-bases the clock on the server's time `serverTime` (seconds), marks it valid and sets the
// offset to serverTime minus the system time (not saved: see saveTimeOffset). Returns 0, or 1
// when the writer lock cannot be taken (nothing changes).
int adjustBrelAbsTime(int32_t serverTime);
// The valid flag: 1 once the server has confirmed or set the time.
int32_t isValidTime();
// Sets the valid flag. Returns 0, or 1 when the writer lock cannot be taken.
int setValidTimeStatus(int32_t flag);
// Stores the current offset as state-cache value 146. Returns 0, or 1 when the cache refuses.
int saveTimeOffset();

// Server UTC time in milliseconds to agent local time in milliseconds, and back; the local
// zone's distance from UTC is taken with the daylight saving time in force now. Results
// saturate at the ends of the 64-bit range.
int64_t agentTimeFromServerTime(int64_t serverTimeMs);
int64_t serverTimeFromAgentTime(int64_t agentTimeMs);

// Whole seconds of the host's monotonic counter. Returns 0.
int getCurrentCounterValue(int64_t* value);

// Test seam: replaces the system time (seconds) and the counter (seconds) the clock reads;
// null restores the real source.
void setServerClockSources(int32_t (*systemTime)(), int64_t (*counter)());
