#include "orl/orl_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent/common/trace/marlagt.h"
#include "orl_test_support.h"

namespace {

using orltest::TempDir;

const char* const DEFAULT = "<default>";

std::string fixture(const char* name) {
    return orltest::buildDir() + "/tests/fixtures/orl/catalogs/" + name + ".cat";
}

void putInt(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

// A catalogue with set 1, message 1 = text.
std::string oneMessageCatalogue(const std::string& text) {
    std::string out = "*nazgul*";
    for (int32_t v : {1, 0, 0, 1, 28})
        putInt(out, v);
    for (int32_t v : {1, 0, 56, 68, static_cast<int32_t>(text.size() + 1), 1, 0})
        putInt(out, v);
    for (int32_t v : {1, 0, 0})
        putInt(out, v);
    return out + text + '\0';
}

// Saves an environment variable and puts it back.
struct EnvGuard {
    std::string name;
    std::optional<std::string> saved;
    explicit EnvGuard(const char* n) : name(n) {
        const char* v = getenv(n);
        if (v != nullptr)
            saved = v;
    }
    void set(const char* v) {
        if (v == nullptr)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), v, 1);
    }
    ~EnvGuard() { set(saved ? saved->c_str() : nullptr); }
};

// The text of set 1, message 1 of a catalogue found by the search, or "" when none is found.
std::string foundText(const char* name, int flags, const char* locale) {
    orl_cat* cat = orl_catopen(name, flags, locale);
    if (cat == nullptr)
        return "";
    std::string text = orl_catgets(cat, 1, 1, "", orl_cs_new("utf-8"));
    orl_catclose(cat);
    return text;
}

struct Lookup {
    int set;
    int msg;
    const char* defaultText;
    const char* expected; // DEFAULT: the default text itself comes back
};

struct ReaderCase {
    const char* fixture;
    bool opens;
    std::vector<Lookup> lookups;
};

const Lookup HELLO{1, 1, "", "Hello"};
const Lookup SET3{3, 9, "\n%1$s version %2$s - Build %3$s\n\n", "%3$s|%2$s|%1$s\n"};
const Lookup SET1_DEFAULT{1, 1, "", DEFAULT};

TEST(OrlCatalogReader, FilesGoodAndCorrupt) {
    const ReaderCase cases[] = {
        {"sample",
         true,
         {HELLO,
          SET3,
          {1, 2, "Bye, %1$s!", "Bye %1$s"},
          {1, 3, "", "Hello"}, // shares message 1's text
          {2, 1, "", DEFAULT}, // the invalid set is not there
          {1, 0, "", DEFAULT},
          {-1, 1, "", DEFAULT},
          {1, 99, "", DEFAULT},
          {99, 1, "", DEFAULT},
          {3, 10, "%1$s %2$s", DEFAULT},       // more directives than the default
          {3, 11, "count", DEFAULT},           // %n that the default does not have
          {3, 9, "%1$d %2$s %3$s", DEFAULT}}}, // another conversion at position 1
        {"bad_magic", false, {}},
        {"major_2", false, {}},
        {"set_count_0", false, {}},
        {"set_count_huge", false, {}},
        {"set_cycle", false, {}},
        {"set_outside", false, {}},
        {"truncated_text", true, {HELLO, {3, 9, "\n%1$s version %2$s - Build %3$s\n\n", DEFAULT}}},
        {"text_offset_outside", true, {SET1_DEFAULT, SET3}},
        {"text_offset_negative", true, {SET1_DEFAULT, SET3}},
        {"text_unterminated", true, {SET1_DEFAULT, SET3}},
        {"area_length_huge", true, {SET1_DEFAULT, SET3}},
        {"message_count_negative", true, {SET1_DEFAULT, SET3}},
        {"message_count_huge", true, {SET1_DEFAULT, SET3}},
        {"overlapping", true, {HELLO, {1, 2, "", "llo"}, {1, 3, "", "Hello"}}},
    };
    orl_cs* utf8 = orl_cs_new("utf-8");
    for (const auto& c : cases) {
        orl_cat* cat = orl_catopen(fixture(c.fixture).c_str(), 0, nullptr);
        ASSERT_EQ(cat != nullptr, c.opens) << c.fixture;
        for (const auto& l : c.lookups) {
            const char* got = orl_catgets(cat, l.set, l.msg, l.defaultText, utf8);
            if (l.expected == DEFAULT) {
                EXPECT_EQ(got, l.defaultText) << c.fixture << " " << l.set << "/" << l.msg;
            } else {
                EXPECT_STREQ(got, l.expected) << c.fixture << " " << l.set << "/" << l.msg;
            }
        }
        if (cat != nullptr) {
            EXPECT_EQ(orl_catclose(cat), 0);
        }
    }
    EXPECT_EQ(orl_catopen(fixture("missing").c_str(), 0, nullptr), nullptr);
}

