/*
 * Runs file streams against real files in a temporary directory. A stream is made for a path and a
 * mode, then used through the function pointers it carries, each of which takes the stream's ctx:
 * open first, then reads or writes, then close, and last the release of the stream itself. The
 * mode decides whether open needs an existing file or puts an empty one in its place. The tests
 * check the result codes together with what is left on disk, including file modes and links.
 */
#include "agent/common/utility/file_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileStream : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal, and dir
        // may be set only after the call.
        char templ[] = "/tmp/kfstream.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st{};
        // lstat reports a link's own mode, so a link is not mistaken for its target.
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    Stream* make(const std::string& path, int32_t mode) {
        return newFileStream(path.c_str(), static_cast<int32_t>(path.size()), mode);
    }
    std::string dir;
};

TEST_F(FileStream, RecreateModeEmptiesAnExistingFileWithMode0644AndAppends) {
    std::string path = dir + "/f";
    // The unnamed stream closes at the end of the statement, so the content is on disk before
    // chmod and open.
    std::ofstream(path) << "old content";
    chmod(path.c_str(), 0600);
    Stream* s = make(path, FILE_STREAM_RECREATE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(s->ctx), STREAM_OK);
    EXPECT_EQ(read(path), "");
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(s->write(s->ctx, "abc", 3, 0), 3);
    // The second write goes on where the first ended: "abc" and "de" make "abcde".
    EXPECT_EQ(s->write(s->ctx, "de", 2, 0), 2);
    EXPECT_EQ(s->close(s->ctx), 0);
    s->dispose(s);
    EXPECT_EQ(read(path), "abcde");
}

TEST_F(FileStream, RecreateModeNeverFollowsALinkPlacedAtThePath) {
    std::string target = dir + "/target", link = dir + "/link";
    std::ofstream(target) << "secret";
    chmod(target.c_str(), 0600);
    // The link is removed and a new file made in its place; the target stays as it was.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Stream* s = make(link, FILE_STREAM_RECREATE);
    ASSERT_EQ(s->open(s->ctx), STREAM_OK);
    EXPECT_EQ(s->close(s->ctx), 0);
    s->dispose(s);
    EXPECT_EQ(read(target), "secret");
    EXPECT_EQ(modeOf(target), 0600u);
    struct stat st{};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FileStream, OpenResults) {
    // The third row has a file that exists, so its error comes from the mode value 1 alone.
    struct Case {
        const char* name;
        int32_t mode;
        int32_t result;
    } const cases[] = {
        {"missing", FILE_STREAM_EXISTING, STREAM_FILE_MISSING},
        {"nodir/missing", FILE_STREAM_RECREATE, STREAM_IO_ERROR},
        {"existing", 1, STREAM_IO_ERROR},
        {"existing", FILE_STREAM_EXISTING, STREAM_OK},
    };
    std::ofstream(dir + "/existing") << "0123456789";
    chmod((dir + "/existing").c_str(), 0600);
    for (const Case& c : cases) {
        Stream* s = make(dir + "/" + c.name, c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->open(s->ctx), c.result) << c.name << " " << c.mode;
        if (c.result == STREAM_OK) {
            EXPECT_EQ(s->close(s->ctx), 0);
        }
        // Reached both after a failed open and after a close, so it has to cope with either state.
        closeFileStream(s);
    }
    // The file was set to 0600 before the loop and no row recreates it, so opening an existing
    // file gives it 0644 as well.
    EXPECT_EQ(modeOf(dir + "/existing"), 0644u);
}

TEST_F(FileStream, ReadsTheFileThenEnd) {
    std::ofstream(dir + "/f") << "0123456789";
    Stream* s = make(dir + "/f", FILE_STREAM_EXISTING);
    ASSERT_EQ(s->open(s->ctx), STREAM_OK);
    char buf[8];
    // Ten bytes read through a buffer of eight come as 8 and then 2; a short read is not yet the
    // end, which only the next call reports.
    EXPECT_EQ(s->read(s->ctx, buf, 8, 0), 8);
    EXPECT_EQ(s->read(s->ctx, buf, 8, 0), 2);
    EXPECT_EQ(s->read(s->ctx, buf, 8, 0), STREAM_END);
    EXPECT_EQ(s->close(s->ctx), 0);
    EXPECT_EQ(s->read(s->ctx, buf, 8, 0), STREAM_IO_ERROR); // closed descriptor
    s->dispose(s);
}

} // namespace
