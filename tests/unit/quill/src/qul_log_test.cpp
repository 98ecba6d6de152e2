/*
 * Checks how logging calls turn a format and a marked, zero-ended argument list into records, and
 * when a call is held back. The fixture opens the toolkit, attaches a capture handler to a logger
 * and empties the record list, which all handlers share. Tests then log and pick records by
 * handler name: "t.sink" for the logger's own output, "test.errors" for the toolkit's reports.
 */
#include "quill/src/qul_log.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "qul_test_capture.h"
#include "quill/src/qul_typed_args.h"

namespace {

using qul_test::Record;
using qul_test::records;

// A logger "t" whose records land in the capture handler "t.sink".
class LogCalls : public testing::Test {
protected:
    void SetUp() override {
        logger = QulGetObject("t", "qul_basiclogger");
        QulObject* sink = QulGetObject("t.sink", qul_test::CAPTURE_CLASS);
        QulAddListener(logger, sink);
        // The logger's listener group keeps the sink alive, so the reference from the look-up can
        // go at once.
        QulReleaseObject(sink);
        records().clear();
    }
    void TearDown() override { QulReleaseObject(logger); }

    // Returns copies in the order written, so a result stays valid after records() is cleared.
    std::vector<Record> of(const char* handler) const {
        std::vector<Record> out;
        for (const Record& r : records())
            if (r.handler == handler)
                out.push_back(r);
        return out;
    }

    // As a member, the toolkit is opened before SetUp runs and closed after TearDown has released
    // the logger.
    qul_test::Toolkit tk;
    QulObject* logger = nullptr;
};

// Logs the values 0 to N-1. std::apply spreads the array into separate arguments, and qulCallTyped
// calls back with the typed list that QulLogText expects.
template <size_t N> int logInts(QulObject* logger, const char* format) {
    std::array<int32_t, N> values;
    for (size_t i = 0; i < N; i++)
        values[i] = static_cast<int32_t>(i);
    return std::apply(
        [&](auto... v) {
            return qul::qulCallTyped(
                [&](auto... t) { return QulLogText(logger, format, t...); }, v...);
        },
        values);
}

// The format has 63 places for both calls, so the second record is still written; the overlong
// list shows in the single report 70.
TEST_F(LogCalls, TypedListsTakeAtMost63Items) {
    // Every position is used: a format that skips one cannot be rendered.
    std::string format, expected;
    for (int i = 0; i < 63; i++) {
        format += "%d,";
        expected += std::to_string(i) + ",";
    }
    logInts<63>(logger, format.c_str());
    logInts<64>(logger, format.c_str());
    auto written = of("t.sink");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].parms, 63);
    EXPECT_EQ(written[0].text, expected);
    EXPECT_EQ(written[1].parms, 63); // the 64th is lost
    auto reports = of("test.errors");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 70);
    EXPECT_EQ(reports[0].text, "QULBC0070W The logging method parameter list did not end with a NULL.");
}

TEST_F(LogCalls, MarkersShapeTheRecord) {
    // Lowers the logger's level so that the debug calls below are let through.
    QulSetObjProp(logger, "level", "DEBUG_MAX");
    // 508 is not accepted as a type marker, so reading stops after "a". With nothing for %2$d the
    // format is written unrendered, and the fault is reported separately.
    QulLogDebugMax(logger, "f.cpp", "fn", 7, "%1$s=%2$d", QUL_PARM_STRING, "a", 508, 1,
                   QUL_PARM_INT, 2, 0);
    // A level given in the list replaces the level of the call itself.
    QulLogDebugMax(logger, "f.cpp", "fn", 7, "x", QUL_LEVEL_ERROR, 0);
    // A property takes a key and then a marked value, so "k" and "v" are used up and %1$s is "p".
    QulLogDebugMax(logger, "f.cpp", "fn", 7, "%1$s", QUL_PARM_PROPERTY, "k", QUL_PARM_STRING,
                   "v", QUL_PARM_STRING, "p", 0);
    // 16777217 is 2^24 + 1, which a float cannot hold: the first value becomes 16777216 while the
    // double keeps it.
    QulLogDebugMin(logger, "f.cpp", "fn", 7, "%f %f", QUL_PARM_FLOAT, 16777217.0,
                   QUL_PARM_DOUBLE, 16777217.0, 0);
    auto written = of("t.sink");
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].parms, 1); // taken before the bad marker
    EXPECT_EQ(written[0].text, "%1$s=%2$d");
    EXPECT_EQ(written[1].level, QUL_LEVEL_ERROR);
    EXPECT_EQ(written[2].parms, 1); // the property is no parameter
    EXPECT_EQ(written[2].text, "p");
    EXPECT_EQ(written[3].text, "16777216.000000 16777217.000000");
    auto reports = of("test.errors");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text,
              "QULBC0071W The logging method's parameter list is missing type markers.");
}

