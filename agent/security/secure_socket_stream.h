// The TLS stream: the TLS form of the Stream record over an opened socket stream, carried by
// a connection of the TLS environment (tls_environment.h). The toolkit does its network input
// and output through the two callbacks below, which keep the socket stream's time-out and
// the communication stop pipe.
#pragma once

#include "agent/common/utility/stream.h"

// The context of a TLS Stream.
struct SecureSocketStream {
    Stream* inner;    // the opened socket stream; not owned
    void* connection; // the toolkit's connection handle, none until open
    char* serverHost; // owned copy of the host the server's certificate must name
};

// A TLS stream over the opened socket stream `inner` (open brel_ssopen, read brel_ssread,
// write brel_sswrite, close brel_ssclose, no dispose). The server's certificate must name
// `serverHost` (a host name or an address literal; none: the inner stream's host). Returns
// none when memory fails.
Stream* newSecureSocketStream(Stream* inner, const char* serverHost);
// Frees the context and the record; the inner stream stays its owner's.
void closeSecureSocketStream(Stream* stream);
// Takes a connection of the TLS environment, offers the cached peer id and runs the
// handshake (the inner socket is left open on failure). Returns STREAM_OK;
// STREAM_TLS_HANDSHAKE when the toolkit refused it (no shared protocol or cipher, server
// certificate not trusted or not naming the server, fatal alert of the server);
// STREAM_TLS_OPEN_FAILED for any other failure, also with no TLS environment.
[[nodiscard]] int32_t brel_ssopen(void* ctx);
// Returns the bytes read (at least 1), STREAM_END when the server ended the TLS connection
// in order, or STREAM_TLS_IO_ERROR (also for a time-out, a stop or an end without
// close_notify). `flags` is ignored.
[[nodiscard]] int32_t brel_ssread(void* ctx, char* buffer, int32_t size, int32_t flags);
// Writes all `length` bytes. Returns `length`, or STREAM_TLS_IO_ERROR. `flags` is ignored.
[[nodiscard]] int32_t brel_sswrite(void* ctx, const char* data, int32_t length, int32_t flags);
// Ends the TLS connection (once; a second call does nothing). Returns 0.
int32_t brel_ssclose(void* ctx);

// The toolkit's read callback: one guarded receive on `fd` under the time-out that
// `userData` holds as decimal text. Returns the count, 0 when the peer closed, or -1 on a
// failure, a time-out or a stop.
int receive_callback(int fd, void* buffer, int size, char* userData);
// The toolkit's write callback: waits for room under the time-out of `userData` (as for
// receive_callback), then one send of what fits (no SIGPIPE). Returns the count sent, or -1
// on a failure or a time-out.
int send_callback(int fd, void* data, int length, char* userData);