// A catalogue text is used only when every directive takes, at its position, a type that the
// default text takes there; the rest get the default text.
TEST(OrlCatalogReader, DirectivesAgreePositionByPosition) {
    struct AgreeCase {
        const char* text;
        const char* defaultText;
        bool used;
    };
    const AgreeCase cases[] = {
        {"%2$s %1$d", "%d %s", true},
        {"%1$s%d%d", "%d %d", false},      // position 1 also as a text
        {"%1$S", "%s", false},             // wide text over a narrow one
        {"%1$S%s", "%s", false},           // the same, before the narrow use
        {"%1$s %1$S %1$s", "%1$s", false}, // one of three uses differs
        {"%1$d %1$lld", "%1$lld", false},  // 32 and 64 bits at one position
        {"%1$x", "%1$d (0x%1$x)", true},   // one of the types the default takes there
        {"%1$d%1$u", "%1$d", false},
        {"%*d", "%1$d%2$d", true},  // a width is an int
        {"%1$*2$d", "%d%s", false}, // position 2 is a text in the default
    };
    orl_cs* utf8 = orl_cs_new("utf-8");
    for (const auto& c : cases) {
        TempDir root;
        orltest::writeFile(root.file("kat.cat"), oneMessageCatalogue(c.text));
        orl_cat* cat = orl_catopen(root.file("kat.cat").c_str(), 0, nullptr);
        ASSERT_NE(cat, nullptr) << c.text;
        const char* got = orl_catgets(cat, 1, 1, c.defaultText, utf8);
        EXPECT_STREQ(got, c.used ? c.text : c.defaultText) << c.text << " for " << c.defaultText;
        EXPECT_EQ(orl_catclose(cat), 0);
    }
}

