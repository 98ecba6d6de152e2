/*
 * Tests code-set names, handles and start-up of the library. Names are normalised before lookup,
 * and two pieces of process-wide state steer the results: the default handle and the OS code-set
 * name. Tests that change either put it back, or use Restart, which stops the library, sets the
 * environment and starts it again, because the default code set is chosen at start-up.
 */
#include "orl/orl_codeset.h"

#include <gtest/gtest.h>

#include <string>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"
#include "orl_test_support.h"

namespace {

// Upper-cases, drops hyphens and underscores, and strips a leading CORVANE. OS and WIN become the
// normalised OS name, but as whole names: DOSX stays DOSX.
TEST(OrlCodesetNames, Normalisation) {
    orlSetOsCodesetName("ISO-8859-1");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"iso-8859-1", "ISO88591"}, {"ISO_8859-1", "ISO88591"},
        {"ISO88591", "ISO88591"},   {"utf-8", "UTF8"},
        {"CORVANE-943", "943"},     {"corvane943", "943"},
        {"os", "ISO88591"},         {"WIN", "ISO88591"},
        {"DOSX", "DOSX"},           {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_EQ(orlNormaliseName(c.in, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Four bytes hold three characters and the NUL, so "abcdef" is cut to "ABC". A size of zero is
    // reported with 1.
    char small[4];
    orlNormaliseName("abcdef", small, sizeof(small));
    EXPECT_STREQ(small, "ABC");
    EXPECT_EQ(orlNormaliseName("x", small, 0), 1);
    orlSetOsCodesetName(nullptr);
}

TEST(OrlCodesetHandles, BuiltinsAndDefaultRole) {
    orl_init();
    orl_cs* utf8 = orl_cs_new("utf-8");
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(orl_cs_new("UTF8"), utf8);
    EXPECT_STREQ(orl_get_cs_name(utf8), "UTF8");
    EXPECT_EQ(orl_cs_free(utf8), 0);
    EXPECT_EQ(orl_cs_new("utf8"), utf8); // freeing a built-in has no effect

    orl_cs* saved = orl_get_def_cs();
    orl_cs* mine = orl_cs_new("INTERNAL37");
    ASSERT_NE(mine, nullptr);
    orl_cs* other = orl_cs_new("INTERNAL37"); // a new handle each time
    EXPECT_NE(other, mine);
    orl_cs_free(other);
    orl_set_def_cs(mine);
    EXPECT_EQ(orl_get_def_cs(), mine);
    // Freeing the handle that is the current default leaves the built-in OS set in its place, not
    // a dangling default.
    orl_cs_free(mine);
    EXPECT_STREQ(orl_get_cs_name(nullptr), "OS");
    orl_set_def_cs(saved);
}

TEST(OrlCodesetEnvironment, DirectoriesGoThroughTheEnvironment) {
    EXPECT_EQ(orl_set_dir("/opt/x/codeset"), 0);
    EXPECT_STREQ(orl_get_dir(), "/opt/x/codeset");
    EXPECT_EQ(orl_set_nlspath("/opt/x/nls/%L/%N.cat"), 0);
    EXPECT_EQ(orl_prepend_nlspath("/a/%N"), 0);
    EXPECT_STREQ(orl_get_nlspath(), "/a/%N:/opt/x/nls/%L/%N.cat");
}

// Restarts the library with a table directory, an ORL_CODESET and an OS code-set name, and
// stops it again at the end.
struct Restart {
    // The order matters: the directory, the variable and the OS name must be in place before
    // orl_init chooses the default.
    Restart(const char* orlCodeset, const char* osName) {
        orl_uninit();
        orl_set_dir(orltest::buildDir().c_str());
        if (orlCodeset != nullptr) {
            setenv("ORL_CODESET", orlCodeset, 1);
        } else {
            unsetenv("ORL_CODESET");
        }
        orlSetOsCodesetName(osName);
        orl_init();
    }
    ~Restart() {
        orl_uninit();
        unsetenv("ORL_CODESET");
        orlSetOsCodesetName(nullptr);
    }
};

TEST(OrlCodesetInit, DefaultCodeSet) {
    const struct {
        const char* orlCodeset;
        const char* osName;
        const char* defaultName;
    } cases[] = {
        {nullptr, "ISO-8859-1", "ISO-8859-1"},
        {nullptr, "", "ISO-8859-1"},               // no name from the locale
        {nullptr, "ANSI_X3.4-1968", "ISO-8859-1"}, // the C locale, through its alias
        {nullptr, "UTF-8", "UTF8"},
        {nullptr, "EUC-JP", "EUC-JP"},
        {"", "SHIFT_JIS", "SHIFT_JIS"},
        {"cp1252", "UTF-8", "CP1252"},
        {"no-such-set", "UTF-8", "ISO-8859-1"}, // then DEFAULT
    };
    for (const auto& c : cases) {
        // Built inside the loop body, so the library is stopped again before the next case starts.
        Restart restart(c.orlCodeset, c.osName);
        EXPECT_STREQ(orl_get_cs_name(nullptr), c.defaultName) << c.osName;
    }
}

TEST(OrlCodesetInit, FreeingTheDefaultFallsBackToTheBuiltin) {
    Restart restart(nullptr, "ISO-8859-1");
    orl_cs* def = orl_get_def_cs();
    ASSERT_STREQ(orl_get_cs_name(def), "ISO-8859-1");
    uint32_t size = 0;
    EXPECT_NE(orl_cs_table(def, &size), nullptr);
    EXPECT_GE(size, 1760u);

    // The duplicate shares the original's table. Converting E9 to the two bytes C3 A9 after the
    // duplicate is freed shows the table is still there.
    orl_cs* dup = orl_dup_handle(def);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->notOwned, 1);
    EXPECT_EQ(orl_cs_table(dup, nullptr), orl_cs_table(def, nullptr));
    orl_cs_free(dup); // leaves the table to the original
    char out[4];
    EXPECT_EQ(orl_to_utf8(def, "\xE9", 1, out, sizeof(out)), 2);

    orl_cs_free(def);
    EXPECT_EQ(orl_get_def_cs(), orlBuiltinOs());
    orl_set_def_cs(nullptr);
    EXPECT_EQ(orl_get_def_cs(), orlBuiltinOs());
}

} // namespace
