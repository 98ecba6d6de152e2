/*
 * Checks the multibyte string functions against code sets where a character takes one or more
 * bytes. Limits and results count bytes on the multibyte side and 16-bit units on the wide side,
 * and a character that does not fit whole is left out. Shift_JIS brings trail bytes that look like
 * ASCII, and code set 939 brings shift bytes around double-byte runs. Handles from openGenerated
 * are freed within the test that opened them.
 */
#include "orl/orl_mbstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orl_test_support.h"

namespace {

// Three two-byte characters in Shift_JIS and six one-byte ones in Latin-1.
const char kSjisText[] = "\x82\xA0\x82\xA2\x82\xA4";

// The limit counts bytes. With 5 in Shift_JIS two characters take 4 bytes and the third does not
// fit, so a terminator fills the spare byte; with 4 the text fills the space and no terminator
// follows.
TEST(OrlMbstring, CopyNeverSplitsACharacter) {
    const struct {
        const char* table;
        size_t n;
        // A std::string, since a plain C string could not show whether the terminator belongs to
        // the expected bytes.
        std::string expected; // bytes written, with the terminator when one is written
    } cases[] = {
        {"SHIFTJIS", 5, std::string("\x82\xA0\x82\xA2", 4) + '\0'},
        {"SHIFTJIS", 4, "\x82\xA0\x82\xA2"},
        {"SHIFTJIS", 7, std::string(kSjisText) + '\0'},
        {"ISO88591", 5, "\x82\xA0\x82\xA2\x82"},
    };
    for (const auto& c : cases) {
        orl_cs* cs = orltest::openGenerated(c.table);
        ASSERT_NE(cs, nullptr);
        char dst[16];
        // The filler makes a write beyond the expected bytes visible below.
        memset(dst, 'x', sizeof(dst));
        orl_strncpy(cs, dst, kSjisText, c.n);
        EXPECT_EQ(std::string(dst, c.expected.size()), c.expected) << c.table << " " << c.n;
        EXPECT_EQ(dst[c.expected.size()], 'x') << c.table << " " << c.n; // no padding
        orl_cs_free(cs);
    }
    orl_cs* cs = orltest::openGenerated("SHIFTJIS");
    char dst[16] = "a";
    // Three bytes cover one character and the lead byte of the next, so just the first pair is
    // appended, then the terminator.
    orl_strncat(cs, dst, kSjisText, 3);
    EXPECT_STREQ(dst, "a\x82\xA0");
    orl_cs_free(cs);
}

TEST(OrlMbstring, CharactersAndStrings) {
    orl_cs* utf8 = orl_cs_new("utf8");
    orl_cs* sjis = orltest::openGenerated("SHIFTJIS");
    ASSERT_NE(sjis, nullptr);
    orl_wchar u = 0;
    EXPECT_EQ(orl_mbtowc(utf8, &u, "\xC3\xA9x", 3), 2);
    EXPECT_EQ(u, 0xE9);
    // The one byte read is the terminator, which converts to 0 units of length.
    EXPECT_EQ(orl_mbtowc(utf8, &u, "", 1), 0);
    EXPECT_EQ(orl_mbtowc(utf8, &u, "\xC3", 1), -1);             // incomplete
    EXPECT_EQ(orl_mbtowc(utf8, &u, "\xF0\x9F\x98\x80", 4), -1); // needs two units
    EXPECT_EQ(orl_mbtowc(utf8, &u, "\x80", 1), -1);             // invalid
    EXPECT_EQ(orl_mblen(utf8, "\xF0\x9F\x98\x80", 4), 4);       // a pair is one character
    EXPECT_EQ(orl_mblen(sjis, "\x82\xA0\x82\xA2", 4), 2);
    // A null text asks whether the code set has shift states: 0 here, 1 for code set 939 further
    // down.
    EXPECT_EQ(orl_mbtowc(sjis, nullptr, nullptr, 0), 0);

    char bytes[ORL_MB_LEN_MAX];
    EXPECT_EQ(orl_wctomb(sjis, bytes, 0x3042), 2);
    EXPECT_EQ(std::string(bytes, 2), "\x82\xA0");
    // Half of a surrogate pair is no character by itself.
    EXPECT_EQ(orl_wctomb(utf8, bytes, 0xD83D), -1);

    // Without a destination the limit of 0 is ignored and the whole text is counted, terminator
    // excluded.
    EXPECT_EQ(orl_mbstowcs(sjis, nullptr, kSjisText, 0), 3);
    EXPECT_EQ(orl_mbstowcs(utf8, nullptr, "a\x80", 0), -1);
    orl_wchar units[8];
    EXPECT_EQ(orl_mbstowcs(sjis, units, kSjisText, 8), 3);
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(orl_mbstowcs(sjis, units, kSjisText, 3), 3); // no room for the terminator

    const orl_wchar pair[] = {0xD83D, 0xDE00, 0};
    const orl_wchar bmp[] = {0x3042, 'a', 0};
    char out[16];
    EXPECT_EQ(orl_wcstombs(utf8, out, pair, sizeof(out)), -1);
    EXPECT_EQ(orl_wcstombs(utf8, out, bmp, sizeof(out)), 4);
    // The literal is split because a hex escape would otherwise take the following "a" as another
    // hex digit.
    EXPECT_STREQ(out, "\xE3\x81\x82"
                      "a");
    EXPECT_EQ(orl_wcstombs(utf8, nullptr, bmp, 0), 4);
    // 0x3042 takes all three bytes, leaving none for 'a' or a terminator.
    EXPECT_EQ(orl_wcstombs(utf8, out, bmp, 3), 3); // stops before the character that does not fit
    orl_cs_free(sjis);
}

TEST(OrlMbstring, EbcdicDoubleByteStrings) {
    orl_cs* cs = orltest::openGenerated("939");
    ASSERT_NE(cs, nullptr);
    const orl_wchar text[] = {'A', 0x3042, 0};
    char out[16];
    // One byte for 'A', then SO (0x0E), two bytes for 0x3042 and SI (0x0F) make 5; the terminator
    // is not counted.
    EXPECT_EQ(orl_wcstombs(cs, out, text, sizeof(out)), 5);
    EXPECT_EQ(std::string(out, 5), "\xC1\x0E\x44\x81\x0F");
    EXPECT_EQ(orl_wcstombs(cs, out, text, 4), 1); // the double-byte one and its SI do not fit
    // Only an open double-byte run needs room for its SI.
    const struct {
        std::vector<orl_wchar> units;
        // Byte limit. In the last row SO and one character take 3 bytes; a second character would
        // need 2 more plus SI, 6 in total, so the run is closed after the first and 4 bytes
        // result.
        size_t n;
        std::string out;
    } cases[] = {
        {{'A', 'B', 0}, 2, "\xC1\xC2"},
        {{'A', 0x3042, 0}, 5, "\xC1\x0E\x44\x81\x0F"},
        {{0x3042, 'A', 0}, 5, "\x0E\x44\x81\x0F\xC1"},
        {{0x3042, 0x3042, 0}, 5, "\x0E\x44\x81\x0F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orl_wcstombs(cs, out, c.units.data(), c.n), static_cast<int>(c.out.size()))
            << c.n;
        EXPECT_EQ(std::string(out, c.out.size()), c.out) << c.n;
    }
    char dst[4] = "xxx";
    orl_strncpy(cs, dst, "\xC1\xC2\xC3", 3);
    EXPECT_EQ(std::string(dst, 3), "\xC1\xC2\xC3");
    EXPECT_EQ(orl_mbtowc(cs, nullptr, nullptr, 0), 1);
    EXPECT_EQ(orl_wctomb(cs, nullptr, 0), 1);
    orl_cs_free(cs);
}

TEST(OrlMbstring, CaseInsensitiveComparison) {
    orl_cs* latin = orltest::openGenerated("ISO88591");
    orl_cs* sjis = orltest::openGenerated("SHIFTJIS");
    ASSERT_NE(latin, nullptr);
    ASSERT_NE(sjis, nullptr);
    const struct {
        orl_cs* cs;
        const char* a;
        const char* b;
        size_t n; // 0: orl_stricmp
        // Just the sign is compared, because the size of a nonzero result is not part of the
        // contract tested here.
        int sign;
    } cases[] = {
        {latin, "ABC", "abc", 0, 0},
        {latin, "\xC9t\xE9", "\xE9T\xC9", 0, 0}, // Latin-1 letters through the table
        {latin, "abX", "ABY", 2, 0},
        {latin, "abX", "ABY", 3, -1},
        {latin, "ab", "abc", 0, -1},
        {sjis, "\x82\x60x", "\x82\x81X", 0, 0}, // fullwidth A and a
        {sjis, "\x82\x60", "\x82\x82", 0, -1},  // fullwidth A and b
        {latin, "a", "b", 0, -1},
    };
    for (const auto& c : cases) {
        int r = c.n == 0 ? orl_stricmp(c.cs, nullptr, c.a, c.b)
                         : orl_strnicmp(c.cs, nullptr, c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    EXPECT_EQ(orl_strnicmp(latin, nullptr, "a", "b", 0), 0);

    // In Latin-1 the bytes 0x82 0x60 are two separate characters without case, so they stay; in
    // Shift_JIS the same pair is the fullwidth A that the upper-casing below produces.
    char text[] = "Caf\xC9 \x82\x60";
    orl_strlower(latin, nullptr, text);
    EXPECT_STREQ(text, "caf\xE9 \x82\x60");
    char wide[] = "x\x82\x81";
    orl_strupper(sjis, nullptr, wide);
    EXPECT_STREQ(wide, "X\x82\x60");
    orl_cs_free(latin);
    orl_cs_free(sjis);
}

TEST(OrlMbstring, SearchesWalkWholeCharacters) {
    orl_cs* cs = orltest::openGenerated("SHIFTJIS");
    ASSERT_NE(cs, nullptr);
    // 0x5C ('\') is the trail byte of 0x895C: a byte search must not match inside it.
    const char text[] = "a\x89\x5C\\b";
    // Offsets in the text: 'a' at 0, the double-byte character at 1 and 2, the real backslash at
    // 3, 'b' at 4 and the terminator at 5.
    EXPECT_EQ(orl_strchr(cs, text, '\\'), text + 3);
    EXPECT_EQ(orl_strchr(cs, text, 0), text + 5);
    EXPECT_EQ(orl_strrchr(cs, text, 'a'), text);
    EXPECT_EQ(orl_strchr(cs, text, 'z'), nullptr);
    EXPECT_EQ(orl_strstr(cs, text, "\\b"), text + 3);
    // The bytes at offsets 2 and 3 equal the pattern, but the match would begin inside a
    // character.
    EXPECT_EQ(orl_strstr(cs, text, "\x5C\\"), nullptr);
    EXPECT_EQ(orl_strstr(cs, text, ""), text);
    EXPECT_EQ(orl_strcspn(cs, text, "\\"), 3u);
    // The set holds 'a' and 0x895C as one character, so the span covers 3 bytes and ends at the
    // real backslash, which is not a member.
    EXPECT_EQ(orl_strspn(cs, text, "a\x89\x5C"), 3u);
    EXPECT_EQ(orl_strpbrk(cs, text, "b\\"), text + 3);
    // A limit of 2 bytes would cut the double-byte character, so the length stops at 1.
    EXPECT_EQ(orl_strnlen(cs, text, 2), 1u);
    EXPECT_EQ(orl_strnlen(cs, text, 3), 3u);

    // Must be a writable array, because the tokens are terminated in place. The doubled backslash
    // yields no empty token.
    char list[] = "\x89\x5C\\x\\\\y";
    char* holder = nullptr;
    std::vector<std::string> tokens;
    // The text is passed on the first call; later calls pass null and continue from the position
    // kept in holder.
    for (char* t = orl_strtok(cs, list, "\\", &holder); t != nullptr;
         t = orl_strtok(cs, nullptr, "\\", &holder)) {
        tokens.push_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"\x89\x5C", "x", "y"}));
    orl_cs_free(cs);
}

} // namespace
