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
// The communication results that commands see.
enum CommResult : int32_t {
    COMM_OK = 0,
    COMM_CONNECTION_ERROR = 1, // connection or I/O error
    COMM_ERROR = 2,            // any other error
    COMM_TIME_NOT_IN_SYNC = 8, // the clock was adjusted
    COMM_PING_NOT_NEEDED = 16,
    COMM_PLUG_IN_AGAIN = 17,
    COMM_UNKNOWN_SCAN_GROUP = 18,
    COMM_UNKNOWN_NODE = 19,
    COMM_INVALID_CATALOG = 20,
    COMM_INVALID_CATALOG_TIME = 21,
    COMM_WRONG_SERVER = 22, // or the plug-in was refused
    COMM_OBSOLETE_INVENTORY = 33,
    COMM_DIFFERENCE_UPDATE_FAILED = 34,
    COMM_NO_NEW_AGENT = 49,
    COMM_INVALID_AGENT = 50,
    COMM_WRONG_FILE_CONTENT = 83,
    COMM_FILE_NOT_ON_SERVER = 84,
};

// Runs one service with the server (`server` none: the default one); `timeout` in seconds. For
// service 1 (ping) `input` points at the int32 ping-needed flag. Returns a CommResult.
[[nodiscard]] CommResult ctrlCommService(const void* server, int32_t serviceId, void* input,
                                         void* output, int16_t timeout);
