// The logging library's printf engine: parsing rules, rendering rules, value records.
#include "quill/src/util/mek_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quill/src/util/mek_string_buff.h"

namespace {

// One output buffer and the count returned for it, freed at the end of the scope. The count starts
// at -1, which tells a call that was never made from one that wrote nothing.
struct Out {
    MekStringBuff b{0, 0, nullptr};
    int n = -1;
    ~Out() { MekStringBuffDiscard(&b); }
    // A buffer that was never allocated reads as "", so cases that append nothing need no special
    // check.
    std::string text() const { return b.text != nullptr ? b.text : ""; }
};

orl_cs* codeSet = nullptr; // wide arguments: none is the default code set

// The arguments go on as C variadic arguments, so each must already have the type its directive
// reads: "%lld" needs a 64-bit value, not a plain int.
template <class... A> void run(Out& o, const char* format, A... args) {
    o.n = MekStringBuffPrintf(codeSet, &o.b, format, args...);
}

// Checks the returned count against the byte length of the expected text as well as the text
// itself. Each use has its own Out, so no output carries over.
#define EXPECT_PRINTS(expected, ...)                                                               \
    do {                                                                                           \
        Out o;                                                                                     \
        run(o, __VA_ARGS__);                                                                       \
        EXPECT_EQ(o.text(), expected) << #__VA_ARGS__;                                             \
        EXPECT_EQ(o.n, static_cast<int>(std::string(expected).size())) << #__VA_ARGS__;            \
    } while (0)

TEST(MekPrintfPositions, ExplicitAndSequentialArguments) {
    EXPECT_PRINTS("b-a", "%2$s-%1$s", "a", "b");
    // An explicit position does not move the sequential counter: the plain "%s" still takes
    // argument 1.
    EXPECT_PRINTS("a a", "%1$s %s", "a");
    EXPECT_PRINTS("[  7]", "[%*d]", 3, 7);
    // The value is argument 2 and the width argument 1, with the flag standing between the
    // position and the width.
    EXPECT_PRINTS("[7  ]", "[%2$-*1$d]", 3, 7);
    EXPECT_PRINTS("[  7]", "[%1$*2$d]", 7, 3); // the width at the highest position
    EXPECT_PRINTS("[ab]", "[%.*s]", 2, "abc");
    EXPECT_PRINTS("[  ab]", "[%*.*s]", 4, 2, "abc");
    // A negative width argument means left alignment in its absolute width, here 4.
    EXPECT_PRINTS("[5   ]", "[%*d]", -4, 5);
    EXPECT_PRINTS("100%", "%d%%", 100);
}

TEST(MekPrintfPositions, InvalidFormatsAppendNothing) {
    // A format is refused as a whole, so even the sound text in "abc%" is not written. Among the
    // causes are a position typed in two ways ("%1$d %1$lld"), positions left out before the
    // highest one ("%3$s") and a number just past 32 bits ("%2147483648d").
    for (const char* format :
         {"%.0d", "%q", "%y", "%3$s", "abc%", "%.05d", "%0$d", "%1$d %1$lld", "%99999999999$d",
          "%2000$d", "%s%1$S", "%1$S %1$s", "%2147483648d", "%.2147483648s"}) {
        Out o;
        // The refusal has to come before any argument is read, since the integers 1 and 2 are no
        // valid pointers for the text directives.
        run(o, format, 1, 2);
        EXPECT_EQ(o.n, 0) << format;
        EXPECT_EQ(o.text(), "") << format;
    }
}

TEST(MekPrintfIntegers, WidthsPrecisionsAndFlags) {
    EXPECT_PRINTS("", "%.*d", 0, 0);
    // Zero with precision 0 has no digits, and then the width of 5 adds no blanks either.
    EXPECT_PRINTS("[]", "[%5.*d]", 0, 0);
    EXPECT_PRINTS("9223372036854775807", "%lld", INT64_MAX);
    EXPECT_PRINTS("-9223372036854775808", "%I64d", INT64_MIN);
    // The hh and h lengths do not narrow the value: 300 stays 300 instead of becoming 44.
    EXPECT_PRINTS("300", "%hhd", 300);
    EXPECT_PRINTS("65537", "%hd", 65537);
    EXPECT_PRINTS("4294967295", "%u", -1);
    EXPECT_PRINTS("18446744073709551615", "%llu", UINT64_MAX);
    EXPECT_PRINTS("-0042", "%05d", -42);
    // A precision switches the zero flag off: 42 becomes "042" and blanks fill the other two
    // places.
    EXPECT_PRINTS("  042", "%05.3d", 42);
    EXPECT_PRINTS("42   |", "%-5d|", 42);
    EXPECT_PRINTS("+42 -1  7", "%+d %+d % d", 42, -1, 7);
    // The alternative form gives no prefix to zero, so the last field is a bare "0".
    EXPECT_PRINTS("010 0xff 0XFF 0", "%#o %#x %#X %#x", 8, 255, 255, 0);
    // The prefix counts towards the width: "0x" and "00ff" make the 6.
    EXPECT_PRINTS("0x00ff", "%#06x", 255);
    EXPECT_PRINTS("1234567", "%'d", 1234567);
    EXPECT_PRINTS(" 0", "%2d", 0);
    EXPECT_PRINTS("755", "%2o", 0755);
    EXPECT_PRINTS("A", "%c", 'A');
    // long and size_t have the platform's width: 32 or 64 bits.
    const bool longIs64 = sizeof(long) == 8;
    const bool sizeIs64 = sizeof(size_t) == 8;
    EXPECT_PRINTS(longIs64 ? "9223372036854775807" : "2147483647", "%ld", LONG_MAX);
    EXPECT_PRINTS(longIs64 ? "-9223372036854775808" : "-2147483648", "%ld", LONG_MIN);
    EXPECT_PRINTS(sizeIs64 ? "18446744073709551615" : "4294967295", "%zu", SIZE_MAX);
    EXPECT_PRINTS("-3", "%td", static_cast<ptrdiff_t>(-3));
}

TEST(MekPrintfIntegers, PointerIsLowerHexWithoutPrefix) {
    Out o;
    run(o, "%p", reinterpret_cast<void*>(0xAbCdEf12));
    EXPECT_EQ(o.text(), "abcdef12");
}

TEST(MekPrintfStrings, BlankPaddingOnly) {
    EXPECT_PRINTS("   ab", "%5s", "ab");
    // The zero flag has no effect on text or characters, which are padded with blanks.
    EXPECT_PRINTS("   ab", "%05s", "ab");
    EXPECT_PRINTS("ab   |", "%-5s|", "ab");
    EXPECT_PRINTS("    x", "%05c", 'x');
    EXPECT_PRINTS("[]", "[%s]", static_cast<const char*>(nullptr));
}

TEST(MekPrintfStrings, AFieldPastTheLimitStopsTheOutput) {
    // This width fits 32 bits, so the format parses and the fault shows only while printing. What
    // came before the field stays, and the field and all after it are left out.
    EXPECT_PRINTS("a", "a%2000000000db", 1);
    EXPECT_PRINTS("a", "a%.*fb", 1 << 21, 1.0);
    EXPECT_PRINTS("a", "a%*sb", (1 << 20) + 1, "x");
    EXPECT_PRINTS("a", "a%.*sb", (1 << 20) + 1, "x");
    // 1 << 20 is the largest precision accepted, and one more stops the output as in the case
    // above.
    EXPECT_PRINTS("axb", "a%.*sb", 1 << 20, "x");
    EXPECT_PRINTS("a", "a%2147483647db", 1);
    EXPECT_PRINTS("a", "a%*sb", INT32_MIN, "x"); // as wide as INT32_MAX, to the left
    Out o;
    // The widest field allowed is written in full: 1048575 blanks and the "x".
    run(o, "%*s", 1 << 20, "x");
    EXPECT_EQ(o.n, 1 << 20);
}

TEST(MekPrintfStrings, PercentNStopsTheOutput) {
    int count = 0;
    Out o;
    // The directive passes the parser but ends the output at "ab", and nothing is stored through
    // the pointer: count stays 0, not 2.
    run(o, "ab%ncd", &count);
    EXPECT_EQ(o.text(), "ab");
    EXPECT_EQ(o.n, 2);
    EXPECT_EQ(count, 0);
}

TEST(MekPrintfStrings, WideArgumentsGoThroughTheCodeSet) {
    // run() reads this shared variable, so it is set back to null at the end to give later tests
    // the default again.
    codeSet = orl_cs_new("utf-8");
    const orl_wchar text[] = {0x48, 0xE9, 0x4C, 0};
    EXPECT_PRINTS("[H\xC3\xA9L]", "[%S]", text);
    // The precision counts converted bytes, not characters: "H" takes 1 and 0xE9 takes 2, so "L"
    // would be the fourth.
    EXPECT_PRINTS("[H\xC3\xA9]", "[%.3ls]", text);
    // The width counts bytes too: the character takes 2 of 3, which leaves one blank.
    EXPECT_PRINTS("[ \xC3\xA9]", "[%3C]", 0xE9);
    // A lone surrogate cannot be converted: the output stops there.
    const orl_wchar bad[] = {0x41, 0xD800, 0};
    EXPECT_PRINTS("x[A", "x[%S]", bad);
    EXPECT_PRINTS("y", "y%Cz", 0xD800);
    codeSet = nullptr;
}

TEST(MekPrintfFloats, NineteenDigitsHalfUpAndExponentLetters) {
    // The a directive writes a decimal exponent form with the letter a, not the hexadecimal form
    // of standard C.
    EXPECT_PRINTS("1.500000a+00", "%a", 1.5);
    EXPECT_PRINTS("1.500000A+00", "%A", 1.5);
    EXPECT_PRINTS("3.141593", "%f", 3.14159265358979);
    EXPECT_PRINTS("2.500000 2.50", "%F %.2F", 2.5, 2.5);
    EXPECT_PRINTS("0.01", "%.2f", 0.005);
    EXPECT_PRINTS("0.00", "%.2f", 0.0004);
    // 9.995 rounds up to 10.00, so the carry moves the exponent from 2 to 3.
    EXPECT_PRINTS("1.00e+03", "%.2e", 999.5);
    EXPECT_PRINTS("1.2E-05", "%.1E", 0.0000123);
    // With the default of six significant digits, exponent 5 still prints plainly and exponent 6
    // switches to the e form. At the small end the switch lies between -4 and -5.
    EXPECT_PRINTS("100000", "%g", 100000.0);
    EXPECT_PRINTS("1e+06", "%g", 1000000.0);
    EXPECT_PRINTS("0.0001", "%g", 0.0001);
    EXPECT_PRINTS("1e-05", "%g", 0.00001);
    EXPECT_PRINTS("0", "%g", 0.0);
    // A point without digits means the default precision of six here, where standard C takes it as
    // zero. The # flag keeps the trailing zeros that "%g" drops.
    EXPECT_PRINTS("2.00000 2 2.000000", "%#g %g %.f", 2.0, 2.0, 2.0);
    EXPECT_PRINTS("-0001.5", "%07.1f", -1.5);
    EXPECT_PRINTS("+1.0", "%+.1f", 1.0);
    // Only 19 significant digits are produced: the final 0123 of the 23-digit number comes out as
    // 0000.
    EXPECT_PRINTS("12345678901234567890000.00", "%.2Lf", 12345678901234567890123.0L);
    EXPECT_PRINTS("1.234567890123456789000e+22", "%.21Le", 12345678901234567890123.0L);
    EXPECT_PRINTS("inf", "%f", HUGE_VAL);
    EXPECT_PRINTS("-0.50", "%.2f", -0.5);
}

TEST(MekPrintfFloats, GroupingFollowsTheLocale) {
    // The program starts in the "C" locale, which has no thousands separator, so the flag changes
    // nothing yet.
    EXPECT_PRINTS("1234567.5", "%'.1f", 1234567.5);
    // The locale belongs to the whole process, so each way out after a successful switch puts "C"
    // back; otherwise later tests would print another decimal point.
    if (setlocale(LC_NUMERIC, "en_US.UTF-8") == nullptr)
        GTEST_SKIP() << "no en_US.UTF-8 locale (tools/setup.sh generates it)";
    // Grouping applies to the decimal forms d and f; the hexadecimal field ignores the flag.
    EXPECT_PRINTS("1,234,567 1,234,567.5 1234567", "%'d %'.1f %'x", 1234567, 1234567.5, 0x1234567);
    EXPECT_PRINTS("1.2e+06", "%'.1e", 1234567.0);
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        setlocale(LC_NUMERIC, "C");
        GTEST_SKIP() << "no de_DE.UTF-8 locale (tools/setup.sh generates it)";
    }
    // The decimal comma comes from the locale even without the grouping flag, as "%.2e" shows.
    EXPECT_PRINTS("1.234.567,5 2,50e+00", "%'.1f %.2e", 1234567.5, 2.5);
    setlocale(LC_NUMERIC, "C");
}

