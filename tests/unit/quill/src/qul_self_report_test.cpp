/*
 * Checks how the library reports its own errors through the error logger: once per problem, with
 * system text where there is some, and not at all while the toolkit is closed. The first two tests
 * read the reports from the capture handler that the Toolkit scope attaches.
 */
#include "quill/src/qul_self_report.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "qul_test_capture.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_messages.h"

namespace {

using qul_test::records;

int failures = 0;

// A handler that fails on every record and reports it through the library.
void failingProcess(QulObject*, QulEvent*) {
    failures++;
    qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
}

// The missing class is reported to both listeners. The report made inside failingProcess must go
// nowhere, or it would call the handler again without end; hence one failure and one record.
TEST(QulSelfReportTest, AReportFromTheReportPathIsDropped) {
    QulAddHandlerClass("test_failing", nullptr, nullptr, nullptr, nullptr, failingProcess,
                       nullptr, nullptr);
    qul_test::Toolkit tk;
    QulObject* failing = QulGetObject("test.failing", "test_failing");
    QulAddListener(tk.errors, failing);
    failures = 0;
    EXPECT_EQ(QulGetObject("unknown", nullptr), nullptr); // reports message 63
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].number, QUL_MSG_NO_CLASS);
    QulReleaseObject(failing);
}

TEST(QulSelfReportTest, PlatformErrorsCarryTheSystemText) {
    qul_test::Toolkit tk;
    QulApiLock lock;
    // Of the three kinds only 'p' yields a record, although 'x' carries the same error number.
    QulReportPlatformErr(MekStatus{'p', ENOENT});
    QulReportPlatformErr(MekStatus{'-', 0});
    QulReportPlatformErr(MekStatus{'x', ENOENT});
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].text, "No such file or directory");
    EXPECT_EQ(records()[0].level, QUL_LEVEL_WARN);
    EXPECT_EQ(records()[0].number, 0);
}

TEST(QulSelfReportTest, NothingIsReportedWhileClosed) {
    records().clear();
    qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
    EXPECT_TRUE(records().empty());
}

} // namespace
