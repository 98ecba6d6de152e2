/*
 * Checks where log output ends up by capturing both standard streams around a log call and
 * comparing the texts. One test drives the two stream handlers directly through a logger; the
 * other goes through the agent's own logger set-up, where messages land in a file and console
 * records on standard output. The second changes the working directory, because the default
 * message file is created there, and must change back before it ends.
 */
#include "quill/src/qul_console_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/common/trace/logger.h"
#include "qul_test_capture.h"
#include "quill/src/qul_typed_args.h"
#include "tests/unit/temp_dir.h"

namespace {

TEST(QulConsoleHandlerTest, WritesFormattedRecordsToTheirStream) {
    qul_test::Toolkit tk;
    QulObject* logger = QulGetObject("c", "qul_basiclogger");
    struct Case {
        const char* handlerClass;
        bool toStdout;
    } cases[] = {{"qul_consolehandler", true}, {"qul_stderrhandler", false}};
    for (const Case& c : cases) {
        QulObject* h = QulGetObject(c.handlerClass, c.handlerClass);
        // The one logger is pointed at the handler of this round, so the record must show up on
        // that handler's stream and leave the other empty.
        QulSetObjProp(logger, "listenerNames", c.handlerClass);
        QulSetObjProp(h->formatter, "separator", "|");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The arguments after the format are pairs of a type and a value, and the final 0 ends
        // them.
        QulLogInfo(logger, nullptr, 0, 0, "hello %s", QUL_PARM_STRING, "there", 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        const std::string& written = c.toStdout ? out : err;
        EXPECT_TRUE((c.toStdout ? err : out).empty()) << c.handlerClass;
        // The 29 characters before the separator change from run to run, so the comparison starts
        // after them. The length is asserted first because substr throws when it starts past the
        // end.
        ASSERT_GT(written.size(), 29u) << c.handlerClass;
        EXPECT_EQ(written.substr(29), "|hello there\n") << c.handlerClass;
        QulReleaseObject(h);
    }
    QulReleaseObject(logger);
}

TEST(QulConsoleHandlerTest, AgentMessagesReachStandardOutputAsTheirText) {
    testing::internal::CaptureStderr();
    // An unreadable properties file gives -1 and a complaint on standard error, as no logger is
    // set up yet that could carry it.
    EXPECT_EQ(loggerConfiguration("/nonexistent/marllog.properties", LOGGER_MODE_CLI), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QUL0051E The log manager could not read the properties file "
              "/nonexistent/marllog.properties.\n");

    // Built-in defaults (installation mode): its message file lands in the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    kestrun_test::TempDir temp("qch");
    const char* dir = temp.path.c_str();
    ASSERT_FALSE(temp.path.empty());
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_EQ(loggerConfiguration(nullptr, LOGGER_MODE_INSTALL), 0);
    ASSERT_NE(consoleLogger, nullptr);
    testing::internal::CaptureStdout();
    // qulCallTyped turns 5 and "ok" into the typed argument list and hands it to the lambda as a
    // pack. The format pads the first to three digits, which gives PLUMO005I, the id expected in
    // the file.
    qul::qulCallTyped(
        [](auto... t) {
            QulLogMsg(messageLogger, "marlagt", 2, 5, "PLUMO%1$03dI done: %2$s", t...);
            return 0;
        },
        5, "ok");
    QulLogInfo(consoleLogger, "marlagt", 2, 6, "second", 0);
    // Messages go to the message file, console records to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "second\n");
    std::ifstream file(std::string(dir) + "/default.log");
    std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(xml.rfind("<Message Id=\"PLUMO005I\">\n", 0), 0u) << xml;
    EXPECT_NE(xml.find("<LogText><![CDATA[PLUMO005I done: ok]]></LogText>"), std::string::npos);
    // Shutting down clears the global logger and closes the toolkit, so nothing is left open for a
    // later test.
    EXPECT_EQ(shutDownLogger(), 0);
    EXPECT_EQ(messageLogger, nullptr);
    EXPECT_EQ(QulIsToolkitOpen(), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
