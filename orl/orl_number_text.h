// Number text shared by the two printf engines (the orl_printf family and the logging
// library's engine): the digits of an integer in base 8, 10 or 16, the sign, base prefix and
// precision zeros of an integer directive, the locale's digit grouping, the padding of a field
// to its width, the half-up rounding of a decimal digit string and the exponent of the "e"
// forms. Each engine keeps its own parsing, argument fetching and output; this module only
// computes text and counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Most digits of a 64-bit integer (base 8).
constexpr size_t ORL_INTEGER_DIGITS_MAX = 22;
// Longest exponent text: letter, sign and the digits of any int exponent.
constexpr size_t ORL_EXPONENT_TEXT_MAX = 12;

// Writes the digits of value in base 8, 10 or 16 (letters upper case when upper), most
// significant first, into digits (room for ORL_INTEGER_DIGITS_MAX). Returns their number
// (1 for zero).
size_t orlIntegerDigits(uint64_t value, unsigned base, bool upper, char* digits);

// The digits with the LC_NUMERIC locale's thousands separator between their groups, as
// orlGroupDigitsBy with the locale's separator and group sizes.
std::string orlGroupDigits(const char* digits, size_t count);
// The digits with separator between their groups: the sizes of the groups from the right,
// one byte each, the last repeated when the sizes end with 0 (its terminator), no further
// groups after CHAR_MAX or 255. The digits unchanged for a null or empty separator and for
// null or empty sizes.
std::string orlGroupDigitsBy(const char* digits, size_t count, const char* separator,
                             const char* sizes);

// How an integer directive renders its value.
struct OrlIntegerForm {
    unsigned base;     // 8, 10 or 16
    bool upper;        // letters A-F, and "0X" for the base prefix
    bool negative;     // a "-" sign in front
    char positiveSign; // '+', ' ' or 0: the sign of a value that is not negative
    bool group;        // digits grouped by the locale
    bool alternate;    // "0x" in front of a nonzero base-16 value, a leading 0 in base 8
    int64_t precision; // the fewest digits, below 0 for none
};

// The parts of an integer's text, in output order: prefix (sign or base prefix), zeros,
// digits (grouped when asked).
struct OrlIntegerText {
    char prefix[2];
    size_t prefixLength;
    int64_t zeros;
    char plain[ORL_INTEGER_DIGITS_MAX]; // the digits when not grouped
    size_t plainLength;
    std::string grouped; // the digits when grouped
    const char* digits() const { return grouped.empty() ? plain : grouped.data(); }
    size_t digitCount() const { return grouped.empty() ? plainLength : grouped.size(); }
    // The whole length (what the padding of the field is counted against).
    int64_t length() const { return static_cast<int64_t>(prefixLength + digitCount()) + zeros; }
};

// Fills text with the parts of magnitude rendered by form. Returns false when there is no
// text at all (precision 0 and the value 0: not even the padding of the field is written).
bool orlIntegerText(uint64_t magnitude, const OrlIntegerForm& form, OrlIntegerText& text);

// Padding of a field whose content is `length` bytes to `width`: blanks on the left, or
// on the right when leftJustify, or zeros between the sign or prefix and the digits when
// zeroFill (and not leftJustify).
struct OrlFieldPadding {
    int64_t left;
    int64_t zeros;
    int64_t right;
};
OrlFieldPadding orlFieldPadding(int64_t length, int64_t width, bool leftJustify, bool zeroFill);

// Cuts the decimal digits digits[0..count) to `keep`, rounding half up on the digit string
// (the first digit dropped decides). A carry out of the first digit leaves "1" followed by
// zeros and sets carry: the value gained a digit in front. Returns the number of digits
// left: count when keep >= count, 0 when keep < 0, 1 for keep 0 rounded up, else keep.
int orlRoundHalfUp(char* digits, int count, int keep, bool* carry);

// Writes the exponent of the "e" forms: the letter, the sign and at least two digits
// ("e+05", "E-300"), into text (room for ORL_EXPONENT_TEXT_MAX, no NUL). Returns its length.
size_t orlExponentText(char letter, int exponent, char* text);
