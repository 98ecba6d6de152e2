#include "agent/common/os_utils/os_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OsUtils : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        path = dir + "/data.txt";
        std::ofstream(path, std::ios::binary) << "hello world";
    }
    kestrun_test::TempDir temp{"kst_osu"};
    std::string dir;
    std::string path;
};

TEST_F(OsUtils, FileSize) {
    EXPECT_EQ(brel_get_file_size(path.c_str()), 11);
    EXPECT_EQ(brel_get_file_size((dir + "/absent").c_str()), 0);
    EXPECT_EQ(brel_get_file_size(nullptr), 0);
}

TEST_F(OsUtils, MapAndUnmap) {
    struct Case {
        int32_t offset, length, align;
        const char* expected; // null: the mapping fails
    } cases[] = {
        {0, 11, 0, "hello world"},
        {6, 5, 1, "world"},  // offset rounded down to the page, the address points at byte 6
        {6, 5, 0, nullptr},  // an unaligned offset needs align
        {0, 0, 0, nullptr},
        {-1, 5, 1, nullptr},
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& c : cases) {
        MappedFile* rec = nullptr;
        auto* p = static_cast<const char*>(
            brel_file_mmap(path.c_str(), c.offset, c.length, c.align, 0, &rec));
        if (c.expected == nullptr) {
            EXPECT_EQ(p, nullptr) << c.offset << " " << c.length;
            EXPECT_EQ(rec, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.offset;
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(std::string(p, static_cast<size_t>(c.length)), c.expected);
        if (c.align == 1) {
            EXPECT_EQ(rec->length % page, 0);
        }
        EXPECT_EQ(brel_file_munmap(rec), 0);
    }
    EXPECT_EQ(brel_file_munmap(nullptr), -1);
}

TEST_F(OsUtils, WritableMappingChangesTheFile) {
    MappedFile* rec = nullptr;
    char* p = static_cast<char*>(brel_file_mmap(path.c_str(), 0, 5, 1, 1, &rec));
    ASSERT_NE(p, nullptr);
    memcpy(p, "HELLO", 5);
    EXPECT_EQ(brel_file_munmap(rec), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "HELLO world");
}

} // namespace
