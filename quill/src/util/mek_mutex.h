// Mutexes of the logging library's portable layer: owned POSIX mutexes behind a handle.
#pragma once

#include "quill/src/util/mek_status.h"

struct MekMutex;

// Makes a mutex with default attributes; code 12 when there is no memory.
MekStatus MekMutexCreate(MekMutex** holder);
MekStatus MekMutexLock(MekMutex* mutex);
MekStatus MekMutexUnlock(MekMutex* mutex);
// Destroys and frees the mutex and sets *holder to none.
MekStatus MekMutexDestroy(MekMutex** holder);
