/*
 * Checks the printf engine's own rules, which differ in places from the C library's. The helper
 * fmt formats into a local buffer and returns the result code with the text; check then compares
 * lists of such results with the expected strings. The calls run while the list is being built, so
 * a locale must be set before the list is written. Code set conversion, truncation, length limits
 * and stream output are tested by direct calls, as they need their own handles or targets.
 */
#include "orl/orl_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "orl/orl_codeset.h"
#include "orl/orl_types.h"
#include "orl_test_support.h"

namespace {

struct Out {
    int result;
    std::string text;
};

// Arguments pass through the variadic call with the usual promotions, so each row must give the
// type its directive reads.
template <typename... Args> Out fmt(const char* format, Args... args) {
    char buffer[512];
    int n = orl_snprintf(nullptr, nullptr, buffer, sizeof(buffer), format, args...);
    // The text is taken from the buffer just when the call succeeded; after a failure its content
    // is not read.
    return {n, n < 0 ? std::string() : std::string(buffer)};
}

struct Case {
    const char* rule;
    Out got;
    // For a non-null value the returned count must also equal the length of this string, so a row
    // cannot pass with the right text and a wrong count.
    const char* expected; // null: the call fails with -1
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        if (c.expected == nullptr) {
            EXPECT_EQ(c.got.result, -1) << c.rule;
            continue;
        }
        EXPECT_EQ(c.got.text, c.expected) << c.rule;
        EXPECT_EQ(c.got.result, static_cast<int>(std::string(c.expected).size())) << c.rule;
    }
}

