// The printf engine's significant digits of floating values: the exact digits of the binary
// value, rounded to nearest with ties to even, whichever 128-bit arithmetic the build uses.
#include "orl/orl_printf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// value = mantissa x 2^exponent, printed with "%.18Le" (all 19 digits the engine keeps).
struct DigitsCase {
    const char* rule;
    uint64_t mantissa;
    int exponent;
    const char* expected;
};

// In the tie rows the integer has 20 digits and the dropped one is a 5. 12345678901234567895 keeps
// 19 digits ending in 9, which is odd and rounds up to ...6790; 12345678901234567885 keeps an even
// 8 and stays at ...6788.
const DigitsCase kDigitsCases[] = {
    {"one", 0x8000000000000000u, -63, "1.000000000000000000e+00"},
    {"nearest value to 0.1", 0xCCCCCCCCCCCCCCCDu, -67, "1.000000000000000000e-01"},
    {"nineteen nines below one", 0xFFFFFFFFFFFFFFFFu, -64, "9.999999999999999999e-01"},
    {"largest exact value, 39 integer digits", 0xFFFFFFFFFFFFFFFFu, 63,
     "1.701411834604692317e+38"},
    {"lowest mantissa bit of a 38-digit integer", 0x8000000000000001u, 63,
     "8.507059173023461588e+37"},
    {"smallest exact value", 0x8000000000000000u, -124, "4.336808689942017736e-19"},
    {"longest fraction, 124 bits", 0xFFFFFFFFFFFFFFFFu, -124, "8.673617379884035472e-19"},
    {"tie after an odd digit rounds up", 12345678901234567895u, 0, "1.234567890123456790e+19"},
    {"tie after an even digit stays", 12345678901234567885u, 0, "1.234567890123456788e+19"},
    {"five and more after an even digit rounds up", 0xEB4A439921109D0Du, -72,
     "3.590241912324163197e-03"},
    {"carry through nineteen integer digits", 0x96769950B50D88F4u, 63,
     "1.000000000000000000e+38"},
    {"carry through nineteen fraction digits", 0x83126E978D4FDF3Bu, -73,
     "1.000000000000000000e-03"},
    {"carry through a long fraction", 0x9392EE8E921D5D07u, -123, "1.000000000000000000e-18"},
};

std::string print(long double v) {
    // Enough for a sign, 19 digits, the point and the exponent, so nothing is cut.
    char buffer[64];
    int n = orl_snprintf(nullptr, nullptr, buffer, sizeof(buffer), "%.18Le", v);
    return n < 0 ? std::string("(failed)") : std::string(buffer, static_cast<size_t>(n));
}

TEST(OrlPrintfDigits, ExactDigitsOfTheBinaryValue) {
    for (const auto& c : kDigitsCases) {
        // Scaling by a power of two changes just the exponent, so the mantissa reaches the engine
        // without rounding.
        const long double v = std::ldexp(static_cast<long double>(c.mantissa), c.exponent);
        EXPECT_EQ(print(v), c.expected) << c.rule;
        // Ties go to the even digit, not towards one infinity, so the negative value must show the
        // same digits.
        EXPECT_EQ(print(-v), std::string("-") + c.expected) << c.rule;
    }
}

} // namespace
