// Socket streams: the TCP form of the Stream record over IPv4 and IPv6, with connect and
// receive time-outs and the communication stop pipe that ends every pending wait at once.
//
// Waits use poll(), so any descriptor number works. Sends go out with MSG_NOSIGNAL; sockets
// and the pipe are close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/common/utility/stream.h"

// The context of a TCP Stream.
struct SocketStream {
    char* host;      // owned copy (name or address literal without brackets); none if accepted
    uint16_t port;
    int32_t timeout; // seconds, for connect, every receive and every send wait
    int32_t fd;      // -1 while not open
};

// Results of the stop pipe's calls.
enum SocketIFResult : int32_t { SOCKET_IF_OK = 0, SOCKET_IF_FAILED = 1 };
// Result of connect_non_blocking and receive_non_blocking on any failure.
constexpr int32_t SOCKET_WAIT_FAILED = -1;

// A closed TCP stream to the first `hostLength` characters of `host` and `port` (open
// brel_sopen, read brel_sread, write brel_swrite, close brel_sclose, no dispose). Returns none
// when memory fails.
Stream* newSocketStream(const char* host, int32_t hostLength, uint16_t port, int32_t timeout);
// A stream over the connected descriptor `fd` (read, write and close; no open, no host).
// Returns none when memory fails.
Stream* newClientSocketStream(int32_t fd, int32_t timeout);
// Frees the host copy, the context and the record. Does not close the descriptor: call
// brel_sclose first.
void closeSocketStream(Stream* stream);

// Resolves the host (an address literal numerically in its own family, a name in any family)
// and connects to each address in resolver order until one connects, each under the time-out
// (0: no limit). Returns STREAM_OK, or STREAM_IO_ERROR (also at once once the agent stops).
[[nodiscard]] int32_t brel_sopen(void* ctx);
// One receive of up to `size` bytes after waiting for data under the time-out (0: only what is
// waiting). `flags` is ignored. Returns the count, STREAM_END when the peer closed, or
// STREAM_IO_ERROR on an error, a time-out or a stop (the stop wins over waiting data).
[[nodiscard]] int32_t brel_sread(void* ctx, char* buffer, int32_t size, int32_t flags);
// Sends all `length` bytes, waiting for room under the time-out (0: no limit) and the stop
// pipe. Returns `length`, or STREAM_IO_ERROR when the send fails, stalls or the agent stops.
[[nodiscard]] int32_t brel_swrite(void* ctx, const char* data, int32_t length, int32_t flags);
// Closes the descriptor and sets it to -1. Returns the close() result (0 when it was closed).
int32_t brel_sclose(void* ctx);

// Connects `fd` without blocking and waits for the result under `timeout` seconds (0: no
// limit) and the stop pipe; the socket is blocking again afterwards. A pending error
// EHOSTUNREACH counts as connected. Returns 0, or SOCKET_WAIT_FAILED.
[[nodiscard]] int32_t connect_non_blocking(int32_t fd, const void* address, size_t addressLength,
                                           int32_t timeout);
// Waits for data under `timeout` seconds (0: poll) and the stop pipe, then receives once
// (`flags` is ignored). Returns the count, 0 when the peer closed, or SOCKET_WAIT_FAILED.
[[nodiscard]] int32_t receive_non_blocking(int32_t fd, char* buffer, int32_t size, int32_t flags,
                                           int32_t timeout);

// 1 when `text` is an IPv6 address literal, else 0.
int32_t isIpv6Literal(const char* text);

// Creates the communication stop pipe (closing one of an earlier start) and clears the stop.
// Returns SOCKET_IF_OK, or
// SOCKET_IF_FAILED ("error creating pipe (%d)").
[[nodiscard]] int32_t initSocketIF();
// Stops the socket layer: closes the pipe's write end, which ends every pending wait, and
// makes every later wait fail at once. Returns SOCKET_IF_OK, or SOCKET_IF_FAILED.
int32_t stopSocketIF();
// Closes the pipe's write end when it is still open; the read end stays open until the next
// initSocketIF, so that a late wait never selects on a reused descriptor. The layer stays
// stopped until initSocketIF. Returns SOCKET_IF_OK.
int32_t closeSocketIF();

#ifdef KESTRUN_TEST_HOOKS
// Test seam: when set, replaces the read of a connect's pending error (SO_ERROR); returns 0
// and stores the error, like getsockopt.
extern int (*socketPendingErrorHook)(int fd, int* error);
#endif
