// The work, schedule and capture commands: the capture's copies into its dated directory and
// the display names of the schedule listing.
#include "agent/main/work_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/common/trace/marlagt.h"
#include "agent/main/command_scheduler.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

// 2024-03-07 23:59:59 UTC: the date of the target is the UTC one.
constexpr int32_t CAPTURE_TIME = 1709855999;
constexpr const char* CAPTURE_DATE = "2024.03.07";

std::string inQuotes(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

TEST(CaptureFiles, CopiesEveryExistingFileOnceUnderItsNameAndSkipsTheRest) {
    TempDir dir("kcap");
    ASSERT_FALSE(dir.path.empty());
    std::string logs = dir.subdir("logs");
    std::string other = dir.subdir("other");
    writeFile(logs + "/trace.log", "trace");
    writeFile(other + "/trace.log", "other trace");
    writeFile(dir / "kestrun.ini", "ini");
    std::string capture = dir / "ffdc";
    // Text before the first quote is not a path; blanks inside the quotes are trimmed; a
    // missing file, a directory and an empty piece are skipped.
    std::string list = "ignored " + inQuotes(logs + "/trace.log") + " " +
                       inQuotes(" " + other + "/trace.log\t") + " " +
                       inQuotes(dir / "missing.log") + " " + inQuotes(logs) + " \"\" " +
                       inQuotes(dir / "kestrun.ini");
    ASSERT_EQ(captureFiles(list.c_str(), capture.c_str(), CAPTURE_TIME), CAPTURE_DONE);

    std::string target = capture + "/" + CAPTURE_DATE;
    EXPECT_EQ(readFile(target + "/trace.log"), "trace");
    EXPECT_EQ(readFile(target + "/trace.log.2"), "other trace");
    EXPECT_EQ(readFile(target + "/kestrun.ini"), "ini");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(target)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 3);
}

TEST(CaptureFiles, FailsWithoutADirectoryOrWhenTheTargetCannotBeMade) {
    TempDir dir("kcap");
    ASSERT_FALSE(dir.path.empty());
    writeFile(dir / "a.log", "a");
    std::string list = inQuotes(dir / "a.log");
    writeFile(dir / "plainfile", "");
    struct Case {
        const char* what;
        std::string captureDir;
    };
    const Case cases[] = {
        {"empty capture directory", ""},
        {"target longer than 511 characters", dir.path + "/" + std::string(500, 'd')},
        {"capture directory is a file", dir / "plainfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(captureFiles(list.c_str(), c.captureDir.c_str(), CAPTURE_TIME), CAPTURE_FAILED);
    }
    // Nothing was made at the file-system root for the empty directory.
    struct stat st;
    EXPECT_NE(stat((std::string("/") + CAPTURE_DATE).c_str(), &st), 0);
}

TEST(CommandDisplayNames, TheListingNamesDifferFromTheLogNames) {
    struct Case {
        int32_t id;
        const char* name;
    };
    // clang-format off
    const Case cases[] = {
        {CMD_CHECK_CONNECTION, "Check Connection Status"},
        {CMD_PLUGIN, "Plug In"},
        {CMD_INVENTORY_SCAN, "Software Inventory Scan"},
        {CMD_SYSTEM_CONFIGURATION_UPDATE, "Hardware Scan"},
        {CMD_INVENTORY_HW_SCAN, "Hardware Inventory Scan"},
        {CMD_USE_SNAPSHOT, "Use Snapshot"},
        {CMD_USE_REPORT, "Use Report"},
        {CMD_CHECK_FOR_NEW_AGENT, "Self Update"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        int32_t key = command_id_to_orl_key(c.id);
        ASSERT_GT(key, 0);
        ASSERT_LT(key, MARLAGT_COUNT);
        EXPECT_STREQ(marlagt[key], c.name);
    }
    EXPECT_EQ(command_id_to_orl_key(AGENT_COMMAND_COUNT), -1);
    EXPECT_EQ(command_id_to_orl_key(-1), -1);
}
