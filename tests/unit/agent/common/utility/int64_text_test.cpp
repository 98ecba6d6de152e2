/*
 * Checks the conversion between 64-bit integers and decimal text, and the clearing of an integer's
 * top bit. Parsing has no way to report an error: bad text gives 0, and a number that is too large
 * wraps around. The extremes of both signed and unsigned values are turned into text, and the
 * signed ones are parsed back.
 */
#include "agent/common/utility/int64_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Int64Text, DecimalParseAcceptsOnlySignedDigitsBetweenBlanks) {
    struct {
        const char* text;
        int64_t value;
    } const cases[] = {
        {" 42 ", 42},
        {"-7", -7},
        {"+13", 13},
        {"\t\n 5\r\n", 5},
        {"+", 0},
        {"-", 0},
        {"- 5", 0},
        {"12a", 0},
        {"1 2", 0},
        {"", 0},
        {"   ", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", INT64_MIN}, // wraps
        {"18446744073709551617", 1},        // wraps past 2^64
        {"-0", 0},
    };
    // The wrapped rows follow arithmetic modulo 2^64: 18446744073709551617 is 2^64 + 1 and gives
    // 1, while 2^63 lands on INT64_MIN.
    for (const auto& c : cases)
        EXPECT_EQ(aToBrelInt64(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(aToBrelInt64(nullptr), 0);
}

TEST(Int64Text, DecimalTextOfSignedAndUnsignedExtremes) {
    struct {
        int64_t value;
        const char* text;
    } const signedCases[] = {
        {-1, "-1"},
        {0, "0"},
        {INT64_MIN, "-9223372036854775808"},
        {INT64_MAX, "9223372036854775807"},
    };
    // The longest texts, INT64_MIN with its sign and UINT64_MAX, have 20 characters, plus the
    // closing zero.
    char buf[BREL_INT64_TEXT_SIZE];
    for (const auto& c : signedCases) {
        EXPECT_STREQ(brelInt64toA(buf, c.value), c.text);
        EXPECT_EQ(aToBrelInt64(buf), c.value); // round trip
    }
    EXPECT_STREQ(brelUInt64toA(buf, UINT64_MAX), "18446744073709551615");
    EXPECT_STREQ(brelUInt64toA(buf, 0), "0");
}

TEST(Int64Text, NormalizeClearsOnlyTheTopBit) {
    struct {
        uint64_t in, out;
    } const cases[] = {
        {UINT64_MAX, 0x7FFFFFFFFFFFFFFFull},
        {0x8000000000000001ull, 1},
        {0x7000000000000000ull, 0x7000000000000000ull},
    };
    for (const auto& c : cases) {
        uint64_t v = c.in;
        // The value is changed in place: 0x8000000000000001 becomes 1, and a value without the top
        // bit stays as it is.
        normalizeUInt64(&v);
        EXPECT_EQ(v, c.out);
    }
}

} // namespace
