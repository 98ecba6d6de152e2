// Number text shared by the printf engines: digits, sign and prefix, grouping, field padding,
// half-up rounding and exponents.
#include "orl/orl_number_text.h"

#include <algorithm>
#include <climits>
#include <clocale>

// Computes the pieces of number text that a printf engine puts together, and keeps nothing between
// calls. orlIntegerText leads the integer side: it takes digits from orlIntegerDigits and, when
// asked, groups them through orlGroupDigits, which hands the locale's settings to
// orlGroupDigitsBy. Zeros and field padding are returned as counts for the caller to write. Digits
// and groups are built from the right and then reversed, because division and group sizes both
// start at the lowest digit.
size_t orlIntegerDigits(uint64_t value, unsigned base, bool upper, char* digits) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[ORL_INTEGER_DIGITS_MAX];
    size_t n = 0;
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

std::string orlGroupDigits(const char* digits, size_t count) {
    const struct lconv* lc = localeconv();
    return orlGroupDigitsBy(digits, count, lc != nullptr ? lc->thousands_sep : nullptr,
                            lc != nullptr ? lc->grouping : nullptr);
}

std::string orlGroupDigitsBy(const char* digits, size_t count, const char* separator,
                             const char* sizes) {
    // CHAR_MAX is 127 where char is signed and 255 where it is not, so both values are tested.
    auto ends = [](char size) {
        const unsigned char u = static_cast<unsigned char>(size);
        return u == 0 || u == 255 || size == CHAR_MAX;
    };
    if (separator == nullptr || separator[0] == '\0' || sizes == nullptr || ends(sizes[0]))
        return std::string(digits, count);
    // Built from the right, reversed, then turned around (the separator too, so reversed
    // when it goes in).
    std::string reversedSeparator(separator);
    std::reverse(reversedSeparator.begin(), reversedSeparator.end());
    std::string out;
    out.reserve(count + count * reversedSeparator.size());
    size_t size = static_cast<unsigned char>(*sizes);
    size_t inGroup = 0;
    bool grouping = true;
    for (size_t i = count; i > 0; --i) {
        // The separator waits until another digit follows, so none ends up in front: 123456 with
        // size 3 gives "123,456".
        if (grouping && inGroup == size) {
            out += reversedSeparator;
            inGroup = 0;
            // The last size repeats because sizes does not advance onto the terminator. Sizes 3, 2
            // turn 12345678 into "1,23,45,678".
            if (sizes[1] != 0) {
                ++sizes;
                if (ends(*sizes))
                    grouping = false;
                else
                    size = static_cast<unsigned char>(*sizes);
            }
        }
        out.push_back(digits[i - 1]);
        ++inGroup;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

bool orlIntegerText(uint64_t magnitude, const OrlIntegerForm& form, OrlIntegerText& text) {
    text.prefixLength = 0;
    text.zeros = 0;
    text.plainLength = 0;
    text.grouped.clear();
    if (form.precision == 0 && magnitude == 0)
        return false;
    text.plainLength = orlIntegerDigits(magnitude, form.base, form.upper, text.plain);
    if (form.group)
        text.grouped = orlGroupDigits(text.plain, text.plainLength);
    if (form.negative)
        text.prefix[text.prefixLength++] = '-';
    else if (form.positiveSign != 0)
        text.prefix[text.prefixLength++] = form.positiveSign;
    // The base prefix replaces a sign set just above, as prefix holds only two characters.
    if (form.alternate && form.base == 16 && magnitude != 0) {
        text.prefixLength = 0;
        text.prefix[text.prefixLength++] = '0';
        text.prefix[text.prefixLength++] = form.upper ? 'X' : 'x';
    }
    const int64_t length = static_cast<int64_t>(text.digitCount());
    if (form.precision > length)
        text.zeros = form.precision - length;
    // The alternate octal form starts with a 0, added only when the digits do not.
    if (form.alternate && form.base == 8 && text.zeros == 0 && text.digits()[0] != '0')
        text.zeros = 1;
    return true;
}

OrlFieldPadding orlFieldPadding(int64_t length, int64_t width, bool leftJustify, bool zeroFill) {
    OrlFieldPadding pad{0, 0, 0};
    // Content wider than the field is never cut; it just gets no padding.
    if (width <= length)
        return pad;
    const int64_t fill = width - length;
    if (leftJustify)
        pad.right = fill;
    else if (zeroFill)
        pad.zeros = fill;
    else
        pad.left = fill;
    return pad;
}

int orlRoundHalfUp(char* digits, int count, int keep, bool* carry) {
    *carry = false;
    if (keep >= count)
        return count;
    if (keep < 0)
        return 0;
    // With keep 0 this looks at the first digit, so "7" rounds up to "1" while "4" leaves nothing.
    if (digits[keep] < '5')
        return keep;
    int i = keep - 1;
    // Nines turn to 0 as the carry moves left: "1996" kept to 3 drops the 6, and 199 becomes
    // "200".
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i >= 0) {
        ++digits[i];
        return keep;
    }
    // Every kept digit was 9 (or none was kept): the value is 1 followed by zeros.
    digits[0] = '1';
    *carry = true;
    // "996" kept to 2 leaves "10" with carry set, meaning 1000; the caller must raise its exponent
    // by one.
    return keep > 0 ? keep : 1;
}

size_t orlExponentText(char letter, int exponent, char* text) {
    size_t n = 0;
    text[n++] = letter;
    text[n++] = exponent < 0 ? '-' : '+';
    // Negating as unsigned keeps the most negative int from overflowing; its 10 digits just fill
    // reversed.
    unsigned magnitude =
        exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
    char reversed[10];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Pads to two digits while still reversed, so exponent 5 comes out as "05".
    if (count < 2)
        reversed[count++] = '0';
    while (count > 0)
        text[n++] = reversed[--count];
    return n;
}
