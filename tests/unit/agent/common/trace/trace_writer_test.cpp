/*
 * Runs one trace through start, write and stop against a temporary directory and checks the files
 * it leaves. The first part compares whole records after the parts that vary between runs have
 * been masked. The second part writes far more than the size limit and checks which generation
 * files exist.
 */
#include "agent/common/trace/trace_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;

// The record with its 24-character time texts as "T" and 8-digit thread ids as "N"; a time
// text that is not of the ctime form stays as it is.
std::string masked(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // A time field is 30 characters: the 6 of "Time: " and 24 of time text. The blank at
        // offset 9 and the colons at 19 and 22 are where the ctime layout puts them.
        if (text.compare(i, 6, "Time: ") == 0 && i + 30 <= text.size() && text[i + 9] == ' ' &&
            text[i + 19] == ':' && text[i + 22] == ':') {
            out += "Time: T";
            i += 30;
        } else if (text.compare(i, 2, "0x") == 0 && i + 10 <= text.size()) {
            // "0x" and eight digits make the 10 characters skipped.
            out += "0xN";
            i += 10;
        } else {
            out += text[i++];
        }
    }
    return out;
}

TEST(TraceWriter, RecordsHeadersClampedNamesAndRotation) {
    kestrun_test::TempDir temp("twr");
    std::string dir = temp.path;
    std::string base = dir + "/tw";
    ASSERT_EQ(startTrace(0, base.c_str()), 0);
    setTraceLevel(0, 5);
    EXPECT_EQ(traceActive(5), 1);
    // Level 5 is the highest one still active, so 6 is the first to be refused.
    EXPECT_EQ(traceActive(6), 0);
    EXPECT_EQ(traceIsActive(3, 5), 1);
    EXPECT_EQ(traceIsActive(99, 6), 0);
    EXPECT_EQ(traceWrite("src/a.cpp", 7, 3, 4, "value %d", 42), 0);
    // Component 99 and level -1 are out of range; the record is still written, with an empty
    // component name and [TBR].
    EXPECT_EQ(traceWrite("src/b.cpp", 8, 99, -1, "clamped"), 0);
    setTraceFormatter(0, 1);
    EXPECT_EQ(outputTrace("src/c.cpp", 9, "short"), 0);
    stopTrace();
    std::string text = readFile(base + ".log");
    EXPECT_EQ(masked(text),
              "Time: T ** Thread:  0xN ** File: src/a.cpp ** Line: 7\n Component: START_STOP - "
              "[STOP]\n  value 42\n\n"
              "Time: T ** Thread:  0xN ** File: src/b.cpp ** Line: 8\n Component:  - [TBR]\n  "
              "clamped\n\n"
              "Time: T\nshort\n\n");

    // Rotation: generations cycle 1 .. n-1 as <base>-<n>.log.
    ASSERT_EQ(startTrace(0, base.c_str()), 0);
    EXPECT_EQ(setNumFiles(0, 3), 0);
    EXPECT_EQ(setTraceSize(0, 65536), 0);
    std::string line(1000, 'r');
    // 300 records of over 1000 bytes pass the 65536 limit at least four times, enough for the
    // generation numbers to wrap.
    for (int i = 0; i < 300; ++i)
        traceWrite("f", i, 0, 0, "%s", line.c_str());
    stopTrace();
    EXPECT_TRUE(fs::exists(base + "-1.log"));
    EXPECT_TRUE(fs::exists(base + "-2.log"));
    EXPECT_FALSE(fs::exists(base + "-3.log"));
    // The margin of 2048 leaves room for a record that carries the file past the limit.
    EXPECT_LT(fs::file_size(base + ".log"), 65536u + 2048u);
}

} // namespace
