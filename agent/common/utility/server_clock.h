// The server-synchronised clock.
#pragma once

// Starts the clock from the offset saved in the state cache. Returns 0, or 1 when the offset
// cannot be read.
int initBrelAbsTime();
// Stores the clock's offset in the state cache at shutdown. Returns 0, or 1 on failure.
int disposeAbsoluteTime();
