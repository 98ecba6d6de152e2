/*
 * Checks the life of named objects: how they are found or created, configured, linked to listeners
 * and destroyed. Each test opens its own toolkit and writes configuration nodes before the first
 * look-up, because an object takes its configured values when it is created. Later changes go to
 * the live object through QulSetObjProp, and the toolkit's reports are read back from records().
 */
#include "quill/src/qul_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qul_test_capture.h"
#include "quill/src/qul_log_mgr.h"
#include "quill/src/qul_typed_args.h"

namespace {

using qul_test::records;

std::string take(char* text) {
    std::string s = text != nullptr ? text : "<none>";
    FermMemoryFree(text);
    return s;
}

// Releasing the node gives up only this reference; the registry keeps the entry for later
// look-ups.
void configure(const char* name, const char* property, const char* value) {
    QulObjCfg* node = QulLogMgrGetCfg(name);
    QulSetObjCfgProp(node, property, value);
    QulReleaseObjCfg(node);
}

std::vector<std::string> listenerNames(QulObject* obj) {
    std::vector<std::string> names;
    for (QulListenerGroupIter it = QulGetListeners(obj); it != nullptr; it = it->next)
        names.push_back(it->value->name);
    return names;
}

// A name in use with another class is refused rather than replaced. For a new name the class comes
// from the argument or, when that is null, from className in the configuration, as with "bad".
TEST(QulObjectTest, LookupFaultsAreReportedAndGiveNone) {
    qul_test::Toolkit tk;
    configure("bad", "className", "nosuch");
    QulObject* h = QulGetObject("h", "qul_consolehandler");
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* name;
        const char* className;
        const char* report;
    } cases[] = {
        {"h", "qul_basiclogger",
         "QULBC0061W Object 'h' exists but is of class 'qul_consolehandler' instead of "
         "'qul_basiclogger' ."},
        {"x", nullptr, "QULBC0063W A class must be specified before object 'x' can be created."},
        {"bad", nullptr,
         "QULBC0062W Class 'nosuch' must be defined before object 'bad' can be created."},
        {"y", "nosuch",
         "QULBC0062W Class 'nosuch' must be defined before object 'y' can be created."},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that the count below belongs to one look-up alone.
        records().clear();
        EXPECT_EQ(QulGetObject(c.name, c.className), nullptr) << c.name;
        ASSERT_EQ(records().size(), 1u) << c.name;
        EXPECT_EQ(records()[0].text, c.report);
        EXPECT_EQ(records()[0].level, QUL_LEVEL_ERROR);
    }
    // The failed look-up created no object but did leave a configuration node for the name.
    EXPECT_EQ(QulLogMgrHasCfg("x"), 1);
    // With a null class an existing object is returned whatever its class is.
    QulObject* same = QulGetObject("h", nullptr);
    EXPECT_EQ(same, h);
    QulReleaseObject(same);
    QulReleaseObject(h);
}

TEST(QulObjectTest, ReleaseDestroysAndTheNextGetAppliesTheConfigurationAgain) {
    qul_test::Toolkit tk;
    configure("app", "className", "qul_basiclogger");
    configure("app", "level", "WARN");
    configure("app.sub", "level", "ERROR");
    // app.sub has no className of its own and inherits it from app.
    QulObject* sub = QulGetObject("app.sub", nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->refCount, 2); // registry and caller
    EXPECT_EQ(sub->level, QUL_LEVEL_ERROR); // own value applied after the parent's
    // Changes the live object only; the configuration still says ERROR, which the object created
    // later shows.
    QulSetObjProp(sub, "level", "DEBUG_MAX");
    EXPECT_EQ(sub->level, QUL_LEVEL_DEBUG_MAX);
    QulObject* again = QulGetObject("app.sub", "qul_basiclogger");
    EXPECT_EQ(again, sub);
    // Both references must go, this one and sub's. While either is held, the next look-up would
    // return the same object with DEBUG_MAX.
    QulReleaseObject(again);
    QulReleaseObject(sub);
    QulObject* fresh = QulGetObject("app.sub", nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->level, QUL_LEVEL_ERROR);
    EXPECT_EQ(take(QulGetObjProp(fresh, "level", nullptr)), "ERROR");
    QulReleaseObject(fresh);
}

