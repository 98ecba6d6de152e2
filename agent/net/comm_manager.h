// The communication manager: start and stop of the server communication.
#pragma once

#include <cstdint>

// Starts the communication layer. `poll` is set to 1 when certificate polling must be
// scheduled (the client certificate for security level 2 is missing, not yet valid or
// expired), else 0. Returns 0, or 2 on failure.
int initCommunication(int* poll);
// Makes every pending connect and receive end at once. Returns 0, or -1 on failure.
int stopCommunication();
// Releases the communication layer after the threads have stopped. Returns 0 on success.
int closeCommunication();
// Runs one service with the server (`server` none: the default one); `timeout` in seconds. For
// service 1 (ping) `input` points at the int32 ping-needed flag. Returns a CommResult: 0
// success, 1 connection or I/O error, 2 other error, 16 ping not needed, ...
int ctrlCommService(const void* server, int32_t serviceId, void* input, void* output,
                    int16_t timeout);
