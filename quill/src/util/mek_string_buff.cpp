// A growable, NUL-terminated text buffer of the logging library.
#include "quill/src/util/mek_string_buff.h"

#include <cstring>
#include <string>

#include "orl/orl_convert.h"
#include "orl/orl_mbstring.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Held as 64 bits so that the size sums below are compared before they are narrowed to the int32_t
// fields.
constexpr int64_t INT32_LIMIT = INT32_MAX;

// Makes room for n more bytes and the terminator.
bool reserve(MekStringBuff* b, int64_t n) {
    // Summed in 64 bits, so a length near INT32_MAX cannot wrap. On success the text exists and
    // its capacity is at least length + n + 1, even for n = 0 on a buffer that had no text.
    int64_t needed = static_cast<int64_t>(b->length) + n + 1;
    if (n < 0 || needed > INT32_LIMIT)
        return false;
    int64_t capacity = b->text == nullptr ? MEK_STRING_BUFF_FIRST : b->capacity;
    while (capacity < needed)
        capacity *= 2;
    // Doubling may pass the limit, for example from 2^30 to 2^31. The clamped value still
    // suffices, because needed was checked against the same limit.
    if (capacity > INT32_LIMIT)
        capacity = INT32_LIMIT;
    if (b->text != nullptr && capacity == b->capacity)
        return true;
    char* text = static_cast<char*>(FermMemoryRealloc(b->text, static_cast<size_t>(capacity)));
    if (text == nullptr)
        return false;
    // A first allocation has undefined content, so it is terminated here; callers such as
    // MekStringBuffInsertStr move the terminator along with the tail.
    if (b->text == nullptr) {
        text[0] = '\0';
        b->length = 0;
    }
    b->text = text;
    b->capacity = static_cast<int32_t>(capacity);
    return true;
}

// The bytes must not lie in the buffer's own text, because reserve may move that text before the
// copy.
int appendBytes(MekStringBuff* b, const char* bytes, int64_t n) {
    if (b == nullptr || bytes == nullptr || !reserve(b, n))
        return 0;
    memcpy(b->text + b->length, bytes, static_cast<size_t>(n));
    b->length += static_cast<int32_t>(n);
    b->text[b->length] = '\0';
    return 1;
}

// Decimal digits of the magnitude, most significant first.
std::string decimal(uint64_t magnitude) {
    // The largest 64-bit value has 20 digits. They are filled in from the end, and the do loop
    // makes 0 give "0".
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return std::string(digits + i, sizeof digits - i);
}

// Negates in unsigned arithmetic, because -INT64_MIN does not fit a signed 64-bit value: -5 gives
// 5 and INT64_MIN gives 9223372036854775808.
uint64_t magnitudeOf(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Replaces the content by its conversion; the output must not fill `size` bytes.
template <class Convert> int change(MekStringBuff* b, int64_t size, Convert convert) {
    if (b == nullptr)
        return 0;
    if (b->length == 0)
        return 1;
    if (size > INT32_LIMIT)
        return 0;
    // The conversion goes into a separate block, so on any failure the old text, length and
    // capacity remain as they were.
    char* fresh = static_cast<char*>(FermMemoryMalloc(static_cast<size_t>(size)));
    if (fresh == nullptr)
        return 0;
    const char* in = b->text;
    size_t inLeft = static_cast<size_t>(b->length);
    char* out = fresh;
    size_t outLeft = static_cast<size_t>(size);
    int r = convert(&in, &inLeft, &out, &outLeft);
    if (r == ORL_CONV_DONE)
        r = convert(nullptr, nullptr, &out, &outLeft); // end in the initial shift state
    // One byte must be left for the terminator: with size 8 at most 7 converted bytes are
    // accepted.
    if (r != ORL_CONV_DONE || outLeft == 0) {
        FermMemoryFree(fresh);
        return 0;
    }
    *out = '\0';
    FermMemoryFree(b->text);
    b->text = fresh;
    b->length = static_cast<int32_t>(out - fresh);
    b->capacity = static_cast<int32_t>(size);
    return 1;
}

} // namespace

int MekStringBuffAppendChar(MekStringBuff* buff, char c) {
    return appendBytes(buff, &c, 1);
}

int MekStringBuffAppendStr(MekStringBuff* buff, const char* text) {
    return text == nullptr ? 0 : appendBytes(buff, text, static_cast<int64_t>(strlen(text)));
}