TEST(OrlCatalogReader, TextInTheCallersCodeSet) {
    orl_cs* latin1 = orltest::openGenerated("ISO8859-1");
    ASSERT_NE(latin1, nullptr);
    orl_cat* cat = orl_catopen(fixture("sample").c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(orl_catgets(cat, 3, 12, "x %1$d", orl_cs_new("utf-8")), "caf\xC3\xA9 %1$d");
    EXPECT_STREQ(orl_catgets(cat, 3, 12, "x %1$d", latin1), "caf\xE9 %1$d");
    // The default code set's copy is made at the message's first request and then kept.
    orl_cs* saved = orl_get_def_cs();
    orl_set_def_cs(latin1);
    const char* copy = orl_catgets(cat, 3, 12, "x %1$d", nullptr);
    EXPECT_STREQ(copy, "caf\xE9 %1$d");
    EXPECT_EQ(orl_catgets(cat, 3, 12, "x %1$d", nullptr), copy);
    orl_set_def_cs(saved);
    orl_catclose(cat);
    orl_cs_free(latin1);
}

struct SearchCase {
    const char* rule;
    std::vector<const char*> files; // directories under the root holding the catalogue
    int flags;
    const char* expected; // the directory whose catalogue is found, "" for none
};

TEST(OrlCatalogSearch, TemplateElementsAndLocaleSteps) {
    const SearchCase cases[] = {
        {"canonical locale first", {"a/de_DE", "a/de", "a/C"}, 0, "a/de_DE"},
        {"two-letter language next", {"a/de", "a/C", "b/de"}, 0, "a/de"},
        {"C before the next element", {"a/C", "b/de"}, 0, "a/C"},
        {"the second element by language", {"b/de"}, 0, "b/de"},
        {"the second element's C", {"b/C"}, 0, "b/C"},
        {"nothing found", {"a/fr", "b/fr"}, 0, ""},
        {"C step skipped", {"a/C"}, ORL_CAT_NO_C, ""},
        {"language steps skipped",
         {"a/de", "b/de"},
         ORL_CAT_NO_TWO_LETTER | ORL_CAT_NO_CANON_LANG,
         "b/de"},
    };
    EnvGuard nlspath("NLSPATH");
    for (const auto& c : cases) {
        TempDir root;
        for (const char* dir : c.files) {
            root.subdir(dir);
            orltest::writeFile(root.file(dir) + "/kat.cat", oneMessageCatalogue(dir));
        }
        std::string templ = root.path + "/a/%L/%N.cat:" + root.path + "/b/%l/%N.cat";
        nlspath.set(templ.c_str());
        EXPECT_EQ(foundText("kat", c.flags, "de_DE.UTF-8"), c.expected) << c.rule;
    }
}

TEST(OrlCatalogSearch, Expansion) {
    struct ExpandCase {
        const char* element; // after the root
        const char* locale;
        const char* dir; // where the file is
    };
    const ExpandCase cases[] = {
        {"/%t/%N.cat", "fr_CA.ISO8859-1", "CA"}, // the canonical name has no code set
        {"/x%c/%N.cat", "fr_CA.ISO8859-1", "x"},
        {"/%l/%N.cat", "japanese", "ja"},   // alias: ja_JP
        {"/p%q/%N.cat", "C", "p%q"},        // an unknown % stays as it is
        {"/%N.cat;/never/%N.cat", "C", ""}, // ";" separates too
    };
    EnvGuard nlspath("NLSPATH");
    for (const auto& c : cases) {
        TempDir root;
        std::string dir = std::string(c.dir).empty() ? root.path : root.subdir(c.dir);
        orltest::writeFile(dir + "/kat.cat", oneMessageCatalogue("found"));
        std::string templ = root.path + c.element;
        nlspath.set(templ.c_str());
        EXPECT_EQ(foundText("kat", 0, c.locale), "found") << c.element;
    }
}

TEST(OrlCatalogSearch, NeverTheCurrentDirectory) {
    TempDir root;
    orltest::writeFile(root.file("kat.cat"), oneMessageCatalogue("cwd"));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(root.path.c_str()), 0);
    EnvGuard nlspath("NLSPATH");
    for (const char* templ : {static_cast<const char*>(nullptr), "", "%N.cat", "./%N.cat"}) {
        nlspath.set(templ);
        EXPECT_EQ(orl_catopen("kat", 0, "C"), nullptr) << (templ != nullptr ? templ : "unset");
    }
    EXPECT_EQ(orl_catgets(nullptr, 1, 1, DEFAULT, nullptr), DEFAULT);
    ASSERT_EQ(chdir(saved), 0);
}

