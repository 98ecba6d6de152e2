/*
 * Checks the 16-bit wide-string functions on UTF-16 literals, which the two w() helpers pass as
 * orl_wchar pointers without copying. Searches are checked by the position they return, copies by
 * the whole buffer, and comparisons by their sign only.
 */
#include "orl/orl_wcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using U = std::u16string;

// The pointer is into s, so a temporary made from a literal lasts just to the end of the full
// expression that uses it.
const orl_wchar* w(const U& s) {
    return reinterpret_cast<const orl_wchar*>(s.c_str());
}
// Chosen for strings that are not const, such as the text that orl_wcstok splits in place.
orl_wchar* w(U& s) {
    return reinterpret_cast<orl_wchar*>(&s[0]);
}

TEST(OrlWcs, SearchesAndLengths) {
    const U text = u"key = value";
    EXPECT_EQ(orl_wcslen(w(text)), 11u);
    EXPECT_EQ(orl_wcsnlen(w(text), 4), 4u);
    EXPECT_EQ(orl_wcsnlen(w(text), 40), 11u);
    EXPECT_EQ(orl_wcschr(w(text), u'='), w(text) + 4);
    // Searching for 0 finds the terminator, at index 11 right after the text.
    EXPECT_EQ(orl_wcschr(w(text), 0), w(text) + 11);
    EXPECT_EQ(orl_wcschr(w(text), u'x'), nullptr);
    EXPECT_EQ(orl_wcsrchr(w(text), u'e'), w(text) + 10);
    EXPECT_EQ(orl_wcscspn(w(text), w(u" =")), 3u);
    EXPECT_EQ(orl_wcsspn(w(text), w(u"eyk")), 3u);
    EXPECT_EQ(orl_wcspbrk(w(text), w(u"=v")), w(text) + 4);
    EXPECT_EQ(orl_wcspbrk(w(text), w(u"#")), nullptr);
    EXPECT_EQ(orl_wcswcs(w(text), w(u"val")), w(text) + 6);
    EXPECT_EQ(orl_wcswcs(w(text), w(u"")), w(text));
    EXPECT_EQ(orl_wcswcs(w(text), w(u"vax")), nullptr);
    EXPECT_EQ(orl_wcsncmp(w(text), w(u"kez"), 2), 0);
    EXPECT_LT(orl_wcsncmp(w(text), w(u"kez"), 3), 0);
}

TEST(OrlWcs, CopiesTerminateAndPad) {
    std::vector<orl_wchar> buffer(8, 0x7777);
    // The count of 5 is filled up with zeros after "ab"; the 0x7777 filler shows that nothing is
    // written beyond it.
    orl_wcsncpy(buffer.data(), w(u"ab"), 5);
    EXPECT_EQ(buffer, (std::vector<orl_wchar>{'a', 'b', 0, 0, 0, 0x7777, 0x7777, 0x7777}));
    orl_wcsncat(buffer.data(), w(u"cdef"), 2);
    EXPECT_EQ(U(reinterpret_cast<char16_t*>(buffer.data())), u"abcd");
    orl_wcscat(buffer.data(), w(u"x"));
    // "abcdx" ends with its NUL at index 5, so "y" and its NUL take the last two places, 6 and 7,
    // and leave it intact.
    orl_wcscpy(buffer.data() + 6, w(u"y"));
    EXPECT_EQ(U(reinterpret_cast<char16_t*>(buffer.data())), u"abcdx");
}

TEST(OrlWcs, Tokens) {
    U text = u",a,,bc,";
    orl_wchar* holder = nullptr;
    std::vector<U> tokens;
    // The text is passed once; afterwards null makes the call go on from holder. Empty fields are
    // skipped, so ",a,,bc," gives two tokens.
    for (orl_wchar* t = orl_wcstok(w(text), w(u","), &holder); t != nullptr;
         t = orl_wcstok(nullptr, w(u","), &holder)) {
        tokens.push_back(U(reinterpret_cast<char16_t*>(t)));
    }
    EXPECT_EQ(tokens, (std::vector<U>{u"a", u"bc"}));
}

TEST(OrlWcs, CaseInsensitiveComparison) {
    const struct {
        U a;
        U b;
        size_t n; // 0: orl_wcsicmp
        int sign;
    } cases[] = {
        {u"Key", u"kEY", 0, 0},    {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0, 0},
        {u"X", u"X\u0100", 0, -1}, // the longer one is not equal
        {u"abX", u"ABY", 2, 0},    {u"abX", u"ABY", 3, -1},
        {u"a", u"b", 0, -1},       {u"b", u"A", 0, 1},
    };
    for (const auto& c : cases) {
        int r = c.n == 0 ? orl_wcsicmp(nullptr, nullptr, w(c.a), w(c.b))
                         : orl_wcsnicmp(nullptr, w(c.a), w(c.b), c.n);
        // Only the sign is compared, so any positive or negative result will do.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(orl_wcsnicmp(nullptr, w(u"a"), w(u"b"), 0), 0);
}

} // namespace
