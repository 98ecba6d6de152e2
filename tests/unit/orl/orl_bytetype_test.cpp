#include "orl/orl_bytetype.h"

#include <gtest/gtest.h>

#include "orl_test_support.h"

namespace {

struct ByteCase {
    const char* codeset;
    const char* text;
    int offset;
    int expected;
};

TEST(OrlByteType, WalkFromTheStart) {
    const ByteCase cases[] = {
        {"utf-8", "a\xC3\xA9z", 0, ORL_BYTE_SINGLE},
        {"utf-8", "a\xC3\xA9z", 1, ORL_BYTE_LEAD},
        {"utf-8", "a\xC3\xA9z", 2, ORL_BYTE_TRAIL},
        {"utf-8", "a\xC3\xA9z", 3, ORL_BYTE_SINGLE},
        {"utf-8", "a\xC3\xA9z", 4, ORL_BYTE_SINGLE},  // the terminator
        {"utf-8", "a\xC3\xA9z", 9, ORL_BYTE_INVALID}, // past the terminator
        {"utf-8", "\xE2\x82\xAC", 2, ORL_BYTE_TRAIL},
        {"utf-8", "\x80x", 0, ORL_BYTE_INVALID},
        {"utf-8", "\x80x", 1, ORL_BYTE_SINGLE},     // stepped over the invalid byte
        {"utf-8", "\xE2\x82", 0, ORL_BYTE_INVALID}, // cut by the terminator
        // Shift-JIS: 0x82 0xA0 is one two-byte character, 0xB1 a one-byte katakana.
        {"SJIS", "\x82\xA0\xB1", 1, ORL_BYTE_TRAIL},
        {"SJIS", "\x82\xA0\xB1", 2, ORL_BYTE_SINGLE},
    };
    for (const auto& c : cases) {
        orl_cs* cs = orltest::openGenerated(c.codeset);
        ASSERT_NE(cs, nullptr) << c.codeset;
        EXPECT_EQ(orl_mbsbtype(cs, c.text, c.offset), c.expected) << c.codeset << " " << c.offset;
        EXPECT_EQ(orl_ismbs1st(cs, c.text, c.offset) != 0, c.expected == ORL_BYTE_LEAD) << c.offset;
        orl_cs_free(cs);
    }
}

} // namespace
