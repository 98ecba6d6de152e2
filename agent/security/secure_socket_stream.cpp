// The TLS stream: the TLS form of the Stream record over an opened socket stream.
#include "agent/security/secure_socket_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "agent/common/trace/trace.h"
#include "agent/net/socket_stream.h"
#include "agent/security/tls_environment.h"
#include "agent/security/vaskit_loader.h"

namespace {

const VaskSslEntryPoints& ssl = sslEntryPoints;

const char* vaskText(int rc) {
    return ssl.vask_strerror != nullptr ? ssl.vask_strerror(rc) : "";
}

// Hexadecimal text of a session id for the trace.
std::string printable(const char* bytes, int length) {
    return std::string(bytes, static_cast<size_t>(strnlen(bytes, static_cast<size_t>(length))));
}

void closeConnection(SecureSocketStream* s) {
    if (s->connection == nullptr)
        return;
    int rc = ssl.vask_secure_soc_close(&s->connection);
    if (rc != VASK_OK)
        TRACE_MID(NETWORK, "vask_sec_soc_close function returned: rc=%s", vaskText(rc));
    s->connection = nullptr;
}

// Steps of the open after the connection is taken; the caller closes it on failure.
int32_t handshake(SecureSocketStream* s, const SocketStream* socket, const unsigned char* peerId,
                  int32_t peerIdLength) {
    std::string userData = std::to_string(socket->timeout);
    int rc = ssl.vask_attribute_set_buffer(s->connection, VASK_USER_DATA, userData.c_str(),
                                           static_cast<int>(userData.size() + 1));
    if (rc == VASK_OK)
        rc = ssl.vask_attribute_set_numeric_value(s->connection, VASK_FD, socket->fd);
    const char* host = s->serverHost != nullptr ? s->serverHost : socket->host;
    if (rc == VASK_OK && host != nullptr && host[0] != '\0')
        rc = ssl.vask_attribute_set_buffer(s->connection, VASK_SERVER_NAME, host, 0);
    if (rc == VASK_OK && peerId != nullptr && peerIdLength > 0)
        rc = ssl.vask_attribute_set_buffer(s->connection, VASK_PEER_ID,
                                           reinterpret_cast<const char*>(peerId), peerIdLength);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error setting the attributes of the SSL connection - rc=%s",
                    vaskText(rc));
        return STREAM_TLS_OPEN_FAILED;
    }
    rc = ssl.vask_secure_soc_init(s->connection);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error during vask_sec_soc_init function - rc=%s", vaskText(rc));
        return rc == VASK_ERR_NO_CIPHER || rc == VASK_ERR_BAD_PEER_CERT || rc == VASK_ERR_PEER_ALERT
                   ? STREAM_TLS_HANDSHAKE
                   : STREAM_TLS_OPEN_FAILED;
    }
    char* current = nullptr;
    int currentLength = 0;
    rc = ssl.vask_attribute_get_buffer(s->connection, VASK_PEER_ID, &current, &currentLength);
    if (rc == VASK_OK && current != nullptr && currentLength > 0 &&
        (peerId == nullptr || peerIdLength != currentLength ||
         memcmp(peerId, current, static_cast<size_t>(currentLength)) != 0) &&
        updatePeerId(reinterpret_cast<const unsigned char*>(current), currentLength) !=
            SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error during updating of cached peer id");
        return STREAM_TLS_OPEN_FAILED;
    }
    char* session = nullptr;
    int sessionLength = 0;
    rc = ssl.vask_attribute_get_buffer(s->connection, VASK_SESSION_ID, &session, &sessionLength);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error reading the session id - rc=%s", vaskText(rc));
        return STREAM_TLS_OPEN_FAILED;
    }
    if (session != nullptr && sessionLength > 0) {
        int status = 0;
        rc = ssl.vask_attribute_get_enum(s->connection, VASK_HANDSHAKE_STATUS, &status);
        if (rc != VASK_OK) {
            TRACE_ERROR(NETWORK, "Error reading the handshake status - rc=%s", vaskText(rc));
            return STREAM_TLS_OPEN_FAILED;
        }
        std::string id = printable(session, sessionLength);
        if (status == VASK_FULL_HANDSHAKE)
            TRACE_MIN(NETWORK, "Session ID value: %s - This is the first occurrence", id.c_str());
        else
            TRACE_MIN(NETWORK, "Session ID value: %s - This is NOT the first occurrence",
                      id.c_str());
    }
    return STREAM_OK;
}

} // namespace

