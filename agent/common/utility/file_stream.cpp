// The file stream: a Stream over a file descriptor.
#include "agent/common/utility/file_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"

namespace {

// Kept behind the Stream's ctx pointer until closeFileStream frees it. The operations cast their
// void* back to this type without a check, so they must be given a context made by newFileStream.
struct FileStreamCtx {
    char* path;
    int32_t mode;
    // Is -1 while no descriptor is held: until brel_fopen succeeds and again after brel_fclose.
    int fd;
    // Raised once a whole brel_fwrite has succeeded; bytes that reached the file in a call that
    // then failed are not counted.
    int64_t written;
};

} // namespace

Stream* newFileStream(const char* path, int32_t pathLength, int32_t mode) {
    Stream* stream = newPathStream<FileStreamCtx>(path, pathLength);
    if (stream == nullptr)
        return nullptr;
    auto* ctx = static_cast<FileStreamCtx*>(stream->ctx);
    ctx->mode = mode;
    ctx->fd = -1;
    stream->open = brel_fopen;
    stream->read = brel_fread;
    stream->write = brel_fwrite;
    stream->close = brel_fclose;
    stream->dispose = closeFileStream;
    return stream;
}

int32_t brel_fopen(void* c) {
    auto* ctx = static_cast<FileStreamCtx*>(c);
    int fd = -1;
    if (ctx->mode == FILE_STREAM_EXISTING) {
        fd = open(ctx->path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? STREAM_FILE_MISSING : errno;
    } else if (ctx->mode == FILE_STREAM_RECREATE) {
        // The directory may be writable by others: never follow a link planted after the
        // removal, and set the mode on the descriptor, not on the path.
        if (unlink(ctx->path) != 0 && errno != ENOENT)
            return STREAM_IO_ERROR;
        fd = open(ctx->path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return STREAM_IO_ERROR;
    } else {
        return STREAM_IO_ERROR;
    }
    // The umask can strip bits from the creation mode, and an existing file keeps its old one, so
    // the mode is set in both cases. A failure is traced but does not fail the open.
    if (fchmod(fd, 0644) != 0)
        TRACE_ERROR(CORE, "failure changing file permissions on file %s - errno: %d", ctx->path,
                    errno);
    ctx->fd = fd;
    return STREAM_OK;
}

int32_t brel_fread(void* c, char* buffer, int32_t size, int32_t) {
    auto* ctx = static_cast<FileStreamCtx*>(c);
    // Must come before the read: a read of zero bytes returns 0, which would be reported as
    // STREAM_END.
    if (size <= 0)
        return 0;
    ssize_t n;
    do
        n = read(ctx->fd, buffer, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return STREAM_IO_ERROR;
    return n == 0 ? STREAM_END : static_cast<int32_t>(n);
}

int32_t brel_fwrite(void* c, const char* bytes, int32_t length, int32_t) {
    auto* ctx = static_cast<FileStreamCtx*>(c);
    int32_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than asked: with length 10 and 6 taken, the next round
        // writes 4 from bytes + 6.
        ssize_t n = write(ctx->fd, bytes + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return STREAM_IO_ERROR;
        done += static_cast<int32_t>(n);
    }
    ctx->written += done;
    return done;
}

int32_t brel_fclose(void* c) {
    auto* ctx = static_cast<FileStreamCtx*>(c);
    int r = close(ctx->fd);
    ctx->fd = -1;
    return r;
}

void closeFileStream(Stream* stream) {
    freePathStream<FileStreamCtx>(stream);
}