TEST(OrlCatalogSearch, LocaleFromTheEnvironment) {
    struct EnvCase {
        int flags;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const EnvCase cases[] = {
        {0, "fr", "it", "de_DE.UTF-8", "de_DE"},
        {ORL_CAT_LOCALE_FROM_ENV, "fr", "it", "de_DE.UTF-8", "fr"},
        {ORL_CAT_LOCALE_FROM_ENV, nullptr, "it", "de_DE.UTF-8", "it"},
        {ORL_CAT_LOCALE_FROM_ENV, "", "it", "de_DE.UTF-8", "C"}, // empty counts as set
        {ORL_CAT_LOCALE_FROM_ENV, nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {0, nullptr, nullptr, nullptr, "C"},
        {0, nullptr, nullptr, "", "C"},
    };
    EnvGuard nlspath("NLSPATH"), lcAll("LC_ALL"), lcMessages("LC_MESSAGES"), lang("LANG");
    TempDir root;
    for (const char* dir : {"de_DE", "fr", "it", "C"}) {
        root.subdir(dir);
        orltest::writeFile(root.file(dir) + "/kat.cat", oneMessageCatalogue(dir));
    }
    std::string templ = root.path + "/%L/%N.cat";
    nlspath.set(templ.c_str());
    for (const auto& c : cases) {
        lcAll.set(c.lcAll);
        lcMessages.set(c.lcMessages);
        lang.set(c.lang);
        EXPECT_EQ(
            foundText("kat", c.flags | ORL_CAT_NO_TWO_LETTER | ORL_CAT_NO_CANON_LANG, nullptr),
            c.expected)
            << c.flags << " " << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(OrlCatalogCache, SameHandleEvictionAndClose) {
    TempDir root;
    std::string path = root.file("first.cat");
    orltest::writeFile(path, oneMessageCatalogue("old"));
    orl_cs* utf8 = orl_cs_new("utf-8");
    orl_cat* first = orl_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(orl_catgets(first, 1, 1, "", utf8), "old");
    // A new file under the same path: the cached catalogue is kept while it is cached.
    orltest::writeFile(path + ".new", oneMessageCatalogue("new"));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(orl_catopen(path.c_str(), 0, nullptr), first);
    EXPECT_EQ(orl_catclose(first), 0);
    EXPECT_EQ(orl_catclose(first), 0);
    EXPECT_EQ(orl_catclose(first), -1); // no use left
    orl_cat* again = orl_catopen(path.c_str(), 0, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_STREQ(orl_catgets(again, 1, 1, "", utf8), "old");

    // An entry in use is never evicted; once closed, ten further catalogues may evict it.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            std::string other =
                root.file("other" + std::to_string(round) + "_" + std::to_string(i) + ".cat");
            orltest::writeFile(other, oneMessageCatalogue("other"));
            orl_cat* cat = orl_catopen(other.c_str(), 0, nullptr);
            ASSERT_NE(cat, nullptr);
            EXPECT_EQ(orl_catclose(cat), 0);
        }
        if (round == 0) {
            EXPECT_STREQ(orl_catgets(again, 1, 1, "", utf8), "old");
            EXPECT_EQ(orl_catclose(again), 0);
        }
    }
    orl_cat* reread = orl_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(reread, nullptr);
    EXPECT_STREQ(orl_catgets(reread, 1, 1, "", utf8), "new");

    int bogus = 0;
    EXPECT_EQ(orl_catclose(reinterpret_cast<orl_cat*>(&bogus)), -1);
    EXPECT_EQ(orl_catclose(nullptr), -1);
    EXPECT_EQ(orl_catclose_fully(nullptr), -1);
    EXPECT_EQ(orl_catclose_fully(reread), 0);
    // Every handle is invalid now: the default text comes back.
    EXPECT_EQ(orl_catgets(reread, 1, 1, DEFAULT, utf8), DEFAULT);
    EXPECT_EQ(orl_catclose(reread), -1);
}

TEST(OrlCatalogAgent, BuiltCatalogueHoldsEveryDefaultText) {
    orl_cat* cat = orl_catopen((orltest::buildDir() + "/nls/C/marlagt.cat").c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    orl_cs* utf8 = orl_cs_new("utf-8");
    for (int n = 1; n < MARLAGT_COUNT; ++n) {
        // A copy of the default, so that a text equal to it can only come from the file.
        std::string def = marlagt[n];
        const char* got = orl_catgets(cat, MARLAGT_SET, n, def.c_str(), utf8);
        EXPECT_NE(got, def.c_str()) << n;
        EXPECT_STREQ(got, marlagt[n]) << n;
    }
    EXPECT_EQ(orl_catgets(cat, MARLAGT_SET, MARLAGT_COUNT, DEFAULT, utf8), DEFAULT);
    orl_catclose(cat);
}

} // namespace
