// The protocol layer's growable text: a NUL-terminated byte buffer that grows in chunks of
// the size given at its creation.
#pragma once

#include <cstdint>

struct StringBuffer {
    char* data;         // capacity + 1 bytes, always NUL-terminated
    char* pos;          // end of the text
    int32_t capacity;   // chunk size times chunk count
    int32_t chunkSize;
    int32_t chunkCount;
    int32_t size;       // length of the text
};

// Result of appendString when memory fails.
constexpr int32_t STRING_BUFFER_NO_MEMORY = -3;

// An empty buffer whose capacity is `chunkSize` (> 0) bytes. Returns none when memory fails.
StringBuffer* newStringBuffer(int32_t chunkSize);
void freeStringBuffer(StringBuffer* sb);
// Empties the text; the memory stays.
void resetBuffer(StringBuffer* sb);
int32_t getSize(const StringBuffer* sb);
const char* getString(const StringBuffer* sb);
// Appends `length` bytes. When they do not fit, the chunk count grows by the chunks the bytes
// still to come need. Returns `length`, or STRING_BUFFER_NO_MEMORY (the text then holds the
// bytes that did fit).
[[nodiscard]] int32_t appendString(StringBuffer* sb, const char* bytes, int32_t length);
// appendString of a NUL-terminated text.
[[nodiscard]] int32_t appendStringNullTerminated(StringBuffer* sb, const char* text);