// Sets LC_ALL for one test and restores "C".
struct LocaleGuard {
    bool ok;
    // An unknown name leaves the current locale in place and ok false, so the caller must test ok
    // before formatting.
    explicit LocaleGuard(const char* name) : ok(setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleGuard() { setlocale(LC_ALL, "C"); }
};

TEST(OrlPrintf, PositionsAndSequentialArguments) {
    // Directives without a position count from the first argument whatever positions came before,
    // so "%1$s%o" reads one argument as both text and number and fails. In "%3$*1$.*2$d" the
    // arguments 4, 2 and 7 are width, precision and value, giving "  07". A gap fails because the
    // types of the skipped arguments are unknown and they cannot be stepped over.
    check({
        {"explicit positions reorder", fmt("%2$s %1$s", "a", "b"), "b a"},
        {"sequential counted apart from positions", fmt("%1$s %s", "a"), "a a"},
        {"one position used twice", fmt("%1$d-%1$d", 7), "7-7"},
        {"gap in the positions", fmt("%3$s", "a", "b", "c"), nullptr},
        {"star width then star precision then value", fmt("[%*.*s]", 6, 2, "abc"), "[    ab]"},
        {"positional star width", fmt("[%2$*1$d]", 5, 42), "[   42]"},
        {"0 before $ is a flag, not a position", fmt("%05d", 3), "00003"},
        {"width digits not followed by $", fmt("[%3d]", 1), "[  1]"},
        {"star width at the highest position", fmt("[%1$*2$d]", 7, 3), "[  7]"},
        {"star precision at the highest position", fmt("[%1$.*3$s|%2$d]", "abc", 5, 2), "[ab|5]"},
        {"three positions from one directive", fmt("%3$*1$.*2$d", 4, 2, 7), "  07"},
        {"compatible types share a position", fmt("%1$d %1$x %1$c", 65), "65 41 A"},
        {"text and number at one position", fmt("%1$s%o", "a"), nullptr},
        {"text and wide text at one position", fmt("%s%1$S", "a"), nullptr},
        {"pointer and wide text at one position", fmt("%p%1$S", "a"), nullptr},
        {"pointer and text at one position", fmt("%1$p%1$s", "a"), nullptr},
        {"64 and 32 bits at one position", fmt("%1$lld %1$d", 1LL), nullptr},
        {"double and long double at one position", fmt("%1$f %1$Lf", 1.0), nullptr},
        {"a star width over a text", fmt("%1$s%1$*1$d", "a"), nullptr},
    });
}

TEST(OrlPrintf, FlagsWidthsAndPrecisions) {
    // Width counts the sign and prefix: 255 under "%#06x" is "0x", two zeros and "ff". Precision
    // counts digits alone, so 7 under "%05.3d" becomes 007 and the rest of the field is blanks.
    // Zero with precision 0 drops the whole field, width included.
    check({
        {"precision 0 and value 0 print nothing", fmt("[%.0d]", 0), "[]"},
        {"not even the padding", fmt("[%5.0d]", 0), "[]"},
        {"dot alone is precision 0", fmt("[%.d]", 0), "[]"},
        {"alternate octal", fmt("%#o", 8), "010"},
        {"alternate octal when the precision added a zero", fmt("%#.3o", 8), "010"},
        {"alternate hex", fmt("%#x", 255), "0xff"},
        {"alternate hex of zero", fmt("%#x", 0), "0"},
        {"left justify", fmt("%-5d|", 42), "42   |"},
        {"zeros after the sign", fmt("%05d", -42), "-0042"},
        {"zeros after the prefix", fmt("%#06x", 255), "0x00ff"},
        {"precision disables the 0 flag", fmt("[%05.3d]", 7), "[  007]"},
        {"plus and space", fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5"},
        {"percent padded", fmt("%5%"), "    %"},
        {"negative star width means left", fmt("[%*d]", -4, 1), "[1   ]"},
        {"negative star precision means none", fmt("[%.*f]", -3, 1.5), "[1.500000]"},
        {"negative literal precision means none", fmt("[%.-2s]", "abc"), "[abc]"},
        {"string precision and width", fmt("[%5.2s|%-4s]", "xyz", "a"), "[   xy|a   ]"},
        {"char padded", fmt("[%3c]", 'z'), "[  z]"},
    });
}

TEST(OrlPrintf, LengthModifiers) {
    // The modifiers have fixed sizes: "l" reads a 32-bit int on any platform, so 64-bit values
    // need "ll" or "L". "h" changes nothing: 65537 would print as 1 if it were narrowed to 16
    // bits.
    check({
        {"h does not narrow", fmt("%hd", 65537), "65537"},
        {"l is a 32-bit int", fmt("%ld %lu", -3, 4000000000u), "-3 4000000000"},
        {"ll and L are 64 bits", fmt("%lld %Lu %llx", -1LL, 18446744073709551615ULL, 1ULL << 40),
         "-1 18446744073709551615 10000000000"},
        {"unsigned wraps as 32 bits", fmt("%u %x", -1, -1), "4294967295 ffffffff"},
        {"L on floats is long double", fmt("%.2Lf", 2.25L), "2.25"},
    });
}

TEST(OrlPrintf, Conversions) {
    int written = 99;
    // An unknown conversion is copied with its flags and takes no argument, so in "%q %s" the text
    // still goes to "%s".
    check({
        {"i is d", fmt("%i", -12), "-12"},
        {"octal and hex", fmt("%o %x %X", 8, 255, 255), "10 ff FF"},
        {"pointer is upper-case hex without prefix", fmt("%p", reinterpret_cast<void*>(0xabcUL)),
         "ABC"},
        {"null string is empty", fmt("[%s]", static_cast<const char*>(nullptr)), "[]"},
        {"char takes the low byte", fmt("%c", 0x141), "A"},
        {"unknown conversion printed literally, no argument used", fmt("%q %s", "x"), "%q x"},
        {"unknown conversion keeps its flags", fmt("%-5k|%d", 3), "%-5k|3"},
        {"trailing percent", fmt("abc%"), "abc%"},
        {"directive cut by the end", fmt("x%5"), "x%5"},
        {"n writes nothing", fmt("ab%nc", &written), "abc"},
    });
    // The pointer passed for "%n" is not written through, so the starting value must survive.
    EXPECT_EQ(written, 99);
}

TEST(OrlPrintf, FloatRules) {
    // A value is first reduced to 19 significant digits, then those are rounded half up to the
    // precision: 0.25 gives 0.3, where ties to even would give 0.2. 2 to the 70th has 22 integer
    // digits, so its last three print as zeros. "%g" with its default precision of 6 prints
    // exponents -4 to 5 in fixed form, so 100000 stays and 1e6 becomes 1e+06.
    check({
        {"half up on the digit string", fmt("%.1f", 0.25), "0.3"},
        {"half up to an integer", fmt("%.0f %.0f", 0.5, 2.5), "1 3"},
        {"at most 19 significant digits", fmt("%f", std::ldexp(1.0, 70)),
         "1180591620717411303000.000000"},
        {"exponent of three digits", fmt("%e", 1e300), "1.000000e+300"},
        {"the 19 digits are those of the exact value", fmt("%.6f", -517495344285.71429443),
         "-517495344285.714294"},
        {"tiny values", fmt("%.3e", 1.5e-300), "1.500e-300"},
        {"exponent of two digits", fmt("%.2E", -2.5e-7), "-2.50E-07"},
        {"exponent of four digits", fmt("%.1Le", 1e4000L), "1.0e+4000"},
        {"carry into a new digit", fmt("%.2f", 9.999), "10.00"},
        {"g picks the form", fmt("%g %g %g %G", 100000.0, 1e6, 0.0001, 1e-10),
         "100000 1e+06 0.0001 1E-10"},
        {"g precision 0 uses 1", fmt("%.0g", 25.0), "3e+01"},
        {"g keeps zeros under #", fmt("%#g", 1.5), "1.50000"},
        {"zero", fmt("%f %e %g", 0.0, 0.0, 0.0), "0.000000 0.000000e+00 0"},
        {"zero padding after the sign", fmt("%010.3f", -3.14159), "-00003.142"},
        {"alternate keeps the point", fmt("%#.0f", 3.0), "3."},
        {"infinity and nan", fmt("%f %e %G %+f", HUGE_VAL, -HUGE_VAL, std::nan(""), HUGE_VAL),
         "inf -inf NAN +inf"},
        {"infinity is padded with blanks", fmt("[%05f]", HUGE_VAL), "[  inf]"},
    });
}

TEST(OrlPrintf, GroupingByLocale) {
    {
        // The inner block ends this guard before the next locale is set.
        LocaleGuard c("C");
        check({{"no grouping in C", fmt("%'d %'.1f", 1234567, 1234567.0), "1234567 1234567.0"}});
    }
    struct LocaleCase {
        const char* locale;
        const char* expected;
    };
    const LocaleCase cases[] = {
        {"en_US.UTF-8", "1,234,567 -1,234 1,234,567.50 1.5e+06 123"},
        {"de_DE.UTF-8", "1.234.567 -1.234 1.234.567,50 1,5e+06 123"},
    };
    for (const auto& c : cases) {
        // Must be alive when fmt runs below, and is destroyed at the end of each pass, which
        // restores "C" between rows.
        LocaleGuard guard(c.locale);
        if (!guard.ok) {
            ADD_FAILURE() << c.locale << " is not generated (tools/setup.sh)";
            continue;
        }
        // "%'.2g" picks the exponent form here, which has one integer digit and so no group, yet
        // its decimal point still follows the locale: "1,5e+06".
        check({{c.locale, fmt("%'d %'d %'.2f %'.2g %'u", 1234567, -1234, 1234567.5, 1.5e6, 123u),
                c.expected}});
        // A huge value keeps every digit of its integer part.
        Out big = fmt("%'.0f", 1e100);
        // 1e100 has 101 integer digits, and a separator stands before each full group of three
        // except at the front, which makes 33.
        EXPECT_EQ(big.text.size(),
                  101u + 33u * std::string(c.locale == cases[0].locale ? "," : ".").size())
            << c.locale;
    }
}

TEST(OrlPrintf, WideCharactersThroughTheCodeSet) {
    orl_cs* latin1 = orltest::openGenerated("ISO8859-1");
    ASSERT_NE(latin1, nullptr);
    orl_cs* utf8 = orl_cs_new("utf-8");
    const orl_wchar text[] = {'c', 0xE9, 0};
    char buffer[32];
    struct WideCase {
        const char* rule;
        orl_cs* cs;
        const char* format;
        const char* expected;
    };
    // In UTF-8 the text is 3 bytes, one for 'c' and two for 0xE9. Precision 2 leaves one byte
    // after 'c', too few for the next character, so it is dropped whole. Width 5 adds two blanks
    // because it counts bytes, not characters.
    const WideCase cases[] = {
        {"ls into Latin-1", latin1, "[%ls]", "[c\xE9]"},
        {"S into UTF-8", utf8, "[%S]", "[c\xC3\xA9]"},
        {"precision limits the bytes, whole characters only", utf8, "[%.2S]", "[c]"},
        {"width pads the converted bytes", utf8, "[%5S]", "[  c\xC3\xA9]"},
    };
    for (const auto& c : cases) {
        int n = orl_snprintf(c.cs, nullptr, buffer, sizeof(buffer), c.format, text);
        EXPECT_STREQ(buffer, c.expected) << c.rule;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.rule;
    }
    // %s of the same bytes is not converted.
    orl_snprintf(utf8, nullptr, buffer, sizeof(buffer), "%s", "c\xE9");
    EXPECT_STREQ(buffer, "c\xE9");
    orl_snprintf(utf8, nullptr, buffer, sizeof(buffer), "[%C|%lc|%C]", 0xE9, 'x', 0xD800);
    EXPECT_STREQ(buffer, "[\xC3\xA9|x|]"); // a lone surrogate cannot be converted
    orl_cs_free(latin1);
}

TEST(OrlPrintf, Targets) {
    char small[6] = "zzzzz";
    // The result is the full length, 9 for "abcdef-12", while five characters and the terminator
    // are stored. A result not below the size therefore means the text was cut.
    EXPECT_EQ(orl_snprintf(nullptr, nullptr, small, sizeof(small), "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(orl_snprintf(nullptr, nullptr, nullptr, 0, "%d", 123), 3);
    char big[16];
    EXPECT_EQ(orl_sprintf(nullptr, nullptr, big, "%2$s%1$s", "b", "a"), 2);
    EXPECT_STREQ(big, "ab");
    // A null target fails here, unlike orl_snprintf with size 0, where it asks for the length
    // alone.
    EXPECT_EQ(orl_sprintf(nullptr, nullptr, nullptr, "x"), -1);
    EXPECT_EQ(orl_sprintf(nullptr, nullptr, big, nullptr), -1);
    EXPECT_EQ(orl_fprintf(nullptr, nullptr, nullptr, "x"), -1);

    // The longest result: INT_MAX bytes; one more fails the call.
    EXPECT_EQ(orl_snprintf(nullptr, nullptr, nullptr, 0, "%*d", INT_MAX, 1), INT_MAX);
    EXPECT_EQ(orl_snprintf(nullptr, nullptr, nullptr, 0, "%*d%d", INT_MAX, 1, 2), -1);

    // Stream output larger than the block buffer arrives whole.
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::string longText(1500, 'q');
    EXPECT_EQ(orl_fprintf(nullptr, nullptr, f, "%s|%1200d", longText.c_str(), 7), 1500 + 1 + 1200);
    // Needed between writing and reading the same stream; it also flushes what is still buffered.
    rewind(f);
    // Larger than the 2701 bytes expected, so surplus output would be read too and fail the
    // comparison.
    std::string back(3000, '\0');
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_EQ(back, longText + "|" + std::string(1199, ' ') + "7");

    // A block write that writes nothing fails the call.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without this the three bytes would wait in the stream's buffer, and the device's error would
    // first appear at fclose, after the call had reported success.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(orl_fprintf(nullptr, nullptr, full, "%s", "abc"), -1);
    fclose(full);
}

} // namespace