Stream* newSecureSocketStream(Stream* inner, const char* serverHost) {
    auto* stream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    auto* ctx = static_cast<SecureSocketStream*>(calloc(1, sizeof(SecureSocketStream)));
    char* host = serverHost != nullptr ? strdup(serverHost) : nullptr;
    if (stream == nullptr || ctx == nullptr || (serverHost != nullptr && host == nullptr)) {
        free(stream);
        free(ctx);
        free(host);
        return nullptr;
    }
    ctx->inner = inner;
    ctx->serverHost = host;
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
    auto* s = static_cast<SecureSocketStream*>(stream->ctx);
    if (s != nullptr)
        free(s->serverHost);
    free(s);
    free(stream);
}

int32_t brel_ssopen(void* ctx) {
    auto* s = static_cast<SecureSocketStream*>(ctx);
    vask_handle connection = nullptr;
    unsigned char* peerId = nullptr;
    int32_t peerIdLength = 0;
    if (getNewSslConnectionHandle(&connection, &peerId, &peerIdLength) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error during getting of new SSL connection handle");
        return STREAM_TLS_OPEN_FAILED;
    }
    if (connection == nullptr) {
        TRACE_ERROR(NETWORK, "The SSL environement is not initialized...");
        free(peerId);
        return STREAM_TLS_OPEN_FAILED;
    }
    s->connection = connection;
    const auto* socket = static_cast<const SocketStream*>(s->inner->ctx);
    // The toolkit sends each TLS record whole: waiting to coalesce them (with the peer delaying
    // its acknowledgement) only stalls the handshake.
    int on = 1;
    if (setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        TRACE_MID(NETWORK, "TCP_NODELAY not set - errno=%d", errno);
    int32_t result = handshake(s, socket, peerId, peerIdLength);
    free(peerId);
    if (result != STREAM_OK)
        closeConnection(s);
    return result;
}

int32_t brel_ssread(void* ctx, char* buffer, int32_t size, int32_t) {
    auto* s = static_cast<SecureSocketStream*>(ctx);
    if (s->connection == nullptr)
        return STREAM_TLS_IO_ERROR;
    int count = 0;
    int rc = ssl.vask_secure_soc_read(s->connection, buffer, size, &count);
    if (rc == VASK_SOC_CLOSED) {
        TRACE_MID(NETWORK,
                  "vask_sec_soc_read function returned: rc=%s, rd_bytes=%d, stream ended "
                  "correctly",
                  vaskText(rc), count);
        return STREAM_END;
    }
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error during vask_sec_soc_read function: rc=%s, rd_bytes=%d",
                    vaskText(rc), count);
        return STREAM_TLS_IO_ERROR;
    }
    if (count < 0)
        return STREAM_TLS_IO_ERROR;
    if (count == 0)
        return STREAM_END;
    return count;
}

int32_t brel_sswrite(void* ctx, const char* data, int32_t length, int32_t) {
    auto* s = static_cast<SecureSocketStream*>(ctx);
    if (s->connection == nullptr)
        return STREAM_TLS_IO_ERROR;
    int count = 0;
    int rc = ssl.vask_secure_soc_write(s->connection, data, length, &count);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error during vask_sec_soc_write function - rc=%s", vaskText(rc));
        return STREAM_TLS_IO_ERROR;
    }
    return count;
}

int32_t brel_ssclose(void* ctx) {
    closeConnection(static_cast<SecureSocketStream*>(ctx));
    return 0;
}

int receive_callback(int fd, void* buffer, int size, char* userData) {
    int32_t timeout = userData != nullptr ? atoi(userData) : 0;
    return receive_non_blocking(fd, static_cast<char*>(buffer), size, 0, timeout);
}

int send_callback(int fd, void* data, int length, char* userData) {
    // Waits for room under the stream's time-out, so that a server that stops reading cannot
    // hold the agent; then sends what fits (the toolkit sends the rest).
    int32_t timeout = userData != nullptr ? atoi(userData) : 0;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, timeout > 0 ? timeout * 1000 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            TRACE_ERROR(NETWORK, "ERROR: send time out expired");
            return -1;
        }
        ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
    }
}
