// The buffered stream: a block buffer in front of another Stream.
#include "agent/common/utility/buffered_stream.h"

#include <cstdlib>
#include <cstring>

#include "agent/common/trace/trace.h"

namespace {

// Ends the delimiter `delim` at `end` (exclusive) within data[from, end)?
bool endsWith(const BufferedStream* bs, int32_t from, int32_t end, const char* delim) {
    // A null or empty delimiter never matches, so a caller can search for one delimiter alone.
    if (delim == nullptr || delim[0] == '\0')
        return false;
    int32_t len = static_cast<int32_t>(strlen(delim));
    // The length test comes first and keeps memcmp within the scanned bytes; a delimiter that
    // begins before `from` does not count.
    return end - from >= len && memcmp(bs->data + end - len, delim, static_cast<size_t>(len)) == 0;
}

} // namespace

BufferedStream* initBufferStream(int32_t blockSize, int32_t blockCount, Stream* inner) {
    // Dividing keeps the check itself from overflowing, and the 1 taken off leaves room for the
    // closing NUL: with two blocks the largest block size is 1073741822, a capacity of 2147483644.
    if (blockSize <= 0 || blockCount <= 0 || blockSize > INT32_MAX / blockCount - 1 ||
        inner == nullptr)
        return nullptr;
    auto* bs = static_cast<BufferedStream*>(calloc(1, sizeof(BufferedStream)));
    if (bs == nullptr)
        return nullptr;
    bs->capacity = blockSize * blockCount;
    bs->blockCount = blockCount;
    bs->inner = inner;
    bs->data = static_cast<char*>(calloc(static_cast<size_t>(bs->capacity) + 1, 1));
    // The inner stream is opened last, so a failed allocation leaves nothing to close. A missing
    // open callback counts as success.
    if (bs->data == nullptr || (inner->open != nullptr && inner->open(inner->ctx) != 0)) {
        TRACE_ERROR(CORE, "ERROR - Init stream");
        free(bs->data);
        free(bs);
        return nullptr;
    }
    return bs;
}

// Bytes still waiting in the buffer are not written here; a writer calls flushBufferedStream
// first.
void closeBufferedStream(BufferedStream* bs) {
    if (bs == nullptr)
        return;
    free(bs->data);
    if (bs->inner != nullptr && bs->inner->close != nullptr)
        bs->inner->close(bs->inner->ctx);
    free(bs);
}

// The inner stream is not touched: unflushed bytes are dropped, and a grown capacity stays.
int32_t resetBufferedStream(BufferedStream* bs) {
    memset(bs->data, 0, static_cast<size_t>(bs->capacity) + 1);
    bs->stored = 0;
    bs->pos = 0;
    bs->status = 0;
    return 0;
}

int32_t getStoredBytes(const BufferedStream* bs) {
    return bs->stored;
}

int32_t getStreamStatus(const BufferedStream* bs) {
    return bs->status;
}

int32_t refillBufferedStream(BufferedStream* bs, int32_t mode) {
    if (mode == BUFFER_REFILL_RESET) {
        bs->stored = 0;
        bs->pos = 0;
    } else if (mode == BUFFER_REFILL_COMPACT) {
        // The unread bytes already start at the front, so moving them would free no space.
        if (bs->stored > 0 && bs->pos == 0)
            return -1;
        // With 10 bytes stored and position 7, the last 3 move to the front and the read below may
        // add capacity - 3 bytes. The two ranges can overlap, hence memmove.
        int32_t unread = bs->stored - bs->pos;
        memmove(bs->data, bs->data + bs->pos, static_cast<size_t>(unread));
        bs->stored = unread;
        bs->pos = 0;
    } else {
        return 0;
    }
    // Both modes leave at least one byte free here, so a result of 0 does not come from a full
    // buffer and the callers take it as the end of the data.
    int32_t r = bs->inner->read(bs->inner->ctx, bs->data + bs->stored, bs->capacity - bs->stored, 0);
    if (r > 0)
        bs->stored += r;
    bs->data[bs->stored] = '\0';
    return r;
}

int32_t flushBufferedStream(BufferedStream* bs) {
    // A short write is continued: no byte may be dropped by the reset below.
    int32_t done = 0;
    while (done < bs->stored) {
        int32_t r = bs->inner->write(bs->inner->ctx, bs->data + done, bs->stored - done, 0);
        if (r <= 0)
            return r;
        done += r;
    }
    bs->stored = 0;
    bs->pos = 0;
    bs->data[0] = '\0';
    return done;
}

