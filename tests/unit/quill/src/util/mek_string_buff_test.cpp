// The growable text buffer: appenders, growth, hand-over and conversions.
#include "quill/src/util/mek_string_buff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orl/orl_codeset.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Owns one buffer for a test and frees it at the end of the scope. The text is read by its length,
// so bytes after a zero byte would show up in a comparison.
struct Buff {
    MekStringBuff b{0, 0, nullptr};
    ~Buff() { MekStringBuffDiscard(&b); }
    std::string text() const { return b.text != nullptr ? std::string(b.text, b.length) : ""; }
};

TEST(MekStringBuffAppend, NumbersAndCharacters) {
    // Lambdas without captures turn into plain function pointers, so each row carries its own
    // call. In EBCDIC the minus sign is 0x60 and the digits start at 0xF0, which makes -12 the
    // bytes 60 F1 F2. The UTF-32 rows sit at the edges of the sequence lengths and go on past
    // 0x10FFFF to the old five- and six-byte forms. The bounded append stops at a zero byte before
    // its limit, and -1 means no limit.
    struct Case {
        int (*append)(MekStringBuff*);
        const char* expected;
    } cases[] = {
        {[](MekStringBuff* b) { return MekStringBuffAppendInt32(b, INT32_MIN); }, "-2147483648"},
        {[](MekStringBuff* b) { return MekStringBuffAppendInt64(b, INT64_MIN); },
         "-9223372036854775808"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUInt64(b, UINT64_MAX); },
         "18446744073709551615"},
        {[](MekStringBuff* b) { return MekStringBuffAppendEBCDICInt64(b, -12); }, "\x60\xF1\xF2"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x41); }, "A"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x7FF); }, "\xDF\xBF"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x800); }, "\xE0\xA0\x80"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x10FFFF); },
         "\xF4\x8F\xBF\xBF"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x3FFFFFF); },
         "\xFB\xBF\xBF\xBF\xBF"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUTF32Char(b, 0x7FFFFFFF); },
         "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {[](MekStringBuff* b) { return MekStringBuffAppendUCS2Char(b, 0xFFFF); }, "\xEF\xBF\xBF"},
        {[](MekStringBuff* b) { return MekStringBuffAppendStrN(b, "abc\0def", 5); }, "abc"},
        {[](MekStringBuff* b) { return MekStringBuffAppendStrN(b, "abcdef", 2); }, "ab"},
        {[](MekStringBuff* b) { return MekStringBuffAppendStrN(b, "abcdef", -1); }, "abcdef"},
    };
    for (const Case& c : cases) {
        Buff b;
        EXPECT_EQ(c.append(&b.b), 1) << c.expected;
        EXPECT_EQ(b.text(), c.expected);
    }
}

TEST(MekStringBuffAppend, WideTextKeepsWholeCharactersWithinTheBound) {
    orl_cs* utf8 = orl_cs_new("utf-8");
    const orl_wchar text[] = {0x61, 0xE9, 0x20AC, 0};
    // The bound counts converted bytes, and the three characters take 1, 2 and 3. With 5, the
    // first two use 3 and the last would need 6, so it is left out whole; with 2 only "a" fits.
    // Stopping at the bound is still a success.
    struct Case {
        int32_t n;
        int result;
        const char* expected;
    } cases[] = {{-1, 1, "a\xC3\xA9\xE2\x82\xAC"}, {5, 1, "a\xC3\xA9"}, {2, 1, "a"}, {0, 1, ""}};
    for (const Case& c : cases) {
        Buff b;
        EXPECT_EQ(MekStringBuffAppendWStrN(&b.b, utf8, text, c.n), c.result);
        EXPECT_EQ(b.text(), c.expected) << c.n;
    }
    const orl_wchar bad[] = {0x62, 0xD800, 0x63, 0};
    Buff b;
    // A character that cannot be converted makes the call fail, but what was converted before it
    // stays in the buffer.
    EXPECT_EQ(MekStringBuffAppendWStrN(&b.b, utf8, bad, -1), 0);
    EXPECT_EQ(b.text(), "b");
}

TEST(MekStringBuffGrowth, DoublesFromTheFirstBlock) {
    Buff b;
    EXPECT_EQ(MekStringBuffAppendChar(&b.b, 'x'), 1);
    EXPECT_EQ(b.b.capacity, 1024);
    Buff big;
    std::string text(2000, 'y');
    EXPECT_EQ(MekStringBuffAppendStr(&big.b, text.c_str()), 1);
    // 2000 bytes and the terminator need 2001, and doubling from 1024 reaches that at 2048.
    EXPECT_EQ(big.b.capacity, 2048);
    EXPECT_EQ(big.b.length, 2000);
    EXPECT_EQ(MekStringBuffAppendStr(&big.b, std::string(48, 'z').c_str()), 1);
    EXPECT_EQ(big.b.capacity, 4096); // 2048 bytes and the terminator
    EXPECT_EQ(MekStringBuffPack(&big.b), 1);
    // Packing cuts the block to the 2048 bytes and their terminator. A second call finds nothing
    // to cut and returns 0, which is no error here.
    EXPECT_EQ(big.b.capacity, 2049);
    EXPECT_EQ(MekStringBuffPack(&big.b), 0);
}

