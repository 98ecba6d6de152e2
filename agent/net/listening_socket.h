// The listening-socket set: TCP sockets listening on one port on every local address (or only
// on the loopback addresses), whose accept hands out each connection as a socket Stream and
// ends at once when the set's own stop pipe is stopped.
#pragma once

#include <cstdint>

struct Stream;

// Listening sockets a set holds at most.
constexpr int32_t LISTENING_SOCKET_MAX = 1024;

struct ListeningSocketSet {
    uint16_t port;
    int32_t clientTimeout; // seconds, given to every accepted stream
    int32_t backlog;
    int32_t loopbackOnly;  // non-zero: bind the loopback address of each family
    int32_t sockets[LISTENING_SOCKET_MAX]; // -1 for a free slot
    int32_t count;         // sockets in use (the first count slots)
    int32_t highest;       // largest listening descriptor, -1 when none
};

// Results of the set's calls.
enum ListeningResult : int32_t {
    LISTENING_OK = 0,
    LISTENING_FAILED = -1,
    LISTENING_STOPPING = 1, // accept: the stop pipe was stopped
    LISTENING_ACCEPTED = 2, // accept: a connection is in the out stream
};

// A set with no sockets. Returns none when memory fails.
ListeningSocketSet* newServerSocketStream(uint16_t port, int32_t clientTimeout, int32_t backlog,
                                          int32_t loopbackOnly);
// Binds and listens on every address the resolver gives for the port (SO_REUSEADDR). Returns
// LISTENING_OK when at least one socket listens, else LISTENING_FAILED.
[[nodiscard]] int32_t server_socket_open(ListeningSocketSet* set);
// Waits without limit for a connection on any socket or for the stop. Returns
// LISTENING_ACCEPTED with a new socket Stream in `*out` (close it with brel_sclose, free it
// with closeSocketStream), LISTENING_STOPPING, or LISTENING_FAILED.
[[nodiscard]] int32_t server_socket_accept(ListeningSocketSet* set, Stream** out);
// Shuts down and closes every listening socket; the slots become free.
void server_socket_close(ListeningSocketSet* set);
// Frees the record.
void closeServerSocketStream(ListeningSocketSet* set);

// Creates the set's stop pipe. Returns LISTENING_OK, or LISTENING_FAILED.
[[nodiscard]] int32_t initServerSocketIF();
// Closes the stop pipe's write end, so that every wait on it ends. Returns LISTENING_OK, or
// LISTENING_FAILED.
int32_t stopServerSocketIF();
// Closes what is left of the stop pipe. Returns LISTENING_OK.
int32_t closeServerSocketIF();
