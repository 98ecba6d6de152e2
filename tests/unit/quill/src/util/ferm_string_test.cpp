/*
 * Exercises the C string and memory wrappers on inputs that the plain C functions leave undefined
 * or up to the platform, above all null pointers and zero sizes. The comparisons run from one
 * table through a common function pointer type, while the other tests call the wrappers directly
 * and compare with fixed results.
 */
#include "quill/src/util/ferm_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct CmpCase {
    const char* a;
    const char* b;
    int (*cmp)(const char*, const char*);
    int expected; // sign of the result
};

// The table fixes only the sign of a comparison, so any positive or negative size passes.
int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
// Binds the length to 1 to fit the table's two-argument pointer: "Abc" and "aXY" then match on
// their first letter.
int nicmp1(const char* a, const char* b) { return FermStringNICmp(a, b, 1); }

TEST(FermStringTest, ComparisonsTreatMissingTextsAsGreaterFirst) {
    const CmpCase cases[] = {
        {nullptr, nullptr, FermStringCmp, 1},   {nullptr, "a", FermStringCmp, 1},
        {"a", nullptr, FermStringCmp, -1},      {"a", "b", FermStringCmp, -1},
        {"a", nullptr, nicmp1, -1},             {"Abc", "aXY", nicmp1, 0},
        {"ABC", "abc", FermStringICmp, 0},      {nullptr, nullptr, FermStringICmp, 1},
    };
    for (const CmpCase& c : cases)
        EXPECT_EQ(sign(c.cmp(c.a, c.b)), c.expected)
            << (c.a ? c.a : "none") << " / " << (c.b ? c.b : "none");
}

TEST(FermStringTest, NullArgumentsGiveTheirEmptyResults) {
    EXPECT_EQ(FermMemoryMalloc(0), nullptr);
    EXPECT_EQ(FermMemoryCalloc(0, 4), nullptr);
    EXPECT_EQ(FermMemoryCalloc(4, 0), nullptr);
    EXPECT_EQ(FermStringLen(nullptr), 0u);
    EXPECT_EQ(FermStringDup(nullptr), nullptr);
    EXPECT_EQ(FermStringStrcspn(nullptr, "a"), -1);
    EXPECT_EQ(FermStringStrcspn("abc", nullptr), 3);
    EXPECT_EQ(FermStringStrspn(nullptr, "a"), -1);
    EXPECT_EQ(FermStringStrspn("abc", nullptr), 0);
    EXPECT_EQ(FermStringChr(nullptr, 'a'), nullptr);
    EXPECT_EQ(FermStringCat(nullptr, "a"), nullptr);
    // Starts non-empty, so that "" after the copy shows a null source clearing the target.
    char buf[8] = "xyz";
    EXPECT_STREQ(FermStringCpy(buf, nullptr), "");
    EXPECT_STREQ(FermStringCat(buf, nullptr), "");
}

TEST(FermStringTest, ReallocToZeroKeepsTheBlock) {
    char* p = static_cast<char*>(FermMemoryMalloc(4));
    ASSERT_NE(p, nullptr);
    strcpy(p, "abc");
    // Null here does not mean the block is gone: the caller still owns p and has to free it.
    EXPECT_EQ(FermMemoryRealloc(p, 0), nullptr);
    EXPECT_STREQ(p, "abc");
    FermMemoryFree(p);
}

TEST(FermStringTest, SprintfNeverWritesPastItsBuffer) {
    char buf[6];
    // With size 4, "abc" and its terminator fill bytes 0 to 3, so byte 4 must still hold the
    // filler. The result is the 3 characters written, not the 6 wanted.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(FermStringSprintf(buf, 4, "%s", "abcdef"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(FermStringSprintf(buf, 0, "%d", 1), -1);
}

} // namespace