TEST(MekPrintfRecords, PositionsAndKindsAreChecked) {
    MekPrintfValue v[3] = {{MEK_VALUE_INTEGER, -1, 0.0L, nullptr},
                           {MEK_VALUE_POINTER, 0, 0.0L, "x"},
                           {MEK_VALUE_FLOATING, 0, 0.25L, nullptr}};
    // Records carry their kind, so a mismatch can be detected, which plain variadic arguments do
    // not allow. The last four cases must therefore append nothing at all, not even the text
    // before the bad directive.
    struct Case {
        const char* format;
        int32_t count;
        const char* expected;
    } cases[] = {
        {"%2$s=%1$d", 2, "x=-1"},
        {"%1$u", 1, "4294967295"}, // a 32-bit unsigned directive cuts the record
        {"%1$lld", 1, "-1"},
        {"%3$.2f %2$s %1$d", 3, "0.25 x -1"},
        {"%2$s=%1$d", 1, ""},      // position beyond the records
        {"%1$s", 3, ""},           // an integer record under %s
        {"%2$d %1$d %3$f", 3, ""}, // a pointer record under %d
        {"%3$f", 3, ""},           // positions 1 and 2 unused
    };
    for (const Case& c : cases) {
        Out o;
        o.n = MekStringBuffPrintfA(nullptr, &o.b, c.format, v, c.count);
        EXPECT_EQ(o.text(), c.expected) << c.format;
        EXPECT_EQ(o.n, static_cast<int>(strlen(c.expected))) << c.format;
        // The same through a format parsed beforehand.
        MekPrintfSegList segs{0, 0, nullptr};
        MekPrintfArgList args{0, 0, nullptr};
        Out parsed;
        // A format refused by the parser leaves parsed.n at -1, which is why only the text is
        // compared on this path.
        if (MekPrintfProcessFmts(c.format, &segs, &args) == 0)
            parsed.n = MekStringBuffPrintfParsed(nullptr, &parsed.b, &segs, &args, v, c.count);
        // The lists are discarded after a failed parse as well as after a good one.
        MekPrintfDiscardLists(&segs, &args);
        EXPECT_EQ(parsed.text(), c.expected) << c.format;
    }
}