int MekStringBuffAppendStrN(MekStringBuff* buff, const char* text, int32_t n) {
    if (text == nullptr || n < -1)
        return 0;
    // With a limit, strnlen reads at most n bytes, so the text needs no terminator within them. A
    // limit of 0 appends nothing and still succeeds.
    size_t length = n == -1 ? strlen(text) : strnlen(text, static_cast<size_t>(n));
    return appendBytes(buff, text, static_cast<int64_t>(length));
}

// Zero bytes are copied and counted too, so length may exceed what strlen finds in the text.
int MekStringBuffAppendBytes(MekStringBuff* buff, const char* bytes, int32_t n) {
    return n < 0 ? 0 : appendBytes(buff, bytes, n);
}

int MekStringBuffAppendInt32(MekStringBuff* buff, int32_t value) {
    return MekStringBuffAppendInt64(buff, value);
}

int MekStringBuffAppendInt64(MekStringBuff* buff, int64_t value) {
    std::string text = (value < 0 ? "-" : "") + decimal(magnitudeOf(value));
    return appendBytes(buff, text.data(), static_cast<int64_t>(text.size()));
}

int MekStringBuffAppendUInt64(MekStringBuff* buff, uint64_t value) {
    std::string text = decimal(value);
    return appendBytes(buff, text.data(), static_cast<int64_t>(text.size()));
}

int MekStringBuffAppendEBCDICInt64(MekStringBuff* buff, int64_t value) {
    std::string text = decimal(magnitudeOf(value));
    for (char& c : text)
        c = static_cast<char>(0xF0 + (c - '0'));
    // The sign goes in after the loop, which would otherwise translate it as if it were a digit.
    // -12 becomes the bytes 60 F1 F2.
    if (value < 0)
        text.insert(text.begin(), static_cast<char>(0x60));
    return appendBytes(buff, text.data(), static_cast<int64_t>(text.size()));
}

// Encodes by magnitude alone; values above 0x1FFFFF take the five- and six-byte forms that extend
// the same scheme.
int MekStringBuffAppendUTF32Char(MekStringBuff* buff, uint32_t value) {
    char bytes[6];
    int n = value < 0x80         ? 1
            : value <= 0x7FF     ? 2
            : value <= 0xFFFF    ? 3
            : value <= 0x1FFFFF  ? 4
            : value <= 0x3FFFFFF ? 5
                                 : 6;
    if (n == 1) {
        bytes[0] = static_cast<char>(value);
    } else {
        static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Fills from the last byte, six bits at a time, and leaves the top bits for the lead byte.
        // 0x20AC has n = 3: AC, then 82, then E0 | 2 = E2, giving E2 82 AC.
        for (int i = n - 1; i > 0; i--) {
            bytes[i] = static_cast<char>(0x80 | (value & 0x3F));
            value >>= 6;
        }
        bytes[0] = static_cast<char>(lead[n] | value);
    }
    return appendBytes(buff, bytes, n);
}

int MekStringBuffAppendUCS2Char(MekStringBuff* buff, orl_wchar value) {
    return MekStringBuffAppendUTF32Char(buff, value);
}

// The limit n counts converted bytes, not units, and -1 means no limit. The units must end with a
// zero unit. When a unit cannot be converted the result is 0, but what was appended before it
// stays.
int MekStringBuffAppendWStrN(MekStringBuff* buff, orl_cs* cs, const orl_wchar* units, int32_t n) {
    if (buff == nullptr || units == nullptr || n < -1)
        return 0;
    int64_t total = 0;
    for (; *units != 0; units++) {
        char bytes[ORL_MB_LEN_MAX];
        int length = orl_wctomb(cs, bytes, *units);
        if (length < 0)
            return 0;
        // A character is never split: with n = 4 and two characters of 3 bytes, the first is
        // appended, the second would reach 6, and the call succeeds with 3 bytes.
        if (n != -1 && total + length > n)
            break;
        if (appendBytes(buff, bytes, length) == 0)
            return 0;
        total += length;
    }
    return 1;
}

int MekStringBuffInsertStr(MekStringBuff* buff, const char* text, int32_t position) {
    if (buff == nullptr || text == nullptr || position < 0 || position > buff->length)
        return 0;
    int64_t n = static_cast<int64_t>(strlen(text));
    if (!reserve(buff, n))
        return 0;
    // The ranges can overlap, hence memmove, and the extra byte carries the terminator. Inserting
    // "XY" at 1 into "abcd" moves 4 bytes from offset 1 to 3, giving "aXYbcd".
    memmove(buff->text + position + n, buff->text + position,
            static_cast<size_t>(buff->length - position) + 1);
    memcpy(buff->text + position, text, static_cast<size_t>(n));
    buff->length += static_cast<int32_t>(n);
    return 1;
}

