// 64-bit integers to and from decimal text.
#include "agent/common/utility/int64_text.h"

#include <cerrno>
#include <cstdlib>

int64_t aToBrelInt64(const char* text) {
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || errno != 0)
        return 0;
    while (*end == ' ')
        end++;
    return *end == '\0' ? static_cast<int64_t>(v) : 0;
}
