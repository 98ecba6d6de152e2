/*
 * Checks how lines of the form name=value are parsed, how a whole file becomes a list of pairs,
 * and how such a list is written back. The parser tests work on strings alone, while the file
 * tests run in a temporary directory and compare the bytes on disk. Reading and writing are both
 * all or nothing here: one malformed line yields no list, and a refused or failed write leaves the
 * old content in place.
 */
#include "agent/common/utility/property_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/unit/temp_dir.h"

namespace {

// The temporary directory is a member, so it exists before SetUp runs and lasts until the test
// object is destroyed. An empty path must stop the test, because file() would then build names
// directly under the root directory.
class PropertyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
    }

    // Binary mode and the string's own length put the bytes on disk unchanged, embedded NULs
    // included. The stream is a temporary, so the file is flushed and closed before the path is
    // returned.
    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read(const std::string& path) { return kestrun_test::readFile(path); }
    kestrun_test::TempDir temp{"kprop."};
    std::string dir;
};

struct LineCase {
    const char* line;
    int result;       // of parseln
    const char* name; // none: no pair
    const char* value;
    int strictResult;
    const char* strictName;
    const char* strictValue;
};

// The two parsers differ on comments and on quotes. With "k = v # c" the file rule cuts the
// comment and gives k and v, while the strict rule refuses the line with 3. With a quote on one
// side only, as in k = "a, the file rule refuses and the strict rule just trims the quote. A line
// with nothing but blanks or a comment is no error under the file rule, but it yields no pair.
TEST(PropertyLine, FileRuleAgainstStrictRule) {
    const LineCase cases[] = {
        {"k = \"a b\"", 0, "k", "a b", 0, "k", "a b"},
        {"k = \"a", 3, nullptr, nullptr, 0, "k", "a"},
        {"k = a\"", 3, nullptr, nullptr, 0, "k", "a"},
        {"k = v # c", 0, "k", "v", 3, nullptr, nullptr},
        {"k = v # c # d", 0, "k", "v", 3, nullptr, nullptr},
        {"text # c", 0, nullptr, nullptr, 3, nullptr, nullptr},
        {"# comment", 0, nullptr, nullptr, 3, nullptr, nullptr},
        {"text", 3, nullptr, nullptr, 3, nullptr, nullptr},
        {"", 0, nullptr, nullptr, 3, nullptr, nullptr},
        {"   \t", 0, nullptr, nullptr, 3, nullptr, nullptr},
        {"=v", 0, "", "v", 0, "", "v"},
        {"k=", 0, "k", "", 0, "k", ""},
        {"k=a=b", 0, "k", "a=b", 0, "k", "a=b"},
        {"k=\"", 0, "k", "", 0, "k", ""},
        {"k=\" a \"", 0, "k", "a", 0, "k", "a"},
        {"\t k \t=\t v w \t", 0, "k", "v w", 0, "k", "v w"},
        {"k=\"\"x\"\"", 0, "k", "x", 0, "k", "x"},
    };
    for (const auto& c : cases) {
        // Each parser takes a writable buffer, so each gets a copy of its own and the second never
        // sees changes made by the first.
        std::string a = c.line, b = c.line;
        char* name = nullptr;
        char* value = nullptr;
        EXPECT_EQ(parseln(a.data(), &name, &value), c.result) << "'" << c.line << "'";
        // A result of 0 does not promise a pair: for "# comment" the name stays null, so callers
        // have to test the name as well.
        EXPECT_EQ(name != nullptr, c.name != nullptr) << "'" << c.line << "'";
        if (name != nullptr && c.name != nullptr) {
            EXPECT_STREQ(name, c.name) << "'" << c.line << "'";
            EXPECT_STREQ(value, c.value) << "'" << c.line << "'";
        }
        // Cleared so that pointers left by parseln cannot pass for results of the strict parser.
        name = value = nullptr;
        EXPECT_EQ(parselnStrict(b.data(), &name, &value), c.strictResult) << "'" << c.line << "'";
        if (c.strictName != nullptr) {
            ASSERT_NE(name, nullptr) << "'" << c.line << "'";
            EXPECT_STREQ(name, c.strictName) << "'" << c.line << "'";
            EXPECT_STREQ(value, c.strictValue) << "'" << c.line << "'";
        }
    }
}