TEST(MekPrintfRecords, AtMostMaxArgsPositions) {
    // One record more than the limit, so that the refusal below comes from the limit and not from
    // a missing record.
    std::vector<MekPrintfValue> zeros(MEK_PRINTF_MAX_ARGS + 1,
                                      MekPrintfValue{MEK_VALUE_INTEGER, 0, 0.0L, nullptr});
    // Positions named ("%7$d") and counted ("%d").
    for (bool named : {true, false}) {
        std::string format;
        for (int32_t i = 1; i <= MEK_PRINTF_MAX_ARGS; i++)
            format += named ? "%" + std::to_string(i) + "$d" : "%d";
        Out all;
        all.n = MekStringBuffPrintfA(nullptr, &all.b, format.c_str(), zeros.data(),
                                     MEK_PRINTF_MAX_ARGS);
        EXPECT_EQ(all.text(), std::string(MEK_PRINTF_MAX_ARGS, '0')) << named;
        // One more directive on the format that has just passed takes it over the limit.
        format += named ? "%" + std::to_string(MEK_PRINTF_MAX_ARGS + 1) + "$d" : "%d";
        Out tooMany;
        tooMany.n = MekStringBuffPrintfA(nullptr, &tooMany.b, format.c_str(), zeros.data(),
                                         MEK_PRINTF_MAX_ARGS + 1);
        EXPECT_EQ(tooMany.n, 0) << named;
    }
}

TEST(MekPrintfRecords, ParsingTypesEveryPosition) {
    MekPrintfSegList segs{0, 0, nullptr};
    MekPrintfArgList args{0, 0, nullptr};
    ASSERT_EQ(MekPrintfProcessFmts("a%*d", &segs, &args), 0);
    // The star takes a position of its own before the value, so one directive needs two arguments.
    ASSERT_EQ(args.count, 2);
    EXPECT_EQ(args.items[0].type, MEK_ARG_INT);
    EXPECT_EQ(segs.count, 2);
    MekPrintfDiscardLists(&segs, &args);
    EXPECT_EQ(args.items, nullptr);
}

} // namespace