int32_t readBufferStr(BufferedStream* bs, char* dest, int32_t count, int32_t) {
    if (count <= 0)
        return 0;
    if (bs->stored - bs->pos >= count) {
        memcpy(dest, bs->data + bs->pos, static_cast<size_t>(count));
        bs->pos += count;
        return count;
    }
    int32_t copied = 0;
    while (copied < count) {
        if (bs->pos >= bs->stored) {
            // Once a status is set the inner stream is not read again; only bytes already buffered
            // are still handed out.
            if (bs->status == 0) {
                int32_t r = refillBufferedStream(bs, BUFFER_REFILL_RESET);
                if (r == 0)
                    bs->status = STREAM_END;
                else if (r < 0)
                    bs->status = r;
            }
            // Bytes copied before the end or error are reported first; the status stays set, so
            // the next call returns it once the buffer is empty.
            if (bs->status != 0)
                return copied > 0 ? copied : bs->status;
        }
        int32_t run = bs->stored - bs->pos;
        if (run > count - copied)
            run = count - copied;
        memcpy(dest + copied, bs->data + bs->pos, static_cast<size_t>(run));
        bs->pos += run;
        copied += run;
    }
    return copied;
}

int32_t writeBufferStr(BufferedStream* bs, const char* bytes, int32_t length, int32_t mode) {
    if (length <= 0)
        return 0;
    int32_t taken = 0;
    while (taken < length) {
        if (bs->stored == bs->capacity) {
            if (mode == BUFFER_WRITE_GROW) {
                if (bs->capacity > INT32_MAX / 2 - 1)
                    return taken;
                int32_t bigger = bs->capacity * 2;
                // The result goes to its own pointer because a failed realloc leaves the old
                // buffer valid and still owned by `bs`.
                char* grown = static_cast<char*>(realloc(bs->data, static_cast<size_t>(bigger) + 1));
                if (grown == nullptr)
                    return taken;
                memset(grown + bs->capacity, 0, static_cast<size_t>(bigger - bs->capacity) + 1);
                bs->data = grown;
                bs->capacity = bigger;
                bs->blockCount *= 2;
            } else {
                int32_t r = flushBufferedStream(bs);
                // The buffer is full here, so a successful flush returns a positive count and 0
                // can only mean failure.
                if (r <= 0)
                    return taken > 0 ? taken : r;
            }
        }
        int32_t run = bs->capacity - bs->stored;
        if (run > length - taken)
            run = length - taken;
        memcpy(bs->data + bs->stored, bytes + taken, static_cast<size_t>(run));
        bs->stored += run;
        // Written bytes count as already consumed: a read that follows finds nothing unread, while
        // a flush still sends everything from the start of the buffer.
        bs->pos = bs->stored;
        bs->data[bs->stored] = '\0';
        taken += run;
    }
    return taken;
}

int32_t tokenizeStream(BufferedStream* bs, const char* first, const char* second, char* token,
                       int32_t tokenSize, int32_t mode) {
    if (token != nullptr && tokenSize > 0)
        memset(token, 0, static_cast<size_t>(tokenSize));
    for (int pass = 0; pass < 2; ++pass) {
        // Read again on each pass, because the compacting refill moves the unread bytes to
        // position 0.
        int32_t start = bs->pos;
        // Every end position is tested, so a partial match that fails is re-tested from the
        // next byte on ("\r\r\n" holds "\r\n").
        for (int32_t end = start + 1; end <= bs->stored; ++end) {
            const char* delim = nullptr;
            int32_t result = 0;
            // When both delimiters end at the same byte the second wins. With first "\n" and
            // second "\r\n", the data "ab\r\n" matches at end 4 and gives a token of 4 - 0 - 2 = 2
            // bytes, "ab", without the "\r".
            if (endsWith(bs, start, end, second)) {
                delim = second;
                result = TOKEN_SECOND_DELIMITER;
            } else if (endsWith(bs, start, end, first)) {
                delim = first;
                result = TOKEN_FIRST_DELIMITER;
            } else {
                continue;
            }
            int32_t tokenLen = end - start - static_cast<int32_t>(strlen(delim));
            // The token needs one byte more for its NUL. The position has not moved, so the same
            // token can be fetched again with a larger buffer.
            if (token == nullptr || tokenLen >= tokenSize)
                return TOKEN_TOO_LONG;
            memcpy(token, bs->data + start, static_cast<size_t>(tokenLen));
            token[tokenLen] = '\0';
            bs->pos = mode == TOKEN_KEEP_POSITION ? start : end;
            return result;
        }
        if (pass == 1 || bs->status != 0)
            break;
        int32_t r = refillBufferedStream(bs, BUFFER_REFILL_COMPACT);
        if (r < 0) {
            bs->status = r;
            return r;
        }
        // An unterminated tail stays buffered and readBufferStr can still fetch it; scanning it
        // again gives TOKEN_NOT_FOUND, as the status now prevents a refill.
        if (r == 0) {
            bs->status = STREAM_END;
            return TOKEN_NO_DATA;
        }
    }
    return TOKEN_NOT_FOUND;
}
