// Number text shared by the printf engines: the rules both engines render numbers by.
#include "orl/orl_number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(OrlNumberText, RoundingHalfUpOnTheDigitString) {
    struct Case {
        const char* digits;
        // Number of digits to keep. The first dropped digit alone decides: "4999" with 0 kept
        // gives nothing, since 4 rounds down despite the nines behind it.
        int keep;
        const char* expected; // the digits left
        // Set when the value reaches the next power of ten, so the caller must raise its exponent
        // by one: "9950" kept to 2 is 99 plus 1, written as "10" with the carry standing for the
        // third digit.
        bool carry;
    };
    const Case cases[] = {
        {"1249", 2, "12", false},
        {"1250", 2, "13", false}, // a 5 rounds up, whatever follows
        {"1950", 2, "20", false},
        {"9950", 2, "10", true}, // "1" then zeros: one digit more in
                                 // front
        {"9950", 0, "1", true},
        {"4999", 0, "", false},
        {"123", 3, "123", false},
        {"123", 7, "123", false},
        {"123", -1, "", false},
    };
    for (const Case& c : cases) {
        std::string digits = c.digits;
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // it unwritten.
        bool carry = !c.carry;
        // Rounds in place and returns the digits left. That can exceed the number asked for:
        // "9950" with 0 kept returns 1.
        int n = orlRoundHalfUp(digits.data(), static_cast<int>(digits.size()), c.keep, &carry);
        EXPECT_EQ(digits.substr(0, static_cast<size_t>(n)), c.expected)
            << c.digits << " " << c.keep;
        EXPECT_EQ(carry, c.carry) << c.digits << " " << c.keep;
    }
}

TEST(OrlNumberText, IntegerPartsBySignPrefixAndPrecision) {
    struct Case {
        uint64_t magnitude;
        // In the rows the form gives the base first, then upper case, negative, the sign character
        // for other values, and at the end the alternate form and the precision, where -1 means
        // none.
        OrlIntegerForm form;
        const char* expected; // prefix, zeros and digits; null: no text at all
    };
    // Octal 8 is "10". The alternate form needs one leading zero, and a precision of 3 already
    // supplies it, so both rows give "010". Zero with precision 0 has no text, even in alternate
    // octal.
    const Case cases[] = {
        {42, {10, false, true, '+', false, false, -1}, "-42"}, // the minus sign wins
        {42, {10, false, false, ' ', false, false, 5}, " 00042"},
        {0, {10, false, false, 0, false, false, 0}, nullptr},
        {0, {8, false, false, 0, false, true, 0}, nullptr},
        {0, {16, true, false, 0, false, true, -1}, "0"}, // no prefix for zero
        {255, {16, true, false, 0, false, true, 4}, "0X00FF"},
        {8, {8, false, false, 0, false, true, -1}, "010"},
        {8, {8, false, false, 0, false, true, 3}, "010"}, // the precision gave the 0
        {UINT64_MAX, {8, false, false, 0, false, false, -1}, "1777777777777777777777"},
    };
    for (const Case& c : cases) {
        OrlIntegerText text;
        bool some = orlIntegerText(c.magnitude, c.form, text);
        ASSERT_EQ(some, c.expected != nullptr) << c.magnitude;
        if (!some)
            continue;
        // The parts are joined in output order: prefix, zeros, digits. Zeros are a count rather
        // than stored characters, so a large precision needs no buffer.
        std::string whole(text.prefix, text.prefixLength);
        whole += std::string(static_cast<size_t>(text.zeros), '0');
        whole.append(text.digits(), text.digitCount());
        EXPECT_EQ(whole, c.expected) << c.magnitude;
        EXPECT_EQ(text.length(), static_cast<int64_t>(whole.size())) << c.magnitude;
    }
}

