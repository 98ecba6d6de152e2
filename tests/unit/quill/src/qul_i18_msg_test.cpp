// Catalogue messages: parameters, formatting with typed checks, binding with the default
// texts, and the built-in tables.
#include "quill/src/qul_i18_msg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orl/orl_catalog.h"
#include "orl/orl_codeset.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_messages.h"
#include "quill/src/util/ferm_string.h"

namespace {

// One parameter of a case: type and value.
struct P {
    int32_t type;
    const char* text;
    int32_t i;
    double d;
};
P S(const char* t) {
    return P{QUL_PARM_STRING, t, 0, 0.0};
}
P I(int32_t v) {
    return P{QUL_PARM_INT, nullptr, v, 0.0};
}
P L(int32_t v) {
    return P{QUL_PARM_LONG, nullptr, v, 0.0};
}
P B(int32_t v) {
    return P{QUL_PARM_BOOL, nullptr, v, 0.0};
}
P C(int32_t v) {
    return P{QUL_PARM_CHAR, nullptr, v, 0.0};
}
P D(double v) {
    return P{QUL_PARM_DOUBLE, nullptr, 0, v};
}
P F(double v) {
    return P{QUL_PARM_FLOAT, nullptr, 0, v};
}

void add(QulI18Msg* m, const P& p) {
    switch (p.type) {
    case QUL_PARM_STRING:
        qulIntlAddI18MsgParmString(m, p.text);
        break;
    case QUL_PARM_INT:
        qulIntlAddI18MsgParmInt(m, p.i);
        break;
    case QUL_PARM_LONG:
        qulIntlAddI18MsgParmLong(m, p.i);
        break;
    case QUL_PARM_BOOL:
        qulIntlAddI18MsgParmBool(m, p.i);
        break;
    case QUL_PARM_CHAR:
        qulIntlAddI18MsgParmChar(m, p.i);
        break;
    case QUL_PARM_DOUBLE:
        qulIntlAddI18MsgParmDouble(m, p.d);
        break;
    default:
        qulIntlAddI18MsgParmFloat(m, static_cast<float>(p.d));
        break;
    }
}

std::string render(const char* catalog, int32_t number, const char* text,
                   const std::vector<P>& parms) {
    QulI18Msg* m = qulIntlAllocI18Msg(catalog, QUL_MSG_SET, number, text);
    for (const P& p : parms)
        add(m, p);
    char* out = qulIntlBindI18Msg(m);
    std::string s = out != nullptr ? out : "<none>";
    FermMemoryFree(out);
    qulIntlFreeI18Msg(m);
    return s;
}

// A rendering keeps its parsed format for the next one with the same text at the same place:
// texts of one length (which the allocator gives the same place) and texts changed in place
// are read again.
TEST(QulI18MsgBinding, EachRenderingReadsItsOwnFormat) {
    const struct {
        const char* text;
        std::vector<P> parms;
        const char* out;
    } cases[] = {
        {"a %d b", {I(-7)}, "a -7 b"},          {"a %d b", {I(2147483647)}, "a 2147483647 b"},
        {"c %s d", {S("xy")}, "c xy d"},        {"e %u f", {I(-1)}, "e 4294967295 f"},
        {"g %5d h", {I(42)}, "g    42 h"},      {"i %-3dj", {I(1)}, "i 1  j"},
        {"k %+d l", {I(3)}, "k +3 l"},          {"m %05d", {I(-42)}, "m -0042"},
        {"n %.3d o", {I(5)}, "n 005 o"},        {"p %i q", {I(-2147483647 - 1)}, "p -2147483648 q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(nullptr, 0, c.text, c.parms), c.out) << c.text;

    char text[] = "r %d s";
    EXPECT_EQ(QulAprintf(text, nullptr), nullptr); // no parameter for the position
    QulI18Msg* m = qulIntlAllocI18Msg(nullptr, QUL_MSG_SET, 0, "");
    qulIntlAddI18MsgParmInt(m, 9);
    QulParmList* parms = m->parms;
    const struct {
        const char* form;
        const char* out;
    } inPlace[] = {{"r %d s", "r 9 s"}, {"r %o s", "r 11 s"}, {"r%3d s", "r  9 s"}};
    for (const auto& c : inPlace) {
        memcpy(text, c.form, sizeof text);
        char* out = QulAprintf(text, parms);
        EXPECT_STREQ(out, c.out) << c.form;
        FermMemoryFree(out);
    }
    qulIntlFreeI18Msg(m);
}

TEST(QulI18MsgBinding, DefaultTextsOfTheLibraryCatalogue) {
    EXPECT_EQ(render(QUL_MSG_CATALOG, 61, qulMsgText(61), {S("a"), S("b"), S("c")}),
              "QULBC0061W Object 'a' exists but is of class 'b' instead of 'c' .");
    EXPECT_EQ(render(QUL_MSG_CATALOG, 75, qulMsgText(75), {S("/f"), I(0755), I(13)}),
              "QULMP0075W Could not set file /f to permission mode 755. The system error code is "
              " 13."); // "%3d" is a width, not a position
    EXPECT_EQ(render(QUL_MSG_CATALOG, 77, qulMsgText(77), {S("h"), I(0)}),
              "QULFH0077W Property 'maxFiles' will be ignored for file handler h, because the "
              "value  0 is not greater than zero.");
    EXPECT_EQ(render(QUL_MSG_CATALOG, 154, qulMsgText(154), {S("/d"), D(12.345), L(400), S("h")}),
              "QULFF0014W Could not delete all the oldest files in the FFDC directory /d to reduce "
              "the disk space below the first warning limit, 12.35 percent of the maxiumum disk "
              "space, 400 bytes, for handler, h.");
}

TEST(QulI18MsgBinding, AFormatThatCannotBeFilledGivesTheDefaultTextUnformatted) {
    struct Case {
        const char* format;
        std::vector<P> parms;
        const char* expected;
    } cases[] = {
        {"%1$s=%2$d", {S("x"), I(5)}, "x=5"},
        {"%1$s=%2$d", {S("x")}, "%1$s=%2$d"},       // a missing parameter
        {"%s %s", {S("a"), S("b"), S("c")}, "a b"}, // unused parameters are ignored
        {"%s", {S("")}, "%s"},                      // nothing written
        {"", {}, ""},
        {"%d", {S("text")}, "%d"},                  // a string under %d
        {"%2$s %1$f", {I(1), S("t")}, "%2$s %1$f"}, // an int under %f
        {"%p", {I(1)}, "%p"},
        {"%S", {S("t")}, "%S"},
        {"%s%1$S", {S("t")}, "%s%1$S"},     // one position narrow and wide
        {"%1$s%1$p", {S("t")}, "%1$s%1$p"}, // a second use that does not fit
        {"%q", {S("t")}, "%q"},
        {"%3$s", {S("a"), S("b"), S("c")}, "%3$s"}, // positions 1 and 2 unused
        {"%s|%s|%s|%s|%s",
         {I(-7), L(9), C('x'), D(0.5), B(1)},
         "-7|9|x|0.500000|\x01"}, // %s takes any parameter
        {"%c%c %lld %hhd %x", {C('o'), B(1), I(-1), I(300), L(-1)}, "o\x01 -1 300 ffffffff"},
        {"%.2f %e", {F(0.25), I(2)}, "%.2f %e"},
        {"%.2f %.1e", {F(0.25), D(2)}, "0.25 2.0e+00"},
        {"ab%ncd", {I(0)}, "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(nullptr, 0, c.format, c.parms), c.expected) << c.format;
}

// The build directory: the parent of the test program's directory.
std::string buildDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    std::string dir = exe.substr(0, exe.rfind('/'));
    return dir.substr(0, dir.rfind('/'));
}

// NLSPATH pointing at the test catalogue while the scope lasts; the cache is emptied after.
struct TestCatalogue {
    std::string saved;
    bool had;
    TestCatalogue() {
        const char* old = getenv("NLSPATH");
        had = old != nullptr;
        saved = had ? old : "";
        setenv("NLSPATH", (buildDir() + "/tests/fixtures/quill/nls/%L/%N.cat").c_str(), 1);
    }
    ~TestCatalogue() {
        orl_catclose_fully(orl_catopen(QUL_MSG_CATALOG, 0, nullptr));
        if (had)
            setenv("NLSPATH", saved.c_str(), 1);
        else
            unsetenv("NLSPATH");
    }
};

TEST(QulI18MsgBinding, TheCatalogueTextWhenItFitsElseTheDefault) {
    TestCatalogue catalogue;
    ASSERT_EQ(access((buildDir() + "/tests/fixtures/quill/nls/C/qulmsg.cat").c_str(), R_OK), 0);
    EXPECT_EQ(render(QUL_MSG_CATALOG, 61, qulMsgText(61), {S("a"), S("b"), S("c")}),
              "Objekt 'a' hat die Klasse 'b' statt 'c'.");
    // Too few parameters for the catalogue text: the default text, unformatted.
    EXPECT_EQ(render(QUL_MSG_CATALOG, 61, qulMsgText(61), {S("a"), S("b")}),
              "QULBC0061W Object '%1$s' exists but is of class '%2$s' instead of '%3$s' .");
    // The catalogue's "%d" does not match the default's "%s".
    EXPECT_EQ(render(QUL_MSG_CATALOG, 60, qulMsgText(60), {S("x")}),
              "QULBC0060W The object named 'x' is corrupt.");
    EXPECT_EQ(render(QUL_MSG_CATALOG, 62, qulMsgText(62), {S("k"), S("o")}),
              "QULBC0062W Class 'k' must be defined before object 'o' can be created.");
    // The catalogue uses position 1 as narrow and as wide text.
    EXPECT_EQ(render(QUL_MSG_CATALOG, 1, qulMsgText(1), {S("x")}),
              "QULLG01E No listeners are registered with the logger x.");
}

// The text QulAprintf gives for a format and two parameters; "<none>" for nothing.
std::string aprintf(const char* format, const P& first, const P& second) {
    QulI18Msg* m = qulIntlAllocI18Msg(nullptr, 0, 0, format);
    add(m, first);
    add(m, second);
    char* text = QulAprintf(format, m->parms);
    std::string s = text != nullptr ? text : "<none>";
    FermMemoryFree(text);
    qulIntlFreeI18Msg(m);
    return s;
}

TEST(QulI18MsgBinding, NoDirectiveReadsAParameterAsAnotherType) {
    // Every pair of directive and parameter type either fits or gives nothing. The kinds, in
    // the order of every row below: int 7, string t, char c, double 1.5, bool 1, long -2,
    // float 0.5.
    const std::vector<P> kinds = {I(7), S("t"), C('c'), D(1.5), B(1), L(-2), F(0.5)};
    const std::string N = "<none>";
    auto right = [](size_t width, const std::string& s) {
        return std::string(width - s.size(), ' ') + s;
    };
    // Directives of one parameter: the result by the kind of the first (the second unused).
    struct OneParm {
        const char* directive;
        std::vector<std::string> byFirst;
    };
    const OneParm oneParm[] = {
        {"%s", {"7", "t", "c", "1.500000", "\x01", "-2", "0.500000"}},
        {"%d", {"7", N, "99", N, "1", "-2", N}},
        {"%c", {"\x07", N, "c", N, "\x01", "\xFE", N}},
        {"%f", {N, N, N, "1.500000", N, N, "0.500000"}},
        {"%p", {N, N, N, N, N, N, N}},
        {"%n", {N, N, N, N, N, N, N}}, // fits anything, but writes nothing
        {"%S", {N, N, N, N, N, N, N}},
        {"%lc", {"\x07", N, "c", N, "\x01", "\xEF\xBF\xBE", N}}, // -2 is the unit FFFE
        {"%lld", {"7", N, "99", N, "1", "-2", N}},
        {"%hhn", {N, N, N, N, N, N, N}},
        {"%x", {"7", N, "63", N, "1", "fffffffe", N}},
        {"%2$s", {N, N, N, N, N, N, N}}, // position 1 unused
        {"%Le", {N, N, N, "1.500000e+00", N, N, "5.000000e-01"}},
    };
    for (const OneParm& row : oneParm) {
        for (size_t first = 0; first < kinds.size(); first++) {
            for (const P& second : kinds) {
                EXPECT_EQ(aprintf(row.directive, kinds[first], second), row.byFirst[first])
                    << row.directive << " first " << first << " second " << second.type;
            }
        }
    }
    // Directives of two parameters: the result by the kinds of the first (rows) and the
    // second (columns).
    struct TwoParms {
        const char* directive;
        std::vector<std::vector<std::string>> grid;
    };
    const TwoParms twoParms[] = {
        {"%*d", // the first is the width, the second the value
         {
             {"      7", N, "     99", N, "      1", "     -2", N},
             {N, N, N, N, N, N, N},
             {right(99, "7"), N, right(99, "99"), N, right(99, "1"), right(99, "-2"), N},
             {N, N, N, N, N, N, N},
             {"7", N, "99", N, "1", "-2", N},
             {"7 ", N, "99", N, "1 ", "-2", N}, // a negative width justifies left
             {N, N, N, N, N, N, N},
         }},
        {"%.*s", // the first is the precision, the second the text
         {
             {"7", "t", "c", "1.50000", "\x01", "-2", "0.50000"},
             {N, N, N, N, N, N, N},
             {"7", "t", "c", "1.500000", "\x01", "-2", "0.500000"},
             {N, N, N, N, N, N, N},
             {"7", "t", "c", "1", "\x01", "-", "0"},
             {"7", "t", "c", "1.500000", "\x01", "-2", "0.500000"}, // a negative one is none
             {N, N, N, N, N, N, N},
         }},
    };
    for (const TwoParms& row : twoParms) {
        for (size_t first = 0; first < kinds.size(); first++) {
            for (size_t second = 0; second < kinds.size(); second++) {
                EXPECT_EQ(aprintf(row.directive, kinds[first], kinds[second]),
                          row.grid[first][second])
                    << row.directive << " first " << first << " second " << second;
            }
        }
    }
    std::vector<P> two = {S("t"), I(3)};
    EXPECT_EQ(render(nullptr, 0, "%*d", two), "%*d");          // a string as a width
    EXPECT_EQ(render(nullptr, 0, "%1$s%2$*2$d", two), "t  3"); // an int as a width
}

TEST(QulI18MsgParms, CopiesComparisonsAndDefaultForms) {
    QulParm none{0, 0, 0.0f, 0.0, nullptr};
    QulParm one{QUL_PARM_INT, 1, 0.0f, 0.0, nullptr};
    QulParm oneLong{QUL_PARM_LONG, 1, 0.0f, 0.0, nullptr};
    char a[] = "a", a2[] = "a";
    QulParm sa{QUL_PARM_STRING, 0, 0.0f, 0.0, a};
    QulParm sa2{QUL_PARM_STRING, 0, 0.0f, 0.0, a2};
    EXPECT_EQ(QulCmpParms(nullptr, nullptr), 1);
    EXPECT_EQ(QulCmpParms(&one, &oneLong), 0);
    EXPECT_EQ(QulCmpParms(&sa, &sa2), 1);
    EXPECT_EQ(QulCmpParms(&one, nullptr), 0);
    QulParm* copy = QulCopyParm(&sa);
    EXPECT_EQ(QulCmpParms(copy, &sa), 1);
    EXPECT_NE(copy->text, sa.text);
    QulFreeParm(copy);
    (void)none;
    struct Case {
        const char* format;
        QulParm parm;
        const char* expected;
    } cases[] = {
        {nullptr, {QUL_PARM_BOOL, 1, 0.0f, 0.0, nullptr}, "\x01"},
        {nullptr, {QUL_PARM_CHAR, 'z', 0.0f, 0.0, nullptr}, "z"},
        {nullptr, {QUL_PARM_LONG, -5, 0.0f, 0.0, nullptr}, "-5"},
        {nullptr, {QUL_PARM_INT, 0, 0.0f, 0.0, nullptr}, "0"},
        {nullptr, {QUL_PARM_INT, INT32_MIN, 0.0f, 0.0, nullptr}, "-2147483648"},
        {nullptr, {QUL_PARM_LONG, INT32_MAX, 0.0f, 0.0, nullptr}, "2147483647"},
        {nullptr, {QUL_PARM_FLOAT, 0, 0.75f, 0.0, nullptr}, "0.750000"},
        {nullptr, {QUL_PARM_DOUBLE, 0, 0.0f, 2.5, nullptr}, "2.500000"},
        {nullptr, sa, "a"},
        {"%05d", {QUL_PARM_INT, 42, 0.0f, 0.0, nullptr}, "00042"},
        {"[%3s]", sa, "[  a]"},
        {"%.1f", {QUL_PARM_FLOAT, 0, 0.25f, 0.0, nullptr}, "0.3"}, // half up on the digits
    };
    for (const Case& c : cases) {
        char* text = qulParmToUTF8Str(c.format, &c.parm);
        EXPECT_STREQ(text, c.expected) << (c.format != nullptr ? c.format : "default");
        FermMemoryFree(text);
    }
    EXPECT_EQ(qulParmToUTF8Str(nullptr, nullptr), nullptr);
}

TEST(QulI18MsgTables, EntriesPlaceholdersAndTypos) {
    EXPECT_EQ(qulmsgCount, 166);
    EXPECT_EQ(qffdcmsgCount, 131);
    EXPECT_STREQ(qulMsgText(0), "qulmsg");
    EXPECT_STREQ(qffdcMsgText(0), "qffdcmsg");
    EXPECT_STREQ(qulMsgText(5), "unused000");
    EXPECT_STREQ(qulMsgText(11), "unused005");
    EXPECT_STREQ(qffdcMsgText(1), "unused000");
    EXPECT_STREQ(qffdcMsgText(10), "QULFF0010E Out of memory.");
    EXPECT_EQ(qulMsgText(166), nullptr);
    EXPECT_EQ(qulMsgText(-1), nullptr);
    EXPECT_EQ(qffdcMsgText(131), nullptr);
    EXPECT_STREQ(qulMsgText(33), "QULBC0033E A \"NULL\" value for parameter %1$s was passed to "
                                 "the function %2$s. The function call will be ignored.");
    EXPECT_NE(strstr(qulMsgText(161), "cannot be peformed"), nullptr);
    EXPECT_NE(strstr(qulMsgText(154), "of the maxiumum disk space"), nullptr);
    EXPECT_EQ(strncmp(qulMsgText(76), "QULFF0020W ", 11), 0);
    EXPECT_EQ(strncmp(qulMsgText(93), "QULWH0092E ", 11), 0);
    // The names of the numbers stand on the right messages.
    struct Named {
        int32_t number;
        const char* id;
    } named[] = {
        {QUL_MSG_NO_LISTENERS, "QULLG01E "},
        {QUL_MSG_NO_HOST, "QULLG0035E "},
        {QUL_MSG_BAD_PERMISSION_MASK, "QULMP0074W "},
        {QUL_MSG_BAD_FILTER_MODE, "QULFF0020W "},
        {QUL_MSG_MAX_BYTES_IGNORED, "QULFH0079W "},
        {QUL_MSG_BAD_ZIP_CMD, "QULFF0065E "},
        {QUL_MSG_DESC_BASIC_LOGGER, "Logger for basic messages"},
    };
    for (const Named& n : named)
        EXPECT_EQ(strncmp(qulMsgText(n.number), n.id, strlen(n.id)), 0) << n.id;
    EXPECT_STREQ(qffdcMsgText(QFFDC_MSG_NO_MEMORY), "QULFF0010E Out of memory.");
}

TEST(QulI18MsgOrl, TheLibraryEndsOrlOnlyWhenItStartedIt) {
    orl_uninit();
    ASSERT_FALSE(orl_initialised());
    qulI18InitOrl();
    EXPECT_TRUE(orl_initialised());
    qulI18UninitOrl();
    EXPECT_FALSE(orl_initialised()); // started by the library: ended by it
    orl_init();
    qulI18InitOrl();
    qulI18UninitOrl();
    EXPECT_TRUE(orl_initialised()); // started by the process: left to it
    qulI18UninitOrl();
    EXPECT_TRUE(orl_initialised());
}

TEST(QulI18MsgOutput, LocalOutputIsCutAt4095Bytes) {
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    qulI18PrintUTF8AsLocal(stdout, longText.c_str());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(4095, 'x'));
}

} // namespace
