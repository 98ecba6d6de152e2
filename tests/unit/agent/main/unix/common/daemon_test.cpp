// The start status messages of the daemon's status pipe: the bytes put_msg writes and what
// get_msg accepts.
#include "agent/main/unix/common/daemon.h"

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Exercises both ends of the start status pipe over real pipes within one process, so a message
// has to fit the pipe's buffer before anything reads it. A message is a header with the code at
// offset 0 and the text length at offset 4, both in the machine's byte order, then the text. The
// header helper builds what put_msg is expected to write as well as what readBack feeds to
// get_msg, which holds both functions to one layout.
std::string header(int32_t code, int32_t length) {
    std::string bytes(START_STATUS_HEADER_SIZE, '\0');
    memcpy(&bytes[0], &code, sizeof code);
    memcpy(&bytes[4], &length, sizeof length);
    return bytes;
}

// Writes `bytes` into a pipe, closes its write end and runs get_msg on the read end.
StatusPipeResult readBack(const std::string& bytes, int32_t* code, std::string* printed) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end still open, get_msg would block on the missing bytes of a cut message;
    // closed, the read meets end of file.
    close(fds[1]);
    testing::internal::CaptureStdout();
    StatusPipeResult r = get_msg(fds[0], code);
    fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    close(fds[0]);
    return r;
}

} // namespace

TEST(StatusPipe, PutMsgWritesTheHeaderThenTheText) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(put_msg(fds[1], 12, "abc", 3), STATUS_SENT);
    ASSERT_EQ(put_msg(fds[1], 0, nullptr, 5), STATUS_SENT); // no text: length 0
    close(fds[1]);
    char bytes[64];
    // Both messages are already in the pipe, so one read returns them together.
    ssize_t n = read(fds[0], bytes, sizeof bytes);
    close(fds[0]);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), header(12, 3) + "abc" + header(0, 0));
}

TEST(StatusPipe, PutMsgToAClosedPipeFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process; once
    // ignored, the write fails with an error that put_msg can report.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(put_msg(fds[1], 2, nullptr, 0), STATUS_NOT_SENT);
    close(fds[1]);
}

TEST(StatusPipe, GetMsgAcceptsWholeMessagesOnly) {
    struct Case {
        const char* what;
        std::string bytes;
        StatusPipeResult result;
        int32_t code; // -99: left unchanged
        const char* printed;
    };
    const Case cases[] = {
        {"code without text", header(12, 0), STATUS_SENT, 12, ""},
        {"code with text", header(0, 5) + "hello", STATUS_SENT, 0, "hello"},
        {"negative length: no text", header(28, -4), STATUS_SENT, 28, ""},
        {"longest text", header(1, START_STATUS_TEXT_MAX) + std::string(START_STATUS_TEXT_MAX, 'x'),
         STATUS_SENT, 1, nullptr},
        {"length above the limit", header(1, START_STATUS_TEXT_MAX + 1) + "x", STATUS_NOT_SENT, -99,
         ""},
        {"cut header", header(2, 0).substr(0, 5), STATUS_NOT_SENT, -99, ""},
        {"cut text", header(2, 10) + "abc", STATUS_NOT_SENT, -99, ""},
        {"nothing", "", STATUS_NOT_SENT, -99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no case sends, so a refused message that still stored its code would show.
        int32_t code = -99;
        std::string printed;
        EXPECT_EQ(readBack(c.bytes, &code, &printed), c.result);
        EXPECT_EQ(code, c.code);
        // The longest text has no expected output; only its result and code are checked.
        if (c.printed != nullptr) {
            EXPECT_EQ(printed, c.printed);
        }
    }
}