TEST(QulObjectTest, ListenerNamesReplaceTheWholeGroup) {
    qul_test::Toolkit tk;
    for (const char* h : {"h1", "h2", "h3"})
        configure(h, "className", "qul_consolehandler");
    configure("log", "className", "qul_basiclogger");
    configure("log", "listenerNames", "h1 h2");
    // Names are separated by a blank, a tab or a line feed. "missing" cannot be created and is
    // skipped, and the inherited "h1 h2" is replaced rather than extended, which leaves h3 and h2.
    configure("log.child", "listenerNames", "h3\tmissing\nh2");
    QulObject* child = QulGetObject("log.child", nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(listenerNames(child), (std::vector<std::string>{"h3", "h2"}));
    QulObject* h1 = QulGetObject("h1", nullptr);
    // The two references are the registry's and this test's. The name log is only configured and
    // never looked up, so no object of that name holds h1.
    EXPECT_EQ(h1->refCount, 2); // no group holds it any more
    // An empty list is a valid value here and clears the group, unlike an empty level, which is
    // ignored.
    QulSetObjProp(child, "listenerNames", "");
    EXPECT_TRUE(listenerNames(child).empty());
    QulReleaseObject(h1);
    QulReleaseObject(child);
}

// With b already listening to a, adding a to b would close a loop, as would adding a to itself.
// Both are refused, and the report names the object that was to receive the listener.
TEST(QulObjectTest, ListenerCyclesAreRefused) {
    qul_test::Toolkit tk;
    QulObject* a = QulGetObject("fa", "qul_levelfilter");
    QulObject* b = QulGetObject("fb", "qul_levelfilter");
    EXPECT_EQ(QulAddListener(a, b), 1);
    EXPECT_EQ(QulAddListener(a, b), 0); // once only
    records().clear();
    EXPECT_EQ(QulAddListener(b, a), 0);
    EXPECT_EQ(QulAddListener(a, a), 0);
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[0].text, "QULBC0060W The object named 'fb' is corrupt.");
    QulReleaseObject(b);
    QulReleaseObject(a);
}

// "no" is tried from both states because a single one could not tell "unchanged" from "switched".
// The known words match in either case.
TEST(QulObjectTest, LoggingKeySwitchesOnlyOnItsWords) {
    qul_test::Toolkit tk;
    QulObject* obj = QulGetObject("sw", "qul_basiclogger");
    struct Case {
        const char* value;
        bool before;
        bool after;
    } cases[] = {
        {"OFF", true, false}, {"on", false, true},   {"FALSE", true, false},
        {"true", false, true}, {"no", true, true},   {"no", false, false},
    };
    for (const Case& c : cases) {
        obj->enabled = c.before;
        QulSetObjProp(obj, "logging", c.value);
        EXPECT_EQ(QulIsObjectEnabled(obj), c.after ? 1 : 0) << c.value;
    }
    QulReleaseObject(obj);
}

TEST(QulObjectTest, HandlersStartWithTheDefaultFormatterAndDescriptionsAreShared) {
    qul_test::Toolkit tk;
    QulObject* h = QulGetObject("newh", "qul_consolehandler");
    ASSERT_NE(h->formatter, nullptr);
    // Nothing was configured for newh, so the formatter is attached when the handler is created.
    EXPECT_STREQ(h->formatter->name, "quill.defaultFormatter");
    EXPECT_STREQ(h->formatter->cls->name, "qul_basicformatter");
    QulReleaseObject(h);

    QulObject* a = QulGetObject("da", "qul_basiclogger");
    QulObject* b = QulGetObject("db", "qul_basiclogger");
    EXPECT_EQ(take(QulGetObjectDesc(a)), "Logger for basic messages");
    // Set through one logger and read through the other: the two objects of this class share a
    // single description.
    QulSetObjProp(a, "description", "X");
    EXPECT_EQ(take(QulGetObjectDesc(b)), "X");
    QulReleaseObject(a);
    QulReleaseObject(b);
}

// Two calls give two reports, so the warning is not limited to the first record.
TEST(QulObjectTest, ALoggerWithoutListenersReportsOnEveryRecord) {
    qul_test::Toolkit tk;
    QulObject* lonely = QulGetObject("L", "qul_basiclogger");
    for (int n = 0; n < 2; n++)
        qul::qulCallTyped([&](auto... t) { return QulLogText(lonely, "x %d", t...); }, n);
    ASSERT_EQ(records().size(), 2u);
    for (const auto& r : records())
        EXPECT_EQ(r.text, "QULLG01E No listeners are registered with the logger L.");
    QulReleaseObject(lonely);
}

} // namespace