TEST(PropertyLine, TrimAnyOfWorksOnBothEnds) {
    struct {
        const char* in;
        const char* out;
    } const cases[] = {{"\"\" x y \"", "x y"}, {"\"\"", ""}, {"abc", "abc"}, {"", ""}};
    for (const auto& c : cases) {
        std::string s = c.in;
        // Trims in place: the remaining text starts at the beginning of the buffer and ends with a
        // new NUL, while the string object keeps its old size. That is why the C string is
        // compared. Blanks inside the text, as in "x y", stay.
        trim_any_of(s.data(), "\" \t");
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

TEST_F(PropertyFile, ReadKeepsFileOrderDuplicatesAndLongLines) {
    std::string long511(509, 'v'); // "k=" + 509 = 511 characters, no LF at the end
    std::string long1500(1500, 'w');
    // Gives five pairs in file order: b, a, long, b again and k. The empty line and the comment
    // add none, and the CR before the LF does not become part of the value 3.
    std::string path = file("p.properties", "\n# head\nb = 2\na=\"x y\" # c\nlong=" + long1500 +
                                                "\nb=3\r\nk=" + long511);
    PropList* list = nullptr;
    ASSERT_EQ(createPropList(path.c_str(), &list), PROP_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), 5);
    EXPECT_STREQ(getPropValue(list, "b"), "2"); // first wins
    EXPECT_STREQ(getPropValue(list, "a"), "x y");
    EXPECT_EQ(getPropValue(list, "long"), long1500);
    EXPECT_EQ(getPropValue(list, "k"), long511);
    EXPECT_EQ(getPropValue(list, "B"), nullptr); // exact case
    EXPECT_EQ(rmPropEntry(list, "b"), PROP_OK);
    EXPECT_STREQ(getPropValue(list, "b"), "3"); // only the first removed
    EXPECT_EQ(rmPropEntry(list, "b"), PROP_OK);
    EXPECT_EQ(rmPropEntry(list, "b"), PROP_NOT_FOUND);
    EXPECT_EQ(entries(list), 3);
    deletePropList(list);
}

TEST_F(PropertyFile, ReadFailuresDropTheList) {
    struct {
        // Content with embedded NULs needs its length given, since a conversion from the bare
        // pointer would stop at the first NUL. In the second case a=1 is a good line, yet the bad
        // line after it costs the whole list.
        const char* content; // none: no file
        int result;
        size_t length = 0; // of a content holding NUL bytes
    } const cases[] = {
        {nullptr, PROP_CANNOT_OPEN},
        {"a=1\ntext\nb=2\n", PROP_NOT_FOUND},
        {"a=1\nserver=\"abc\n", PROP_NOT_FOUND},
        {"", PROP_OK},
        // A line holding NUL is malformed, and never joined to the next one.
        {"\x01\0\n=\n", PROP_NOT_FOUND, 5},
        {"a=1\nb=2\0# c\n", PROP_NOT_FOUND, 13},
        {"a=1\n\0", PROP_NOT_FOUND, 5},
    };
    for (const auto& c : cases) {
        std::string path = dir + "/missing";
        if (c.content != nullptr)
            path = file("case", c.length != 0 ? std::string(c.content, c.length) : c.content);
        PropList stale{};
        PropList* list = &stale; // must be reset
        EXPECT_EQ(createPropList(path.c_str(), &list), c.result) << (c.content ? c.content : "-");
        if (c.result == PROP_OK) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(entries(list), 0);
            deletePropList(list);
        } else {
            EXPECT_EQ(list, nullptr);
        }
    }
    PropList* list = nullptr;
    EXPECT_EQ(createPropList(nullptr, &list), PROP_BAD_ARGUMENT);
}

