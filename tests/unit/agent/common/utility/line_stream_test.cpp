/*
 * Writes a small temporary file, reads it back line by line through the function pointers of a
 * Stream, and checks what each read returns up to the end of the file. A second stream, on a path
 * that does not exist, covers the failing open.
 */
#include "agent/common/utility/line_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(LineStream, LinesLoseEveryBlankAndCountTheirNul) {
    char path[] = "/tmp/klstream.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << " key = value \n\n \t \nno_newline_at_end";
    Stream* s = newKerConfFileStream(path, static_cast<int32_t>(strlen(path)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dispose, nullptr);
    ASSERT_EQ(s->open(s->ctx), STREAM_OK);
    struct {
        int32_t result;
        const char* text;
    } const lines[] = {{10, "key=value"}, {1, ""}, {1, ""}, {18, "no_newline_at_end"}};
    char dest[LINE_STREAM_LINE_SIZE];
    for (const auto& l : lines) {
        // The count includes the closing NUL: "key=value" has 9 characters and gives 10, and a
        // line of blanks gives 1.
        EXPECT_EQ(s->read(s->ctx, dest, sizeof dest, 0), l.result);
        EXPECT_STREQ(dest, l.text);
    }
    EXPECT_EQ(s->read(s->ctx, dest, sizeof dest, 0), STREAM_END);
    EXPECT_EQ(s->write(s->ctx, "x", 1, 0), STREAM_IO_ERROR);
    EXPECT_EQ(s->close(s->ctx), 0);
    closeKerConfFileStream(s);
    unlink(path);

    Stream* missing = newKerConfFileStream("/nonexistent/file", 17);
    EXPECT_EQ(missing->open(missing->ctx), STREAM_IO_ERROR);
    closeKerConfFileStream(missing);
}

} // namespace
