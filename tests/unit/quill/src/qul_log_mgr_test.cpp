// The configuration registry and the properties reader: the reader's byte rules on fixture
// files, the parent rule, inherited and typed look-ups.
#include "quill/src/qul_log_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quill/src/qul_log.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_prop_list.h"

namespace {

const std::string FIXTURES = std::string(KESTRUN_FIXTURES) + "/quill/";

// A properties file with the given bytes, removed at the end of the scope.
struct TempFile {
    // mkstemp replaces the six X's in place, so this must be a writable array, and afterwards it
    // holds the real name that the tests open and the destructor unlinks.
    char path[32] = "/tmp/qulpropsXXXXXX";
    explicit TempFile(const std::string& bytes) {
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path); }
};

// The toolkit, open on the given file (or on none).
struct Open {
    // Tests declare the TempFile before the Open. Destruction runs in reverse, so the toolkit is
    // closed before its file is removed, also when an ASSERT leaves the test early.
    int result;
    explicit Open(const char* path) : result(QulOpenToolkit(path)) {}
    ~Open() { QulCloseToolkit(); }
};

// The stored value of object / property, or "<none>".
std::string stored(const char* object, const char* property) {
    // Asked first because QulLogMgrGetCfg registers a node for a name that has none, so a plain
    // look-up would change the registry under test.
    if (QulLogMgrHasCfg(object) == 0)
        return "<none>";
    QulObjCfg* node = QulLogMgrGetCfg(object);
    int found = 0;
    char* value = QulGetObjCfgProp(node, property, &found);
    // The found flag separates a missing property from one stored as an empty text. The text is
    // copied here because the value is freed on the next line.
    std::string s = found != 0 ? value : "<none>";
    FermMemoryFree(value);
    QulReleaseObjCfg(node);
    return s;
}

// The last dot that is not part of an escape splits a key into object and property, so a.b.c is
// property c of object a.b. The expected "\xC3\xA9" and "A" are separate literals because a hex
// escape would otherwise take the A as another digit. Object c has no property d because its line
// was joined to the value of g.h.
TEST(QulPropsReaderRules, EveryEscapeBlankAndSeparatorForm) {
    Open tk((FIXTURES + "escapes.properties").c_str());
    ASSERT_EQ(tk.result, 1);
    struct Case {
        const char* object;
        const char* property;
        const char* value;
    } cases[] = {
        {"first", "line", ""},
        {"a.b", "c", "x y "},
        {"a", "b", "c"},
        {"a2", "b", "c"},
        {"key with blanks", "p", "1"},
        {"k=e:y\\", "p", "2"},
        {"x", "p", "abcdef"},
        {"x", "y",
         "\xC3\xA9"
         "A"},
        {"x", "z", "\xC3\xA9"},
        {"x", "q", "\"'\\ "},
        {"=a", "b", "1"},
        {":c", "d", "2"},
        {"k", "m#n", "v"},
        {"k", "p", "#v"},
        {"k", "q", "!v"},
        {"k", "r", "lead"},
        {"u", "v", "one"},    // \u0000 ends the value
        {"g", "h", "xc.d=1"}, // the empty line after the continuation is swallowed
        {"c", "d", "<none>"},
        {"e", "f", ""},
        {"last", "key", ""}, // a key alone at the end of the file
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored(c.object, c.property), c.value) << c.object << " / " << c.property;
    QulObjCfg* node = QulLogMgrGetCfg("x");
    EXPECT_EQ(QulObjCfgIsFromFile(node), 1);
    std::vector<std::string> order;
    for (QulStringToStringMapIter it = QulObjCfgProperties(node); it != nullptr; it = it->next)
        order.push_back(it->key);
    // Compared as a sequence: p, y, z, q is not alphabetical, so a store that sorted its keys
    // would fail here.
    EXPECT_EQ(order, (std::vector<std::string>{"p", "y", "z", "q"}));
    QulReleaseObjCfg(node);
}

// A carriage return left in a value would show up here, as "1\r" is not equal to "1".
TEST(QulPropsReaderRules, CarriageReturnsReadLikeLineFeeds) {
    Open tk((FIXTURES + "crlf.properties").c_str());
    ASSERT_EQ(tk.result, 1);
    EXPECT_EQ(stored("a", "b"), "1");
    EXPECT_EQ(stored("c", "d"), "2");
    EXPECT_EQ(stored("e", "f"), "3");
}

