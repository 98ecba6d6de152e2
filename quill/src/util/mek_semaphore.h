// System V semaphores of the logging library's portable layer: one semaphore per set, used
// as a lock between the processes that share a log file.
//
// A set is created with mode 0600 and is used only when its owner and creator are the
// effective user and neither group nor others may write it. All waits are bounded.
#pragma once

#include <cstdint>

#include "quill/src/util/mek_status.h"

// Readings of an existing set's last-operation time before the open gives up (1 s apart).
constexpr int MEK_SEM_READY_TRIES = 10;
// Seconds one lock or unlock operation may wait before it is retried.
constexpr int MEK_SEM_WAIT_SECONDS = 1;
// Attempts of a lock or unlock before it gives up with code 62.
constexpr int MEK_SEM_OP_TRIES = 10;

// Creates or attaches the set of `key` into *id. A new set starts unlocked (value 1, set by
// an operation so that its last-operation time is set at once). An existing set is used once
// its last-operation time is set: after 10 readings 1 s apart without it, code 62. A set of
// another owner, or one writable by group or others, gives EACCES. Other failures give the
// system error number.
MekStatus MekSemOpen(int32_t* id, int32_t key);
// Takes the lock (-1 with undo, so that a process that ends releases it). A wait that is
// interrupted, finds no undo room or times out is retried after 1 s, at most 10 times, then
// code 62.
MekStatus MekSemLock(int32_t* id);
// Releases the lock (+1 with undo); retried as the lock.
MekStatus MekSemUnlock(int32_t* id);
// Forgets the set (*id = -1); the set stays in the system.
MekStatus MekSemClose(int32_t* id);