// Ownership passes to the caller, and the buffer can be filled again from nothing. The result is
// none when no text was ever allocated.
char* MekStringBuffTakeStr(MekStringBuff* buff) {
    if (buff == nullptr)
        return nullptr;
    char* text = buff->text;
    *buff = MekStringBuff{0, 0, nullptr};
    return text;
}

int MekStringBuffChangeFromUTF8(orl_cs* cs, MekStringBuff* buff) {
    // Twice the length leaves room for the terminator even for a single byte: length 1 gives size
    // 2. Output that reaches twice the input length fails.
    int64_t size = buff != nullptr ? 2 * static_cast<int64_t>(buff->length) : 0;
    return change(buff, size, [cs](const char** in, size_t* inLeft, char** out, size_t* outLeft) {
        return orl_from_utf8_r(cs, in, inLeft, out, outLeft);
    });
}

int MekStringBuffChangeToUTF8(orl_cs* cs, MekStringBuff* buff) {
    // Three bytes are allowed for each input byte, less one for the terminator: 10 bytes may grow
    // to 29.
    int64_t size = buff != nullptr ? 3 * static_cast<int64_t>(buff->length) : 0;
    return change(buff, size, [cs](const char** in, size_t* inLeft, char** out, size_t* outLeft) {
        return orl_to_utf8_r(cs, in, inLeft, out, outLeft);
    });
}

// Borrowed: an append, insert, conversion or pack may move or free the text.
const char* MekStringBuffPeekStr(const MekStringBuff* buff) {
    return buff != nullptr ? buff->text : nullptr;
}

char* MekStringBuffCopyStr(const MekStringBuff* buff) {
    if (buff == nullptr)
        return nullptr;
    // Unlike the peek, a buffer without text yields an empty string here.
    return FermStringDup(buff->text != nullptr ? buff->text : "");
}

// Keeps the allocated block, so refilling to a similar length needs no new allocation.
int MekStringBuffRestart(MekStringBuff* buff) {
    if (buff == nullptr)
        return 0;
    buff->length = 0;
    if (buff->text != nullptr)
        buff->text[0] = '\0';
    return 1;
}

void MekStringBuffDiscard(MekStringBuff* buff) {
    if (buff == nullptr)
        return;
    FermMemoryFree(buff->text);
    *buff = MekStringBuff{0, 0, nullptr};
}

// Returns 1 only when the storage changed, so 0 also covers a text that already fits exactly. An
// empty text is freed altogether. A later append doubles from the packed size, for example from 11
// to 22.
int MekStringBuffPack(MekStringBuff* buff) {
    if (buff == nullptr || buff->text == nullptr)
        return 0;
    if (buff->length == 0) {
        MekStringBuffDiscard(buff);
        return 1;
    }
    if (buff->capacity == buff->length + 1)
        return 0;
    char* text =
        static_cast<char*>(FermMemoryRealloc(buff->text, static_cast<size_t>(buff->length) + 1));
    if (text == nullptr)
        return 0;
    buff->text = text;
    buff->capacity = buff->length + 1;
    return 1;
}

int MekListEnsureCapacity(void** items, int32_t* capacity, int32_t wanted, int32_t itemSize) {
    if (items == nullptr || capacity == nullptr || wanted < 0 || itemSize <= 0)
        return 0;
    if (*items != nullptr && *capacity >= wanted)
        return 1;
    // The first allocation is exactly the wanted count, at least 1. Later growth takes the first
    // of 16, 32, 64 and so on that is strictly greater than wanted: 20 gives 32, and 32 gives 64.
    int64_t count = wanted;
    if (*items != nullptr) {
        count = 16;
        while (count <= wanted)
            count *= 2;
    }
    if (count == 0)
        count = 1;
    // The limit applies to the count and to the size in bytes; both are 64-bit, so the product
    // cannot wrap.
    if (count > INT32_LIMIT || count * itemSize > INT32_LIMIT)
        return 0;
    void* grown = FermMemoryRealloc(*items, static_cast<size_t>(count * itemSize));
    if (grown == nullptr)
        return 0;
    *items = grown;
    *capacity = static_cast<int32_t>(count);
    return 1;
}

// Frees the array alone; whatever its elements own must be released by the caller beforehand.
void MekListDiscard(void** items, int32_t* capacity, int32_t* count) {
    if (items != nullptr) {
        FermMemoryFree(*items);
        *items = nullptr;
    }
    if (capacity != nullptr)
        *capacity = 0;
    if (count != nullptr)
        *count = 0;
}
