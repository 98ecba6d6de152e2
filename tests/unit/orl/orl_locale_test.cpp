/*
 * Checks how locale and language names are reduced to short canonical forms, which names are tried
 * when a locale is set, and how the LANG variable is read. Most checks are tables of input and
 * expected text. The fallback test installs an acceptor function that stands in for the system's
 * verdict and logs the names offered to it in a shared list, so that list must be emptied before
 * each row. The last test changes the process environment and puts it back.
 */
#include "orl/orl_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "orl/orl_locale_impl.h"

namespace {

TEST(OrlLocaleNames, CanonicalLocale) {
    // Matching depends on the kind of name: "american" is an alias for "C" but "AMERICAN" passes
    // through unchanged, while "EN-us" is recased to "en_US". A form that does not fit, such as
    // "en_USA", is also kept.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"american", "C"},
        {"japanese", "ja_JP"},
        {"su", "fi"},
        {"Ar_AA", "ar"},
        {"EN-us", "en_US"},
        {"en_US.UTF-8", "en_US"},
        {"ENUS437", "en_US"},
        {"de_de.ISO8859-1", "de_DE"},
        {"en_USA", "en_USA"},
        {"en.UTF-8", "en"},
        {"en", "en"},
        {"C.UTF-8", "C.UTF-8"},
        {"fr_CA@euro", "fr_CA"},
        {"AMERICAN", "AMERICAN"},
    };
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(orl_canonical_loc(c.in, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Three bytes hold two characters and the terminator, so "de_DE" is cut to "de"; with size 0
    // the buffer keeps that text.
    char small[3] = "zz";
    orl_canonical_loc("de_DE", small, sizeof(small));
    EXPECT_STREQ(small, "de");
    orl_canonical_loc("de_DE", small, 0);
    EXPECT_STREQ(small, "de");
}

TEST(OrlLocaleNames, CanonicalLanguage) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"pt_PT", "pt_BR"}, {"fr_CA", "fr_FR"},         {"en_GB", "C"},        {"de_AT", "de"},
        {"zh_TW", "zh_TW"}, {"zh_CN.GB18030", "zh_CN"}, {"japanese", "ja_JP"}, {"C", "C"},
    };
    for (const auto& c : cases) {
        char out[32];
        orl_canonical_lang(c.in, out, sizeof(out));
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// Shared with the acceptors through a global because they are plain function pointers and cannot
// capture.
std::vector<std::string> tried;
bool acceptOnlyC(int, const char* name) {
    tried.push_back(name);
    return std::string(name) == "C";
}
bool acceptSjis(int, const char* name) {
    tried.push_back(name);
    return std::string(name) == "ja_JP.SJIS";
}

TEST(OrlLocaleNames, SetLocaleFallbackWalk) {
    // "C" ends the walk and is the result even when the acceptor refuses it: in the "de_AT.UTF-8"
    // row acceptSjis turns down all five names.
    const struct {
        const char* name;
        bool (*acceptor)(int, const char*);
        const char* result;
        std::vector<std::string> tries;
    } cases[] = {
        {"ja_JP.eucJP", acceptOnlyC, "C", {"ja_JP.eucJP", "ja", "ja_JP.PCK", "ja_JP.SJIS", "C"}},
        {"ja_JP.eucJP", acceptSjis, "ja_JP.SJIS", {"ja_JP.eucJP", "ja", "ja_JP.PCK", "ja_JP.SJIS"}},
        // The exact rows first, then the language's rows in order: "en" names the system's "C".
        {"en_US.ISO8859-15", acceptOnlyC, "C", {"en_US.ISO8859-15", "en_US", "en_US.UTF-8", "C"}},
        {"de_AT.UTF-8", acceptSjis, "C", {"de_AT.UTF-8", "de_AT", "de", "de_CH", "C"}},
        {"xx_YY", acceptOnlyC, "C", {"xx_YY", "C"}},
        {"C", acceptOnlyC, "C", {"C"}},
    };
    for (const auto& c : cases) {
        tried.clear();
        orlSetLocaleAcceptor(c.acceptor);
        EXPECT_STREQ(orl_setlocale(LC_ALL, c.name), c.result) << c.name;
        EXPECT_EQ(tried, c.tries) << c.name;
    }
    // The acceptor is set without a handle, so it must not stay installed for later tests.
    orlSetLocaleAcceptor(nullptr);
}

TEST(OrlLocaleNames, HandlesAndLang) {
    orl_loc* loc = orl_loc_new("EN-us");
    ASSERT_NE(loc, nullptr);
    EXPECT_STREQ(loc->name, "en_US");
    EXPECT_EQ(orl_loc_free(loc), 0);

    const char* saved = getenv("LANG");
    // Copied because changing the variable may invalidate the pointer from getenv; afterwards that
    // pointer is only compared with null.
    std::string keep = saved != nullptr ? saved : "";
    char out[16];
    unsetenv("LANG");
    orl_os_lang_name(out, sizeof(out));
    EXPECT_STREQ(out, "C");
    setenv("LANG", "", 1);
    orl_os_lang_name(out, sizeof(out));
    EXPECT_STREQ(out, "C");
    setenv("LANG", "de_DE.UTF-8", 1);
    // Six bytes are exactly "de_DE" and its terminator.
    orl_os_lang_name(out, 6);
    EXPECT_STREQ(out, "de_DE");
    if (saved != nullptr) {
        setenv("LANG", keep.c_str(), 1);
    } else {
        unsetenv("LANG");
    }
}

} // namespace