// A failed load is not rolled back: properties read before the bad line stay registered, the bad
// one is not stored, and reading stops there.
TEST(QulPropsReaderRules, AFailedReadKeepsTheLinesBeforeIt) {
    Open tk(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QulLoadAdditionalProperties((FIXTURES + "read_error.properties").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QUL0052E The value of property 'x.y' in the properties file could not be parsed, "
              "because it contains a backslash character that is not part of a valid escape "
              "sequence.\n");
    EXPECT_EQ(stored("before", "p"), "1");
    EXPECT_EQ(stored("x", "y"), "<none>");
    EXPECT_EQ(stored("after", "p"), "<none>");
}

// The same fault met while opening adds a second report with the file's path and leaves the
// toolkit closed. That is why this test calls QulOpenToolkit directly instead of using the Open
// guard.
TEST(QulPropsReaderRules, AFailedReadAtOpenReportsFiftyTwoThenFiftyOne) {
    std::string path = FIXTURES + "read_error.properties";
    testing::internal::CaptureStderr();
    EXPECT_EQ(QulOpenToolkit(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QUL0052E The value of property 'x.y' in the properties file could not be parsed, "
              "because it contains a backslash character that is not part of a valid escape "
              "sequence.\nQUL0051E The log manager could not read the properties file " +
                  path + ".\n");
    EXPECT_EQ(QulIsToolkitOpen(), 0);
}

TEST(QulPropsReaderRules, MalformedLinesFailTheRead) {
    const std::string message52 = "QUL0052E The value of property '%s' in the properties";
    struct Case {
        const char* bytes;
        const char* stderrStart; // "" for none; %s stands for x.y
    } cases[] = {
        {"x.y=a\\:b\n", "x.y"}, {"x.y=a\\=b\n", "x.y"}, {"x.y=a\\#b\n", "x.y"},
        {"x.y=a\\nb\n", "x.y"}, {"x.y=\\u00G1\n", ""},  {"x.y=\\u00e\n", ""},
        {"  =a.b=1\n", ""},     {"\t:a.b=1\n", ""},     {"nodot=1\n", ""},
        {".p=1\n", ""},         {"a.=1\n", ""},         {"a.b\n", ""},
        {"a.b \n", ""},         {"a\\q.b=1\n", ""},     {"a\\\n.b=1\n", ""},
    };
    // One toolkit serves all the cases, so the loop also shows that a failed load leaves it able
    // to take the next one.
    Open tk(nullptr);
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(QulLoadAdditionalProperties(file.path), 0) << c.bytes;
        std::string err = testing::internal::GetCapturedStderr();
        if (*c.stderrStart == '\0') {
            EXPECT_EQ(err, "") << c.bytes;
        } else {
            std::string expected = message52;
            // Puts the key in place of the two characters %s, giving "... property 'x.y' in the
            // properties". Only that much of the output is compared.
            expected.replace(expected.find("%s"), 2, c.stderrStart);
            EXPECT_EQ(err.substr(0, expected.size()), expected) << c.bytes;
        }
    }
    EXPECT_EQ(QulLoadAdditionalProperties("/nonexistent/marllog.properties"), 0);
}

TEST(QulPropsReaderRules, CommentsKeysAndValuesReadTheSameAcrossTheReadChunks) {
    // The reader takes the file 4096 bytes at a time: a comment, a plain value, a value with
    // escapes and a key each run over a chunk's end.
    const std::string longComment = "# " + std::string(5000, 'c') + "\n";
    const std::string plain(6000, 'v');
    std::string escaped;
    for (int i = 0; i < 900; i++)
        escaped += "ab\\u0041 \\\\";
    TempFile file(longComment + "a.b=" + plain + "\n! " + std::string(3000, '!') +
                  "\r\nc.d=x" + escaped + "\ne.f=1\ng." + std::string(2000, 'k') + " = y\n");
    Open tk(file.path);
    ASSERT_EQ(tk.result, 1);
    EXPECT_EQ(stored("a", "b"), plain);
    std::string expected = "x";
    for (int i = 0; i < 900; i++)
        expected += "abA \\";
    EXPECT_EQ(stored("c", "d"), expected);
    EXPECT_EQ(stored("e", "f"), "1");
    EXPECT_EQ(stored("g", std::string(2000, 'k').c_str()), "y");
}

// The length 16 is passed explicitly because a std::string built from the bare literal would end
// at the NUL and lose the rest of the file.
TEST(QulPropsReaderRules, ANulByteInAKeyIsAKeyByte) {
    // The key's run stops at the NUL, which the key then takes like any other byte: the
    // separator after it still ends the key, and the key reads as a text up to the NUL.
    TempFile file(std::string("x.y\0z = 2\nu.v=3\n", 16));
    Open tk(file.path);
    ASSERT_EQ(tk.result, 1);
    EXPECT_EQ(stored("x", "y"), "2");
    EXPECT_EQ(stored("u", "v"), "3");
}

TEST(QulPropsReaderRules, APropertyListKeepsKeysAndValuesUnchanged) {
    TempFile file("nodot = 1\na.b.c:x\\u0041\n");
    MekPropList list{0, 0, nullptr};
    EXPECT_EQ(MekPropListRead(file.path, &list), 1);
    int found = 0;
    EXPECT_STREQ(MekPropListPeekStr(&list, "nodot", &found), "1");
    EXPECT_STREQ(MekPropListPeekStr(&list, "a.b.c", &found), "xA");
    // Discarded only after the comparisons, since the peeked texts are read from the list and are
    // not freed by the caller.
    MekPropListDiscard(&list);
}

// CORE has no entry of its own, and neither has agentLogger.agentTraceLogger, so DEBUG_MAX reaches
// it from agentLogger across the gap.
TEST(QulConfigTree, ObjectsInheritFromTheirAncestorsOwnValueLast) {
    TempFile file("agentLogger.level=DEBUG_MAX\n");
    Open tk(file.path);
    ASSERT_EQ(tk.result, 1);
    QulObject* core = QulGetObject("agentLogger.agentTraceLogger.CORE", "qul_basiclogger");
    EXPECT_EQ(QulIsLoggable(core, QUL_LEVEL_DEBUG_MAX), 1);
    QulReleaseObject(core);
    // The object's own line comes before its ancestor's, so INFO winning shows that the place in
    // the tree decides, not the order of lines in the file.
    TempFile own("agentLogger.agentTraceLogger.CORE2.level=INFO\n"
                 "agentLogger.level=DEBUG_MAX\n");
    ASSERT_EQ(QulLoadAdditionalProperties(own.path), 1);
    QulObject* core2 = QulGetObject("agentLogger.agentTraceLogger.CORE2", "qul_basiclogger");
    EXPECT_EQ(QulIsLoggable(core2, QUL_LEVEL_DEBUG_MIN), 0);
    EXPECT_EQ(QulIsLoggable(core2, QUL_LEVEL_INFO), 1);
    QulReleaseObject(core2);
}

// A parent found at registration is kept, even when a closer one appears later, so y on a.b stays
// out of reach of a.b.c. A node that found none gets its parent afterwards, so p.q.r does see y on
// p.q.
TEST(QulConfigTree, TheParentIsTheLongestPrefixRegisteredFirst) {
    struct Case {
        const char* file;
        const char* node;
        const char* parent;
        const char* y; // the inherited y, or "<none>"
    } cases[] = {
        // a is registered before a.b.c: a.b, registered later, is not a.b.c's parent.
        {"a.x=1\na.b.c.x=2\na.b.y=3\n", "a.b.c", "a", "<none>"},
        // Nothing above p.q.r when it is registered: the parent is looked for again.
        {"p.q.r.x=2\np.q.y=3\n", "p.q.r", "p.q", "3"},
    };
    for (const Case& c : cases) {
        TempFile file(c.file);
        Open tk(file.path);
        ASSERT_EQ(tk.result, 1);
        QulObjCfg* node = QulLogMgrGetCfg(c.node);
        QulObjCfg* parent = QulObjCfgGetParent(node);
        char* name = QulObjCfgGetName(parent);
        EXPECT_STREQ(name, c.parent);
        // The name is a copy owned by the caller. The parent is likewise handed out with a
        // reference of its own, released below together with the node's.
        FermMemoryFree(name);
        EXPECT_EQ(stored(c.node, "x"), "2");
        EXPECT_EQ(stored(c.node, "y"), c.y);
        QulReleaseObjCfg(parent);
        QulReleaseObjCfg(node);
    }
}

// Registering a, a.b and a.b.c in this order makes each the parent of the next, so removing the
// middle one leaves a.b.c to be relinked.
TEST(QulConfigTree, RemovingANodeHandsItsChildrenToItsParent) {
    Open tk(nullptr);
    QulObjCfg* a = QulLogMgrGetCfg("a");
    QulObjCfg* ab = QulLogMgrGetCfg("a.b");
    QulObjCfg* abc = QulLogMgrGetCfg("a.b.c");
    // The name "/" is refused: no node is created, so there is nothing to release.
    EXPECT_EQ(QulLogMgrGetCfg("/"), nullptr);
    QulSetObjCfgProp(a, "k", "from a");
    // This ends the registry's entry only. The test still holds its own reference to the node and
    // gives it back at the end.
    QulLogMgrRemCfg(ab);
    EXPECT_EQ(QulLogMgrHasCfg("a.b"), 0);
    QulObjCfg* parent = QulObjCfgGetParent(abc);
    // Pointer equality: the parent handed out is the very node obtained above, not a copy.
    EXPECT_EQ(parent, a);
    QulReleaseObjCfg(parent);
    std::vector<std::string> children, names;
    for (QulStringGroupIter it = QulObjCfgChildrenNames(a); it != nullptr; it = it->next)
        children.push_back(it->value);
    EXPECT_EQ(children, (std::vector<std::string>{"a.b.c"}));
    for (QulStringGroupIter it = QulLogMgrConfigNames(); it != nullptr; it = it->next)
        names.push_back(it->value);
    // The toolkit's own objects come first.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"a", "a.b.c"}));
    // The value was set on a before the removal and is found through the new link.
    EXPECT_EQ(stored("a.b.c", "k"), "from a");
    QulReleaseObjCfg(abc);
    QulReleaseObjCfg(ab);
    QulReleaseObjCfg(a);
}

TEST(QulConfigTree, TypedReadsAndWrites) {
    Open tk(nullptr);
    QulObjCfg* parent = QulLogMgrGetCfg("t");
    QulObjCfg* node = QulLogMgrGetCfg("t.n");
    struct Case {
        const char* text;
        int boolValue, boolFound;
        int32_t intValue;
        int intFound;
    } cases[] = {
        {"TRUE", 1, 1, 0, 0}, {"false", 0, 1, 0, 0},
        {"yes", 0, 0, 0, 0},  {"12abc", 0, 0, 12, 1},
        {" 7", 0, 0, 7, 1},   {"abc", 0, 0, 0, 0},
        {"-3", 0, 0, -3, 1},  {"99999999999", 0, 0, INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        QulSetObjCfgProp(parent, "v", c.text); // read through the child
        // Starts at -1, which neither outcome gives, so a getter that left the flag untouched
        // would fail the check.
        int found = -1;
        EXPECT_EQ(QulGetObjCfgPropBool(node, "v", &found), c.boolValue) << c.text;
        EXPECT_EQ(found, c.boolFound) << c.text;
        // Leading blanks and trailing text are tolerated, so "12abc" reads as 12, and a number too
        // large stops at INT32_MAX. Text without digits gives 0 with the flag cleared, which only
        // the flag tells from a real 0.
        EXPECT_EQ(QulGetObjCfgPropInt(node, "v", &found), c.intValue) << c.text;
        EXPECT_EQ(found, c.intFound) << c.text;
    }
    // The cast keeps the low 32 bits before the call is made: 5000000000 - 4294967296 = 705032704,
    // the text expected below.
    QulSetObjCfgPropLong(node, "l", static_cast<int32_t>(INT64_C(5000000000)));
    QulSetObjCfgPropDouble(node, "d", 0.75);
    QulSetObjCfgPropBool(node, "b", 1);
    EXPECT_EQ(stored("t.n", "l"), "705032704");
    EXPECT_EQ(stored("t.n", "d"), "0.750000");
    EXPECT_EQ(stored("t.n", "b"), "true");
    int found = -1;
    EXPECT_DOUBLE_EQ(QulGetObjCfgPropDouble(node, "d", &found), 0.75);
    EXPECT_EQ(QulGetObjCfgPropInt(node, "missing", &found), 0);
    EXPECT_EQ(found, 0);
    QulReleaseObjCfg(node);
    QulReleaseObjCfg(parent);
}

} // namespace
