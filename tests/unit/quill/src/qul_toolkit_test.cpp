/*
 * Tests the life of the toolkit: registering classes, opening from a properties file, reporting
 * errors, and closing while objects are still held. Tests that need captured reports use the
 * Toolkit scope, and the others open and close by hand because the open itself, standard error or
 * repeated closing is what they examine. The open state and the class registry are shared by the
 * whole process, so each test has to leave the toolkit closed.
 */
#include "quill/src/qul_toolkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qul_test_capture.h"
#include "quill/src/qul_log_mgr.h"

namespace {

// Copies the names out of the linked list, keeping its order; a null iterator gives an empty
// vector.
std::vector<std::string> names(QulStringGroupIter it) {
    std::vector<std::string> out;
    for (; it != nullptr; it = it->next)
        out.push_back(it->value);
    return out;
}

TEST(QulToolkitTest, BuiltInClassesAreListedInRegistrationOrder) {
    qul_test::Toolkit tk;
    EXPECT_EQ(names(QulGetLoggerClasses()),
              (std::vector<std::string>{"qul_basiclogger", "qul_pdlogger"}));
    EXPECT_EQ(names(QulGetFilterClasses()),
              (std::vector<std::string>{"qul_levelfilter", "qul_msgidfilter"}));
    EXPECT_EQ(names(QulGetHandlerClasses()),
              (std::vector<std::string>{"test_capture", "qul_consolehandler", "qul_stderrhandler",
                                        "qul_filehandler", "qul_multiproc_filehandler",
                                        "qul_ffdc_trigger_handler",
                                        "qul_ffdc_filecopy_handler"}));
    EXPECT_EQ(names(QulGetFormatterClasses()),
              (std::vector<std::string>{"qul_basicformatter", "qul_xmlformatter",
                                        "qul_haltraceformatter"}));
}

// Both calls pass no functions at all. If the duplicate had replaced the built-in class, its
// cfgChange would now be null. A null name is refused with 0 as well.
TEST(QulToolkitTest, ADuplicateClassNameKeepsTheFirstClass) {
    qul_test::Toolkit tk;
    EXPECT_EQ(QulAddLoggerClass("qul_basiclogger", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QulAddLoggerClass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qulIntlFindClass("qul_basiclogger")->cfgChange != nullptr, true);
    // Registered before the open (by the scope) and still there.
    EXPECT_NE(qulIntlFindClass(qul_test::CAPTURE_CLASS), nullptr);
}

// The file is empty but readable, which is enough to open. After it is unlinked, the same path
// serves as the unreadable one.
TEST(QulToolkitTest, OpenIsIdempotentAndAnUnreadableFileKeepsItClosed) {
    char path[] = "/tmp/qultkXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(QulOpenToolkit(path), 1);
    EXPECT_EQ(QulOpenToolkit("/nonexistent/x"), 1); // open already: not read again
    QulCloseToolkit();
    EXPECT_EQ(QulIsToolkitOpen(), 0);
    unlink(path);

    // With no toolkit open there is no error logger to ask, so the failure is looked for on
    // standard error directly.
    testing::internal::CaptureStderr();
    EXPECT_EQ(QulOpenToolkit(path), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("QUL0051E The log manager could not read the properties file ") +
                       path + ".\n");
    EXPECT_EQ(QulIsToolkitOpen(), 0);
    EXPECT_EQ(QulGetObject("quill.errorLogger", nullptr), nullptr);
}

// Opens without the Toolkit scope, because that scope takes the standard error handler away from
// the error logger.
TEST(QulToolkitTest, LibraryReportsReachStandardErrorAsBasicRecords) {
    ASSERT_EQ(QulOpenToolkit(nullptr), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QulGetObject("nothing", nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    QulCloseToolkit();
    // <date> <text>\n with the default date form.
    ASSERT_GT(err.size(), 30u);
    // The default date form is 29 characters long: 10 for the date, a blank, 12 for the time with
    // milliseconds and 6 for the offset. The rest starts with the separating blank. The date
    // varies, so only two of its fixed marks are checked, at positions 4 and 19.
    EXPECT_EQ(err.substr(29),
              " QULBC0063W A class must be specified before object 'nothing' can be created.\n");
    EXPECT_EQ(err[4], '-');
    EXPECT_EQ(err[19], '.');
}

// Every object inherits "listenerNames=h" from "quill", the default formatter too: making h
// makes its formatter, whose listeners name h again. h is made once, the second request is
// refused as a cycle, and the formatter is not freed while it is being made.
TEST(QulToolkitTest, AnObjectIsNotMadeAgainThroughItsOwnListeners) {
    char dir[] = "/tmp/qultkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir), 0); // h writes default.log into the current directory
    ASSERT_EQ(QulOpenToolkit(KESTRUN_FIXTURES "/quill/self_listener.properties"), 1);
    QulObject* h = QulGetObject("h", "qul_filehandler");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->formatter, nullptr); // "formatterName" without a value names none
    // Every object that inherits the listener lists the one h (h itself refuses it).
    const struct {
        const char* object;
        std::vector<std::string> listeners;
    } groups[] = {
        {QUL_ERROR_LOGGER, {"h", QUL_STDERR_HANDLER}},
        {QUL_STDERR_HANDLER, {"h"}},
        {QUL_DEFAULT_FORMATTER, {"h"}},
    };
    for (const auto& g : groups) {
        QulObject* obj = QulGetObject(g.object, nullptr);
        ASSERT_NE(obj, nullptr) << g.object;
        std::vector<std::string> listeners;
        for (QulListenerGroupIter it = QulGetListeners(obj); it != nullptr; it = it->next) {
            listeners.push_back(it->value->name);
            if (listeners.back() == "h") {
                EXPECT_EQ(it->value, h) << g.object;
            }
        }
        EXPECT_EQ(listeners, g.listeners) << g.object;
        // Gives back the reference taken in this turn, so that it keeps nothing alive when the
        // count of h is checked below.
        QulReleaseObject(obj);
    }
    EXPECT_EQ(QulGetListeners(h), nullptr);
    EXPECT_EQ(h->refCount, 5); // the registry, three listener groups and this caller
    QulReleaseObject(h);
    QulCloseToolkit();
    ASSERT_EQ(chdir(cwd), 0);
    std::string log = std::string(dir) + "/default.log";
    unlink(log.c_str());
    // Removing a directory works only when it is empty, so this also shows that h wrote no file
    // besides default.log.
    EXPECT_EQ(rmdir(dir), 0);
}

TEST(QulToolkitTest, HeldObjectsBecomeInertAcrossCloseAndReopen) {
    qul_test::records().clear();
    qul_test::addCaptureClass();
    ASSERT_EQ(QulOpenToolkit(nullptr), 1);
    QulObject* logger = QulGetObject("busy", "qul_basiclogger");
    QulObject* sink = QulGetObject("busy.sink", qul_test::CAPTURE_CLASS);
    QulAddListener(logger, sink);
    // The logger's listener list holds its own reference, so the sink stays in use after this
    // release.
    QulReleaseObject(sink);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread writer([&] {
        while (!stop) {
            QulLogText(logger, "tick", 0);
            calls++;
        }
    });
    // Closing and reopening runs against a thread that logs without pause, so a close can fall
    // into the middle of a call. The capture class has to be registered anew each time because a
    // close drops it.
    for (int n = 0; n < 20; n++) {
        QulCloseToolkit();
        qul_test::addCaptureClass();
        QulOpenToolkit(nullptr);
    }
    // Makes sure that the writer has really run, even if it was scheduled late, before it is told
    // to stop. The logger is examined only after the join.
    while (calls < 10)
        std::this_thread::yield();
    stop = true;
    writer.join();
    // Reopening does not revive an object from before a close: it has no class, is not loggable
    // and drops its text. The name is free again, though, as the new "busy" object shows.
    EXPECT_EQ(QulIsLoggable(logger, QUL_LEVEL_ALWAYS), 0);
    EXPECT_EQ(logger->cls, nullptr);
    size_t before = qul_test::records().size();
    EXPECT_EQ(QulLogText(logger, "after", 0), 0);
    EXPECT_EQ(qul_test::records().size(), before);
    QulReleaseObject(logger); // frees the husk
    QulObject* reborn = QulGetObject("busy", "qul_basiclogger");
    EXPECT_NE(reborn, nullptr);
    QulReleaseObject(reborn);
    QulCloseToolkit();
}

} // namespace
