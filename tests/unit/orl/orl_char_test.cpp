/*
 * Pins down the character classes and case mapping of orl_char. Classes small enough to list are
 * compared with their ranges over all 65,536 BMP units, and print is derived from graph and a list
 * of spaces. Classes too large to list are sampled with characters near their borders, and case
 * mapping is checked pair by pair in both directions.
 */
#include "orl/orl_char.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<orl_wchar, orl_wchar>>;

// Both ends of a range belong to it, so a single unit is written as a pair of equal values.
bool inRanges(const Ranges& ranges, unsigned c) {
    for (const auto& r : ranges) {
        if (c >= r.first && c <= r.second)
            return true;
    }
    return false;
}

// The classes with an explicit list hold exactly the listed units, over the whole BMP.
TEST(OrlCharClasses, ExplicitListsExactly) {
    // Some memberships are easy to get wrong: U+2028 is both space and cntrl, U+200B is space but
    // not cntrl, and U+0085 is cntrl but not space.
    const struct {
        const char* name;
        int (*test)(orl_wchar);
        Ranges members;
    } classes[] = {
        {"space",
         orl_iswspace,
         {{0x09, 0x0D},
          {0x20, 0x20},
          {0xA0, 0xA0},
          {0x1680, 0x1680},
          {0x2000, 0x200B},
          {0x2028, 0x2028},
          {0x202F, 0x202F},
          {0x3000, 0x3000}}},
        {"blank", orl_iswblank, {{0x09, 0x09}, {0x20, 0x20}}},
        {"cntrl",
         orl_iswcntrl,
         {{0x00, 0x1F},
          {0x7F, 0x9F},
          {0x70F, 0x70F},
          {0x180B, 0x180E},
          {0x200C, 0x200F},
          {0x2028, 0x2028},
          {0x202A, 0x202E},
          {0x206A, 0x206F},
          {0xD800, 0xDFFF},
          {0xFEFF, 0xFEFF},
          {0xFFF9, 0xFFFB}}},
        {"digit", orl_iswdigit, {{0x30, 0x39}}},
        {"xdigit", orl_iswxdigit, {{0x30, 0x39}, {0x41, 0x46}, {0x61, 0x66}}},
    };
    for (const auto& k : classes) {
        int wrong = 0;
        // The counter is wider than 16 bits on purpose: a 16-bit one would wrap to 0 after 0xFFFF
        // and never end the loop.
        for (unsigned c = 0; c < 0x10000; ++c) {
            bool want = inRanges(k.members, c);
            // The count goes up only on a mismatch, and the first five per class are reported, so
            // one shifted range does not flood the log.
            if ((k.test(static_cast<orl_wchar>(c)) != 0) != want && wrong++ < 5) {
                ADD_FAILURE() << k.name << " U+" << std::hex << c;
            }
        }
    }
    // print is graph plus the spaces that are not control characters.
    const Ranges printSpaces = {{0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                {0x2000, 0x200B}, {0x202F, 0x202F}, {0x3000, 0x3000}};
    // The list above is the space class without 0x09-0x0D and U+2028, which are also cntrl.
    for (unsigned c = 0; c < 0x10000; ++c) {
        orl_wchar u = static_cast<orl_wchar>(c);
        bool want = orl_iswgraph(u) || inRanges(printSpaces, c);
        ASSERT_EQ(orl_iswprint(u) != 0, want) << std::hex << c;
        // Graph must not overlap cntrl or space; otherwise print would take in units that its
        // space list leaves out.
        ASSERT_FALSE(orl_iswgraph(u) && (orl_iswcntrl(u) || orl_iswspace(u))) << std::hex << c;
    }
}

TEST(OrlCharClasses, DatabaseClasses) {
    // Several characters appear twice to fix a border from both sides: U+0660 is alnum but not
    // digit, U+02B0 is punct but not alpha, U+01C5 is alpha but not upper.
    const struct {
        orl_wchar c;
        int (*test)(orl_wchar);
        bool expected;
        const char* what;
    } cases[] = {
        {0x0660, orl_iswdigit, false, "Arabic-Indic zero is no digit"},
        {0x0660, orl_iswalnum, true, "but alnum"},
        {0x01C5, orl_iswalpha, true, "titlecase letter"},
        {0x02B0, orl_iswalpha, false, "modifier letter is not alpha"},
        {0x02B0, orl_iswpunct, true, "modifier letter is punct"},
        {0x00B2, orl_iswpunct, true, "other number"},
        {0x2160, orl_iswpunct, true, "letter number"},
        {0x20AC, orl_iswpunct, true, "currency symbol"},
        {'a', orl_iswpunct, false, "letter"},
        {'A', orl_iswupper, true, "upper"},
        {'a', orl_iswlower, true, "lower"},
        {0x01C5, orl_iswupper, false, "titlecase is not upper"},
        {0x0301, orl_iswgraph, true, "combining mark"},
        {0xE000, orl_iswgraph, true, "private use"},
        {0x2029, orl_iswgraph, true, "paragraph separator"},
        {0x0378, orl_iswgraph, false, "unassigned"},
        {0x4E2D, orl_iswalpha, true, "ideograph"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.test(c.c) != 0, c.expected) << c.what;
}

TEST(OrlCharCase, ListedPairsOnly) {
    // Mapping need not go both ways: U+03C2 goes up to U+03A3, which comes down to U+03C3. Units
    // such as U+00B5, U+0131 and U+0201 have no listed partner and come back unchanged.
    const struct {
        orl_wchar in;
        orl_wchar upper;
        orl_wchar lower;
    } cases[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},          {0x00FF, 0x0178, 0x00FF},
        {0x0178, 0x0178, 0x00FF}, {0x00B5, 0x00B5, 0x00B5}, {0x00E9, 0x00C9, 0x00E9},
        {0x0101, 0x0100, 0x0101}, {0x0131, 0x0131, 0x0131}, {0x0130, 0x0130, 0x0130},
        {0x01C6, 0x01C6, 0x01C6}, {0x0183, 0x0182, 0x0183}, {0x03C2, 0x03A3, 0x03C2},
        {0x03A3, 0x03A3, 0x03C3}, {0x0451, 0x0401, 0x0451}, {0x0450, 0x0450, 0x0450},
        {0x0491, 0x0490, 0x0491}, {0x0561, 0x0561, 0x0561}, {0x1E01, 0x1E00, 0x1E01},
        {0x1E9B, 0x1E60, 0x1E9B}, {0x1F78, 0x1FF8, 0x1F78}, {0x1FF8, 0x1FF8, 0x1F78},
        {0xFF41, 0xFF21, 0xFF41}, {0x0201, 0x0201, 0x0201},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orl_towupper(nullptr, c.in), c.upper) << std::hex << c.in;
        EXPECT_EQ(orl_towlower(nullptr, c.in), c.lower) << std::hex << c.in;
    }
    orl_wchar text[] = {'a', 0x00E9, 0x03C9, 'Z', 0};
    const orl_wchar upper[] = {'A', 0x00C9, 0x03A9, 'Z', 0};
    // The string is converted in place and the same pointer is returned, so the argument must be
    // writable.
    EXPECT_EQ(orl_wcsupper(nullptr, text), text);
    // Five units are compared, so the terminator is checked along with the four letters.
    EXPECT_EQ(std::vector<orl_wchar>(text, text + 5), std::vector<orl_wchar>(upper, upper + 5));
}

} // namespace
