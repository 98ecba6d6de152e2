// 64-bit integers to and from decimal text.
#include "agent/common/utility/int64_text.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes the digits of `magnitude`, most significant first, behind a "-" when `negative`.
char* writeDigits(char* buffer, uint64_t magnitude, bool negative) {
    char digits[BREL_INT64_TEXT_SIZE];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* out = buffer;
    if (negative)
        *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return buffer;
}

} // namespace

int64_t aToBrelInt64(const char* text) {
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (isBlank(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (!isDigit(*p))
        return 0;
    // Accumulated unsigned: the wrap beyond the 64-bit range is defined there.
    uint64_t value = 0;
    while (isDigit(*p))
        value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    while (isBlank(*p))
        p++;
    if (*p != '\0')
        return 0;
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

int checkInt64Type(const char* text, int64_t* value) {
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0') {
        if (value != nullptr)
            *value = 0;
        return 1;
    }
    if (*p == '+' || *p == '-')
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p != '\0')
        return 0;
    if (value != nullptr)
        *value = aToBrelInt64(text);
    return 1;
}

char* brelInt64toA(char* buffer, int64_t value) {
    // The magnitude is taken unsigned, so the most negative value needs no signed negation.
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0)
        magnitude = 0 - magnitude;
    return writeDigits(buffer, magnitude, value < 0);
}

char* brelUInt64toA(char* buffer, uint64_t value) {
    return writeDigits(buffer, value, false);
}

void normalizeUInt64(uint64_t* value) {
    if (value != nullptr)
        *value &= ~(uint64_t{1} << 63);
}
