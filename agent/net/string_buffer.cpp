// The protocol layer's growable text: a NUL-terminated byte buffer that grows in chunks of
// the size given at its creation.
#include "agent/net/string_buffer.h"

#include <cstdlib>
#include <cstring>

// Builds and grows a NUL-terminated text in one heap block whose capacity is a whole number of
// chunks. Appending fills the free room first and reallocates only when bytes are still left, so a
// pointer from getString holds only until the next append or free. Resetting keeps the grown block
// for reuse. Except for freeStringBuffer, the calls need a non-null buffer.
StringBuffer* newStringBuffer(int32_t chunkSize) {
    if (chunkSize <= 0 || chunkSize == INT32_MAX)
        return nullptr;
    auto* sb = static_cast<StringBuffer*>(calloc(1, sizeof(StringBuffer)));
    if (sb == nullptr)
        return nullptr;
    sb->data = static_cast<char*>(calloc(static_cast<size_t>(chunkSize) + 1, 1));
    if (sb->data == nullptr) {
        free(sb);
        return nullptr;
    }
    sb->pos = sb->data;
    sb->capacity = chunkSize;
    sb->chunkSize = chunkSize;
    sb->chunkCount = 1;
    return sb;
}

void freeStringBuffer(StringBuffer* sb) {
    if (sb == nullptr)
        return;
    free(sb->data);
    free(sb);
}

void resetBuffer(StringBuffer* sb) {
    sb->size = 0;
    sb->pos = sb->data;
    sb->data[0] = '\0';
}

int32_t getSize(const StringBuffer* sb) {
    return sb->size;
}

const char* getString(const StringBuffer* sb) {
    return sb->data;
}

int32_t appendString(StringBuffer* sb, const char* bytes, int32_t length) {
    if (length <= 0)
        return 0;
    int32_t taken = 0;
    while (taken < length) {
        if (sb->size == sb->capacity) {
            int32_t remaining = length - taken;
            // Rounds the missing bytes up to whole chunks. With chunks of 8 and 20 bytes for an
            // empty buffer, the first pass stores 8; then 12 remain, (12 + 7) / 8 adds 2 chunks,
            // and the capacity becomes 24.
            int64_t count = sb->chunkCount + (remaining + static_cast<int64_t>(sb->chunkSize) - 1) /
                                                 sb->chunkSize;
            int64_t capacity = count * sb->chunkSize;
            // The 64-bit product is checked before it is narrowed, so the int32_t fields cannot
            // overflow.
            if (capacity >= INT32_MAX)
                return STRING_BUFFER_NO_MEMORY;
            char* grown = static_cast<char*>(realloc(sb->data, static_cast<size_t>(capacity) + 1));
            if (grown == nullptr)
                return STRING_BUFFER_NO_MEMORY;
            // Stored only after success: when realloc fails, the old block and its text remain
            // valid. The block may have moved, so `pos` is computed again.
            sb->data = grown;
            sb->pos = grown + sb->size;
            sb->chunkCount = static_cast<int32_t>(count);
            sb->capacity = static_cast<int32_t>(capacity);
        }
        int32_t run = sb->capacity - sb->size;
        if (run > length - taken)
            run = length - taken;
        memcpy(sb->pos, bytes + taken, static_cast<size_t>(run));
        sb->size += run;
        sb->pos += run;
        *sb->pos = '\0';
        taken += run;
    }
    return length;
}

int32_t appendStringNullTerminated(StringBuffer* sb, const char* text) {
    return appendString(sb, text, static_cast<int32_t>(strlen(text)));
}
