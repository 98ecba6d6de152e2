// The line stream: a read-only Stream over a text file that hands out its lines with every
// white-space character removed.
#include "agent/common/utility/line_stream.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Backs a generic Stream with a text file, so that a reader pulls it line by line without its
// blanks. Construction only wires up the functions; open sets the file handle in this context, and
// read and close work on it until close clears it.
struct LineStreamCtx {
    char* path;
    FILE* file;
};

} // namespace

Stream* newKerConfFileStream(const char* path, int32_t pathLength) {
    Stream* stream = newPathStream<LineStreamCtx>(path, pathLength);
    if (stream == nullptr)
        return nullptr;
    stream->open = brel_kcfopen;
    stream->read = brel_kcfread;
    stream->write = brel_kcfwrite;
    stream->close = brel_kcfclose;
    return stream;
}

void closeKerConfFileStream(Stream* stream) {
    freePathStream<LineStreamCtx>(stream);
}

int32_t brel_kcfopen(void* c) {
    auto* ctx = static_cast<LineStreamCtx*>(c);
    ctx->file = fopen(ctx->path, "re");
    return ctx->file != nullptr ? STREAM_OK : STREAM_IO_ERROR;
}

int32_t brel_kcfread(void* c, char* dest, int32_t size, int32_t) {
    auto* ctx = static_cast<LineStreamCtx*>(c);
    char line[LINE_STREAM_LINE_SIZE];
    if (ctx->file == nullptr || dest == nullptr || size <= 0 ||
        fgets(line, sizeof line, ctx->file) == nullptr)
        return STREAM_END;
    int32_t n = 0;
    // Stopping at size - 1 keeps room for the NUL: with size 4, the line "a b c d" gives "abc" and
    // the result 4. The rest of that line is not delivered later, since fgets has already consumed
    // it.
    for (const char* p = line; *p != '\0' && n < size - 1; ++p)
        if (isspace(static_cast<unsigned char>(*p)) == 0)
            dest[n++] = *p;
    dest[n] = '\0';
    return n + 1;
}

int32_t brel_kcfwrite(void*, const char*, int32_t, int32_t) {
    return STREAM_IO_ERROR;
}

int32_t brel_kcfclose(void* c) {
    auto* ctx = static_cast<LineStreamCtx*>(c);
    // Without an open file the result is 0; clearing the handle afterwards keeps a second close
    // away from fclose().
    int r = ctx->file != nullptr ? fclose(ctx->file) : 0;
    ctx->file = nullptr;
    return r;
}
