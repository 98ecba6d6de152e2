// Threads of the logging library's portable layer, directly on pthreads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "quill/src/util/mek_status.h"

typedef void* (*MekThreadStart)(void* argument);

// 1: threads are supported.
int MekHasThreadSupport();
// The kernel id of the calling thread (small, fits the 32-bit "%d" of record properties).
int64_t MekThreadGetCurrentID();
// Starts a thread with stackSize bytes of stack (0: default).
MekStatus MekThreadCreate(pthread_t* thread, size_t stackSize, MekThreadStart start,
                          void* argument);
MekStatus MekThreadJoin(pthread_t thread);
// Does nothing.
void MekThreadYield();
// Sleeps (milliseconds + 500) / 1000 whole seconds.
void MekThreadSleep(int32_t milliseconds);
