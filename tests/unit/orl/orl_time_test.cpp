/*
 * Checks time formatting and parsing when the format and the text are in a code set other than the
 * default one. Expected strings are written in UTF-8 and pass through local() into the EBCDIC set
 * before they are compared, while a null handle takes them as they are. The cases also fix the
 * buffer limit and the different return values of orl_strptime.
 */
#include "orl/orl_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "orl/orl_convert.h"
#include "orl_test_support.h"

namespace {

struct tm sampleTime() {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 11 is December; the day set below, 21 December 2026, is a Monday,
    // weekday 1.
    t.tm_mon = 11;
    t.tm_mday = 21;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 1;
    return t;
}

// UTF-8 text in the code set.
std::string local(orl_cs* cs, const char* utf8) {
    char out[128];
    // With length -1 the count includes the closing NUL, hence n - 1 below; a failed conversion
    // gives an empty string.
    int n = orl_from_utf8(cs, utf8, -1, out, sizeof(out));
    return std::string(out, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

TEST(OrlTime, FormatsThroughAnotherCodeSet) {
    orl_cs* ebcdic = orltest::openGenerated("IBM037");
    ASSERT_NE(ebcdic, nullptr);
    const struct tm t = sampleTime();
    struct Case {
        orl_cs* cs;
        size_t size;
        const char* format;   // UTF-8, converted into cs
        const char* expected; // UTF-8; null: returns 0
    };
    const Case cases[] = {
        {ebcdic, 64, "%Y-%m-%d %H:%M:%S", "2026-12-21 14:05:09"},
        {ebcdic, 64, "Tag %d.", "Tag 21."},
        {ebcdic, 10, "%Y-%m-%d", "2026-12-21" /* 10 bytes and the NUL do not fit */},
        {ebcdic, 11, "%Y-%m-%d", "2026-12-21"},
        {ebcdic, 64, "", nullptr},
        {nullptr, 64, "%Y.%m.%d", "2026.12.21"}, // the default code set formats directly
    };
    for (const auto& c : cases) {
        std::string format = c.cs != nullptr ? local(c.cs, c.format) : c.format;
        char buffer[64];
        // The filler makes the check for the NUL at buffer[n] meaningful.
        memset(buffer, 'z', sizeof(buffer));
        size_t n = orl_strftime(c.cs, nullptr, buffer, c.size, format.c_str(), &t);
        std::string want =
            c.expected == nullptr ? "" : (c.cs != nullptr ? local(c.cs, c.expected) : c.expected);
        // The NUL needs room too: the 10-byte date in a size of 10 gives 11 > 10 and must return
        // 0, while size 11 fits.
        if (c.expected == nullptr || want.size() + 1 > c.size) {
            EXPECT_EQ(n, 0u) << c.format << " size " << c.size;
            continue;
        }
        EXPECT_EQ(std::string(buffer, n), want) << c.format;
        EXPECT_EQ(buffer[n], '\0');
    }
    // A failed call leaves the library's handles working.
    char buffer[32];
    EXPECT_EQ(
        orl_strftime(ebcdic, nullptr, buffer, sizeof(buffer), local(ebcdic, "%Y").c_str(), &t), 4u);
    orl_cs_free(ebcdic);
}

TEST(OrlTime, ParsesThroughAnotherCodeSet) {
    orl_cs* ebcdic = orltest::openGenerated("IBM037");
    ASSERT_NE(ebcdic, nullptr);
    std::string text = local(ebcdic, "2026-12-21 14:05");
    std::string format = local(ebcdic, "%Y-%m-%d %H:%M");
    struct tm t {};
    // Through another code set a successful parse returns the start of the text; with a null
    // handle, below, it returns the place after the parsed part, plain + 10.
    EXPECT_EQ(orl_strptime(ebcdic, nullptr, text.c_str(), format.c_str(), &t), text.c_str());
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mday, 21);
    EXPECT_EQ(t.tm_min, 5);
    EXPECT_EQ(orl_strptime(ebcdic, nullptr, local(ebcdic, "x").c_str(), format.c_str(), &t),
              nullptr);
    const char* plain = "2026-01-02 rest";
    EXPECT_EQ(orl_strptime(nullptr, nullptr, plain, "%Y-%m-%d", &t), plain + 10);
    orl_cs_free(ebcdic);
}

} // namespace