TEST(OrlNumberText, FieldPaddingAndExponents) {
    struct PadCase {
        int64_t length, width;
        bool left, zero;
        // Blanks on the left, zeros, blanks on the right. At most one is nonzero, and a text
        // longer than its field gets none instead of a negative count: length 6 in width 5 gives
        // three zeros.
        OrlFieldPadding expected;
    };
    const PadCase pads[] = {
        {3, 5, false, false, {2, 0, 0}}, {3, 5, true, true, {0, 0, 2}}, // "-" beats "0"
        {3, 5, false, true, {0, 2, 0}},  {5, 5, false, false, {0, 0, 0}},
        {6, 5, true, false, {0, 0, 0}},
    };
    for (const PadCase& c : pads) {
        OrlFieldPadding got = orlFieldPadding(c.length, c.width, c.left, c.zero);
        EXPECT_EQ(got.left, c.expected.left) << c.length << " in " << c.width;
        EXPECT_EQ(got.zeros, c.expected.zeros) << c.length << " in " << c.width;
        EXPECT_EQ(got.right, c.expected.right) << c.length << " in " << c.width;
    }
    struct ExpCase {
        char letter;
        int exponent;
        const char* expected;
    };
    // Exponents have at least two digits. INT_MIN is the longest case, with letter, sign and ten
    // digits making 12 characters, and its magnitude does not fit an int.
    const ExpCase exps[] = {
        {'e', 0, "e+00"},
        {'E', -7, "E-07"},
        {'e', 300, "e+300"},
        {'a', INT_MIN, "a-2147483648"},
    };
    for (const ExpCase& c : exps) {
        char text[ORL_EXPONENT_TEXT_MAX];
        EXPECT_EQ(std::string(text, orlExponentText(c.letter, c.exponent, text)), c.expected);
    }
}

TEST(OrlNumberText, GroupingBySizesFromTheRight) {
    struct Case {
        const char* digits;
        const char* separator;
        // Group sizes as in the C library's lconv grouping, one per byte, starting from the right.
        // With "\3\2" the digits 123456789 split off 789, then 56, 34 and 12, since the last size
        // repeats.
        const char* sizes;
        const char* expected;
    };
    // Both "\177" and "\377" end the grouping and leave the remaining digits in one piece. An
    // empty separator or an empty size list returns the digits unchanged.
    const Case cases[] = {
        {"1234567", ",", "\3", "1,234,567"}, // the last size repeats
        {"123456", ",", "\3", "123,456"},    // no separator in front
        {"123456789", ",", "\3\2", "12,34,56,789"},
        {"123456789", ",", "\3\177", "123456,789"}, // CHAR_MAX: no more groups
        {"123456789", ",", "\2\377", "1234567,89"},
        {"1234", "\xE2\x80\xAF", "\3",
         "1\xE2\x80\xAF"
         "234"}, // a separator of three bytes
        {"1234", "", "\3", "1234"},
        {"1234", ",", "", "1234"},
        {"1", ",", "\1", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orlGroupDigitsBy(c.digits, strlen(c.digits), c.separator, c.sizes), c.expected)
            << c.digits << " by " << static_cast<int>(c.sizes[0]);
    }
}

TEST(OrlNumberText, GroupingByTheLocale) {
    // Relies on the "C" locale being in force, which a program starts with and which the end of
    // this test restores.
    EXPECT_EQ(orlGroupDigits("1234567", 7), "1234567"); // "C" does not group
    struct GroupCase {
        const char* locale;
        const char* digits;
        const char* expected;
    };
    const GroupCase cases[] = {
        {"en_US.UTF-8", "1234567", "1,234,567"},
        {"en_US.UTF-8", "123", "123"},
        {"en_US.UTF-8", "1234", "1,234"},
        {"de_DE.UTF-8", "123456", "123.456"},
    };
    for (const GroupCase& c : cases) {
        // A failed call leaves the locale as it was, so the row is reported and skipped rather
        // than compared under the wrong locale.
        if (setlocale(LC_NUMERIC, c.locale) == nullptr) {
            ADD_FAILURE() << c.locale << " is not generated (tools/setup.sh)";
            continue;
        }
        EXPECT_EQ(orlGroupDigits(c.digits, strlen(c.digits)), c.expected) << c.locale;
    }
    // The locale belongs to the whole process and would otherwise change the output of later
    // tests.
    setlocale(LC_NUMERIC, "C");
}

} // namespace