TEST(MekStringBuffGrowth, ASizePastThirtyTwoBitsFails) {
    Buff b;
    MekStringBuffAppendStr(&b.b, "keep");
    // Three more bytes and the terminator would need INT32_MAX + 2, so the append has to fail
    // before it copies anything. The true length must be put back before the text is read.
    b.b.length = INT32_MAX - 2; // as if that much were in use: no byte is touched
    EXPECT_EQ(MekStringBuffAppendStr(&b.b, "abc"), 0);
    b.b.length = 4;
    EXPECT_EQ(b.text(), "keep");
}

TEST(MekStringBuffEdit, InsertTakeRestartDiscard) {
    Buff b;
    EXPECT_EQ(MekStringBuffTakeStr(&b.b), nullptr);
    // An insert position may be at most the current length: 1 is too far in an empty buffer, 3 is
    // the end of "abc" and appends, and 5 lies past "abc!".
    EXPECT_EQ(MekStringBuffInsertStr(&b.b, "x", 1), 0);
    MekStringBuffAppendStr(&b.b, "ac");
    EXPECT_EQ(MekStringBuffInsertStr(&b.b, "b", 1), 1);
    EXPECT_EQ(MekStringBuffInsertStr(&b.b, "!", 3), 1);
    EXPECT_EQ(MekStringBuffInsertStr(&b.b, "?", 5), 0);
    EXPECT_EQ(b.text(), "abc!");
    // The copy is a block of its own that the caller frees, and the buffer keeps its content.
    char* copy = MekStringBuffCopyStr(&b.b);
    EXPECT_STREQ(copy, "abc!");
    FermMemoryFree(copy);
    // Hands the text over to the caller, who must free it, and leaves the buffer without a block.
    // The next append allocates afresh.
    char* taken = MekStringBuffTakeStr(&b.b);
    EXPECT_STREQ(taken, "abc!");
    FermMemoryFree(taken);
    EXPECT_EQ(b.b.text, nullptr);
    EXPECT_EQ(b.b.capacity, 0);
    MekStringBuffAppendStr(&b.b, "again");
    // Empties the text but keeps the block, so the capacity stays 1024.
    EXPECT_EQ(MekStringBuffRestart(&b.b), 1);
    EXPECT_STREQ(MekStringBuffPeekStr(&b.b), "");
    EXPECT_EQ(b.b.capacity, 1024);
    EXPECT_EQ(MekStringBuffPack(&b.b), 1); // an empty buffer is discarded
    EXPECT_EQ(b.b.text, nullptr);
    EXPECT_EQ(MekStringBuffAppendStr(nullptr, "x"), 0);
    EXPECT_EQ(MekStringBuffAppendStr(&b.b, nullptr), 0);
}

TEST(MekStringBuffEdit, ConversionFillingTheNewBufferLeavesTheContent) {
    orl_cs* utf8 = orl_cs_new("utf-8");
    Buff b;
    MekStringBuffAppendStr(&b.b, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(MekStringBuffChangeToUTF8(utf8, &b.b), 1);
    EXPECT_EQ(b.text(), "\xC3\xA9t\xC3\xA9");
    // Three bytes for each of the 5 old ones: the content is the same, but it now lies in a new
    // block.
    EXPECT_EQ(b.b.capacity, 15);
    EXPECT_EQ(MekStringBuffChangeFromUTF8(utf8, &b.b), 1);
    EXPECT_EQ(b.text(), "\xC3\xA9t\xC3\xA9");
    Buff one;
    MekStringBuffAppendStr(&one.b, "\xC3\xA9");
    // Two bytes become two bytes: the new buffer of four holds them and the terminator.
    EXPECT_EQ(MekStringBuffChangeFromUTF8(utf8, &one.b), 1);
    Buff tight;
    MekStringBuffAppendStr(&tight.b, "a");
    // One byte in a new buffer of two: fits with its terminator.
    EXPECT_EQ(MekStringBuffChangeFromUTF8(utf8, &tight.b), 1);
    Buff invalid;
    // The text ends in the first byte of a two-byte character, so the conversion fails. The old
    // content must then still be in place.
    MekStringBuffAppendStr(&invalid.b, "ab\xC3");
    EXPECT_EQ(MekStringBuffChangeFromUTF8(utf8, &invalid.b), 0);
    EXPECT_EQ(invalid.text(), "ab\xC3");
}

TEST(MekList, FirstAllocationExactThenPowersOfTwo) {
    void* items = nullptr;
    // The count has no part in growing; it starts at 3 only to show that the discard clears it.
    int32_t capacity = 0, count = 3;
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, 5, 8), 1);
    EXPECT_EQ(capacity, 5);
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, 5, 8), 1);
    EXPECT_EQ(capacity, 5);
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, 6, 8), 1);
    // Past the first block the capacity goes to a power of two: 6 gives 16, not 8, and 17 gives
    // 32.
    EXPECT_EQ(capacity, 16);
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, 16, 8), 1);
    EXPECT_EQ(capacity, 16);
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, 17, 8), 1);
    EXPECT_EQ(capacity, 32);
    // The next power of two, 2^31, does not fit in 32 signed bits. The call fails and the old
    // capacity stands.
    EXPECT_EQ(MekListEnsureCapacity(&items, &capacity, INT32_MAX, 8), 0);
    EXPECT_EQ(capacity, 32);
    EXPECT_EQ(MekListEnsureCapacity(nullptr, &capacity, 1, 8), 0);
    MekListDiscard(&items, &capacity, &count);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(count, 0);
}

} // namespace
