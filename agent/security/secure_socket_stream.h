// The TLS stream: the TLS form of the Stream record over an opened socket stream.
//
// The TLS layer is not built yet: opening the stream fails, so every HTTPS exchange fails
// with a connect error until it is.
#pragma once

#include "agent/common/utility/stream.h"

// The context of a TLS Stream.
struct SecureSocketStream {
    Stream* inner;    // the opened socket stream; not owned
    void* connection; // the toolkit's connection handle, none until open
};

// A TLS stream over the opened socket stream `inner` (open brel_ssopen, read brel_ssread,
// write brel_sswrite, close brel_ssclose, no dispose). Returns none when memory fails.
Stream* newSecureSocketStream(Stream* inner);
// Frees the context and the record; the inner stream stays its owner's.
void closeSecureSocketStream(Stream* stream);
// Runs the handshake. Returns STREAM_OK, STREAM_TLS_OPEN_FAILED or STREAM_TLS_HANDSHAKE.
[[nodiscard]] int32_t brel_ssopen(void* ctx);
// Returns the bytes read, STREAM_END or STREAM_TLS_IO_ERROR.
[[nodiscard]] int32_t brel_ssread(void* ctx, char* buffer, int32_t size, int32_t flags);
// Returns the bytes written or STREAM_TLS_IO_ERROR.
[[nodiscard]] int32_t brel_sswrite(void* ctx, const char* data, int32_t length, int32_t flags);
// Ends the TLS connection (once; a second call does nothing). Returns 0.
int32_t brel_ssclose(void* ctx);