TEST_F(PropertyFile, WriteReplacesOrAppendsByteForByte) {
    std::string path = file("w.properties", "old=1\n");
    chmod(path.c_str(), 0640);
    PropList* list = createList(sizeof(PropEntry));
    ASSERT_EQ(addPropToList(list, "k", "v"), PROP_OK);
    PropEntry half{strdup("lonely"), nullptr}; // a pair missing a text is skipped
    ASSERT_EQ(append(list, &half), 0);
    ASSERT_EQ(addPropToList(list, "name", "a b#c"), PROP_OK);
    // The last argument chooses between replacing the file (1) and adding to its end (0). The
    // output starts with an empty line, so an appended block cannot run into an old last line that
    // lacks its LF.
    EXPECT_EQ(writeProps(path.c_str(), list, 1), PROP_OK);
    EXPECT_EQ(read(path), "\nk=v\nname=a b#c\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the old mode is kept
    EXPECT_EQ(writeProps(path.c_str(), list, 0), PROP_OK);
    EXPECT_EQ(read(path), "\nk=v\nname=a b#c\n\nk=v\nname=a b#c\n");
    std::string link = dir + "/link.properties";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(writeProps(link.c_str(), list, 1), PROP_OK); // through the link
    EXPECT_EQ(read(path), "\nk=v\nname=a b#c\n");
    struct stat lst;
    // lstat looks at the link itself, so this would fail if the write had put a regular file in
    // the link's place.
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(writeProps((dir + "/no/such/dir").c_str(), list, 1), PROP_IO_ERROR);
    EXPECT_EQ(writeProps(nullptr, list, 1), PROP_BAD_ARGUMENT);
    EXPECT_EQ(writeProps(path.c_str(), nullptr, 1), PROP_BAD_ARGUMENT);
    deletePropList(list);
}

// Written as they are, these pairs would come back changed. The name a=b with value v becomes the
// line a=b=v, which reads as name a and value b=v. A line break in a value starts a new line, so
// "v\nevil=1" would add a pair of its own, and a CR at the end would be lost.
TEST_F(PropertyFile, WriteRefusesPairsThatWouldNotReadBackWithoutTouchingTheFile) {
    struct {
        const char* name;
        const char* value;
    } const refused[] = {
        {"a=b", "v"}, {"a\nb", "v"}, {"a\rb", "v"}, {"k", "v\nevil=1"}, {"k", "v\r"},
    };
    for (const auto& r : refused) {
        std::string path = file("r.properties", "\nold=1\n");
        PropList* list = createList(sizeof(PropEntry));
        // A good pair comes first, so the unchanged file shows that nothing is written when a
        // later pair is refused.
        ASSERT_EQ(addPropToList(list, "fine", "1"), PROP_OK);
        ASSERT_EQ(addPropToList(list, r.name, r.value), PROP_OK);
        EXPECT_EQ(writeProps(path.c_str(), list, 1), PROP_BAD_ARGUMENT) << r.name;
        EXPECT_EQ(writeProps(path.c_str(), list, 0), PROP_BAD_ARGUMENT) << r.name;
        EXPECT_EQ(read(path), "\nold=1\n") << r.name;
        deletePropList(list);
    }
}

TEST_F(PropertyFile, FailedWriteLeavesTheOldFileAsItWas) {
    std::string old = "\nold=" + std::string(100, 'o') + "\n";
    std::string path = file("f.properties", old);
    PropList* list = createList(sizeof(PropEntry));
    ASSERT_EQ(addPropToList(list, "big", std::string(100000, 'b').c_str()), PROP_OK);
    // A file-size limit makes the write of the new content fail.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that writeProps can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The old file
    // of 106 bytes is below 4096, the new content of over 100000 is not.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = writeProps(path.c_str(), list, 1);
    // Limit and handler are restored before the checks, so that neither the test's own output nor
    // later tests run under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, PROP_IO_ERROR);
    EXPECT_EQ(read(path), old);
    EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 1").c_str()),
              0); // no work file left
    deletePropList(list);
}

} // namespace
