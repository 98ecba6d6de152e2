// The 64-bit limb form of the unsigned 128-bit integers against the compiler's type (where
// there is none, the 32-bit build, the printf digit tests run the limb form).
#include "orl/orl_uint128.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

#ifdef __SIZEOF_INT128__

typedef unsigned __int128 u128;

// The shift leaves the upper half and the plain cast keeps the lower 64 bits, so builtIn(limbs(v))
// gives v back.
OrlUint128 limbs(u128 v) {
    return {static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
}

u128 builtIn(OrlUint128 v) {
    return (static_cast<u128>(v.hi) << 64) | v.lo;
}

u128 make(uint64_t hi, uint64_t lo) {
    return (static_cast<u128>(hi) << 64) | lo;
}

// Two zero-padded groups of 16 digits, 32 characters and the NUL, because printf has no conversion
// for the 128-bit type.
std::string hex(u128 v) {
    char text[40];
    snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, static_cast<uint64_t>(v >> 64),
             static_cast<uint64_t>(v));
    return text;
}

// Values at the limb and half-limb edges, the digit routine's multipliers and divisors, and
// mixed bit patterns.
const u128 kValues[] = {
    0,
    1,
    9,
    10,
    0xFFFFFFFFu,
    0x100000000u,
    0xFFFFFFFFFFFFFFFFu,
    make(1, 0),
    make(0, 10000000000000000000u),
    make(0x4B3B4CA85A86C47Au, 0x098A224000000000u), // 10^38
    make(0x8000000000000000u, 0),
    make(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu),
    make(0x0123456789ABCDEFu, 0xFEDCBA9876543210u),
    make(0x00000000FFFFFFFFu, 0xFFFFFFFF00000000u),
    make(0x0FFFFFFFFFFFFFFFu, 0x9999999999999999u),
};

// Runs all 225 ordered pairs of the 15 values. The built-in type wraps modulo 2^128, so overflow
// and borrow are compared as well: 0 - 1 must give all bits set in both limbs.
TEST(OrlUint128, ArithmeticIsTheBuiltInTypes) {
    for (u128 a : kValues) {
        for (u128 b : kValues) {
            SCOPED_TRACE(hex(a) + " " + hex(b));
            const OrlUint128 x = limbs(a), y = limbs(b);
            EXPECT_TRUE(builtIn(x + y) == a + b);
            EXPECT_TRUE(builtIn(x - y) == a - b);
            EXPECT_TRUE(builtIn(x * y) == a * b);
            EXPECT_TRUE(builtIn(x & y) == (a & b));
            EXPECT_TRUE(builtIn(x | y) == (a | b));
            EXPECT_EQ(x == y, a == b);
            EXPECT_EQ(x < y, a < b);
            // Division by zero is undefined for the built-in type, so there is no result to
            // compare with.
            if (b != 0) {
                EXPECT_TRUE(builtIn(x / y) == a / b);
                EXPECT_TRUE(builtIn(x % y) == a % b);
            }
        }
    }
}

TEST(OrlUint128, ShiftsAndNarrowingAreTheBuiltInTypes) {
    for (u128 a : kValues) {
        SCOPED_TRACE(hex(a));
        const OrlUint128 x = limbs(a);
        // The counts lie around the half-limb and limb edges, where bits start to cross or one
        // limb becomes empty. They stop at 127, because shifting the built-in type by 128 or more
        // is undefined.
        for (int n : {0, 1, 4, 31, 32, 33, 63, 64, 65, 100, 124, 127}) {
            EXPECT_TRUE(builtIn(x << n) == a << n) << n;
            EXPECT_TRUE(builtIn(x >> n) == a >> n) << n;
        }
        // Narrowing keeps the low bits: 0xFFFFFFFF becomes -1 as an int.
        EXPECT_EQ(static_cast<int>(x), static_cast<int>(a));
        EXPECT_EQ(static_cast<uint64_t>(x), static_cast<uint64_t>(a));
    }
}

#endif

} // namespace
