// The TLS stream: the TLS form of the Stream record over an opened socket stream. The TLS
// layer is not built yet: the open fails, reads and writes fail.
#include "agent/security/secure_socket_stream.h"

#include <cstdlib>

#include "agent/common/trace/trace.h"

Stream* newSecureSocketStream(Stream* inner) {
    auto* stream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    auto* ctx = static_cast<SecureSocketStream*>(calloc(1, sizeof(SecureSocketStream)));
    if (stream == nullptr || ctx == nullptr) {
        free(stream);
        free(ctx);
        return nullptr;
    }
    ctx->inner = inner;
    stream->ctx = ctx;
    stream->open = brel_ssopen;
    stream->read = brel_ssread;
    stream->write = brel_sswrite;
    stream->close = brel_ssclose;
    return stream;
}

void closeSecureSocketStream(Stream* stream) {
    if (stream == nullptr)
        return;
    free(stream->ctx);
    free(stream);
}

int32_t brel_ssopen(void*) {
    TRACE_ERROR(NETWORK, "The SSL environement is not initialized...");
    return STREAM_TLS_OPEN_FAILED;
}

int32_t brel_ssread(void*, char*, int32_t, int32_t) {
    return STREAM_TLS_IO_ERROR;
}

int32_t brel_sswrite(void*, const char*, int32_t, int32_t) {
    return STREAM_TLS_IO_ERROR;
}

int32_t brel_ssclose(void*) {
    return 0;
}