// A null file or function drops just that property; the other is kept and the record is still
// written.
TEST_F(LogCalls, SourcePropertiesNeedTheirTexts) {
    struct Case {
        const char* file;
        const char* function;
        const char* expectFile;
        const char* expectFunction;
    } cases[] = {
        {"a.cpp", "f", "a.cpp", "f"},
        {nullptr, "f", "<none>", "f"},
        {"a.cpp", nullptr, "a.cpp", "<none>"},
    };
    for (const Case& c : cases)
        QulLogDebugMin(logger, c.file, c.function, 3, "s", 0);
    QulLogText(logger, "t", 0);
    auto written = of("t.sink");
    ASSERT_EQ(written.size(), 4u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(written[i].srcFile, cases[i].expectFile);
        EXPECT_EQ(written[i].srcFunction, cases[i].expectFunction);
        EXPECT_FALSE(written[i].isMessage);
    }
    EXPECT_EQ(written[3].srcFile, "<none>");
    EXPECT_EQ(written[3].level, QUL_LEVEL_ALWAYS);
}

// OFF lets only the message call through, and FATAL and INFO each add one more. "verbose" is no
// level name and reads as -9999, which as a logger's own level passes everything.
TEST_F(LogCalls, TheLoggerLevelGatesEachCall) {
    struct Case {
        const char* level;
        int messages; // of Msg, Info, Fatal, DebugMax
    } cases[] = {{"OFF", 1}, {"verbose", 4}, {"FATAL", 2}, {"INFO", 3}};
    for (const Case& c : cases) {
        QulSetObjProp(logger, "level", c.level);
        records().clear();
        QulLogMsg(logger, "cat", 1, 2, "m", 0);
        QulLogInfo(logger, "cat", 1, 2, "i", 0);
        QulLogFatal(logger, "cat", 1, 2, "f", 0);
        QulLogDebugMax(logger, "a.cpp", "f", 1, "d", 0);
        EXPECT_EQ(of("t.sink").size(), static_cast<size_t>(c.messages)) << c.level;
    }
    EXPECT_TRUE(of("t.sink")[0].isMessage);
    // An empty level is reported and ignored, so the logger keeps INFO from the last round of the
    // loop.
    QulSetObjProp(logger, "level", "");
    EXPECT_EQ(logger->level, QUL_LEVEL_INFO);
    EXPECT_EQ(of("test.errors").back().text,
              "QULBC04E Property 'level' will be ignored for 't' because the value is empty or "
              "blank.");
}

// Uses no fixture, so no toolkit is open here. Without a logger even QUL_LEVEL_ALWAYS is not
// loggable, and a look-up gives null.
TEST(QulLogTest, CallsOnNullLoggersOrAClosedToolkitDoNothing) {
    EXPECT_EQ(QulLogDebugMax(nullptr, "a", "b", 1, "x", 0), 0);
    QulLogMsg(nullptr, "c", 1, 1, "x", 0);
    EXPECT_EQ(QulIsLoggable(nullptr, QUL_LEVEL_ALWAYS), 0);
    EXPECT_EQ(QulGetObject("quill.errorLogger", nullptr), nullptr);
}

} // namespace
