#include "agent/common/scan/scanner_runs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/scan/fenn_info.h"
#include "agent/common/utility/server_clock.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/security/crypto_service.h"
#include "tests/unit/agent/common/scan/fake_scanner_root.h"
#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;
using kestrun_test::readFile;
using kestrun_test::writeFile;

namespace {

using ScannerRuns = kestrun_test::FakeScannerRoot;
using kestrun_test::fakeCounter;
using kestrun_test::SYSTEM_TIME;

// The vector each scan type runs (argv[0] by its name) and the name it stages, for the
// versions and catalogs that prepareScanTypes sets up.
struct ScanTypeCase {
    int type;
    std::vector<std::string> argv;
    std::string staged;
};

class ScanTypes : public kestrun_test::FakeScannerRoot {
protected:
    void prepareScanTypes() {
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, 7), 0);
        writeFile(S + "/marl_fullhw_config_7.0.xml", "<config/>\n");
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 3), 0);
        writeFile(S + "/marl_local_sw_config_3.0.xml", "<config/>\n");
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 2), 0);
        writeFile(S + "/marl_use_config_2.0.xml", "<config/>\n");
        setCatalog("Solaris", 4, 2);
        setCatalog("Linux", 1, 0);
        setCatalog("HPUX", 2, 1);
        setCatalog("Ardo", 3, 0);
    }
    std::vector<ScanTypeCase> scanTypeCases() {
        const std::string T = std::to_string(SYSTEM_TIME);
        return {
            {0, {"fennhw", "-zip", "-c", D + "/marl_hw_config_default.xml", "-o",
                 S + "/marl_hw_output.gz"}, "marl_hw_" + T + "-.gz"},
            {1, {"fennhw", "-zip", "-c", S + "/marl_fullhw_config_7.0.xml", "-o",
                 S + "/marl_fullhw_output.gz"}, "marl_fullhw_" + T + "-.gz"},
            {2, {"fennsw", "-zip", "-c", S + "/marl_local_sw_config_3.0.xml", "-g",
                 S + "/catalog_files.txt", "-o", S + "/marl_local_sw_output.gz"},
             "marl_local_sw_" + T + "-.gz"},
            {3, {"fennsw", "-zip", "-c", D + "/marl_remote_sw_config_default.xml", "-g",
                 S + "/remote_catalog_files.txt", "-o", S + "/marl_remote_sw_output.gz"},
             "marl_remote_sw_" + T + "-.gz"},
            {4, {"fennuse", "setup", "-i", S + "/marl_use_config_2.0.xml", "-id", "8613-K72"}, ""},
            {5, {"fennuse", "snapshot", "-id", "8613-K72"}, ""},
            {6, {"fennuse", "report", "-zip", "-o", S + "/marl_use_output.gz", "-id", "8613-K72"},
             "marl_use_" + T + "-.gz"},
        };
    }
    // The recorded call as [tool, cwd, LD_LIBRARY_PATH, args...] for `c`.
    std::vector<std::string> expectedCall(const ScanTypeCase& c) {
        std::vector<std::string> expected{c.argv[0], H + "/bin", H + "/bin"};
        expected.insert(expected.end(), c.argv.begin() + 1, c.argv.end());
        return expected;
    }
};

// What each scan type runs and stages: argv, working directory and library path as the
// scanner sees them, the task's result and the staged names (agent time = system time here).
TEST_F(ScanTypes, EachScanTypeRunsItsArgumentVectorAndStagesItsOutput) {
    prepareScanTypes();
    for (const ScanTypeCase& c : scanTypeCases()) {
        SCOPED_TRACE(c.type);
        clearUpload();
        EXPECT_EQ(runFENNtask(c.type, 1), SCANNER_TASK_DONE);
        auto calls = takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], expectedCall(c));
        std::vector<std::string> staged;
        if (!c.staged.empty())
            staged.push_back(c.staged);
        EXPECT_EQ(uploadNames(), staged);
        if (!c.staged.empty()) {
            EXPECT_EQ(readFile(U + "/" + c.staged), c.argv[0] + "\n");
        }
    }
    // The catalog lists: each platform's minors from the stored one down to 0; the remote
    // list walks Linux, HPUX, Ardo, Solaris.
    EXPECT_EQ(readFile(S + "/catalog_files.txt"), S + "/Solaris/catalog_4.2.zip\n" + S +
                                                      "/Solaris/catalog_4.1.zip\n" + S +
                                                      "/Solaris/catalog_4.0.zip\n");
    EXPECT_EQ(readFile(S + "/remote_catalog_files.txt"),
              S + "/Linux/catalog_1.0.zip\n" + S + "/HPUX/catalog_2.1.zip\n" + S +
                  "/HPUX/catalog_2.0.zip\n" + S + "/Ardo/catalog_3.0.zip\n" + S +
                  "/Solaris/catalog_4.2.zip\n" + S + "/Solaris/catalog_4.1.zip\n" + S +
                  "/Solaris/catalog_4.0.zip\n");
}

// The scanner stand-in checks each vector's exact shape (a mismatch ends with 64): every scan
// type's run is accepted and staged.
TEST_F(ScanTypes, TheScannerStandInAcceptsEveryScanType) {
    const std::string built = fs::path(KESTRUN_VASKIT_DIR).parent_path().string() +
                              "/utilities/fenn/bin";
    if (!fs::exists(built + "/fennhw"))
        GTEST_SKIP() << "no scanner stand-in built in " << built;
    for (const char* tool : {"fennhw", "fennsw", "fennuse", "fennfs"}) {
        fs::remove(H + "/bin/" + tool);
        fs::create_symlink(built + "/" + tool, H + "/bin/" + tool);
    }
    prepareScanTypes();
    EXPECT_EQ(resetFENNcache(), SCAN_PATH_OK);
    takeCalls();
    std::vector<std::string> staged;
    for (const ScanTypeCase& c : scanTypeCases()) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(runFENNtask(c.type, 1), SCANNER_TASK_DONE);
        EXPECT_EQ(getAgentStatus(), 0);
        auto calls = takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        // The stand-in's lines begin with the epoch seconds; a refused vector adds BADARGS.
        calls[0].erase(calls[0].begin());
        EXPECT_EQ(calls[0], expectedCall(c));
        if (!c.staged.empty())
            staged.push_back(c.staged);
    }
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(uploadNames(), staged);
}

// How the end of a run sets the status bits: codes 2, 3 and 51 only for a normal exit, 9 (exit
// or SIGKILL) a time-out, any other code or signal a plain failure, an exit 0 without output
// an error of the task without a bit. Every case starts from `before`.
TEST_F(ScannerRuns, RunEndsSetTheStatusBitsOfTheirType) {
    struct Case {
        int type;
        const char* override_; // file in fake/ and its content
        const char* value;
        int32_t before;
        ScannerTaskResult task;
        int32_t after;
    } const cases[] = {
        {0, nullptr, nullptr, ERR_HW_SCAN_FAILED | ERR_HW_SCAN_CONF_FILE_CORRUPTED,
         SCANNER_TASK_DONE, 0},
        {0, "fennhw.exit", "2", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_CONF_FILE_CORRUPTED},
        {0, "fennhw.exit", "3", 0, SCANNER_TASK_ERROR, ERR_CATALOG_CORRUPTED},
        {0, "fennhw.exit", "9", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        {0, "fennhw.exit", "7", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        {0, "fennhw.exit", "51", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        {0, "fennhw.signal", "9", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        // SIGINT and SIGQUIT carry the numbers of the configuration and catalog codes.
        {0, "fennhw.signal", "2", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        {0, "fennhw.signal", "3", 0, SCANNER_TASK_ERROR, ERR_HW_SCAN_FAILED},
        {0, "fennhw.nooutput", "", 0, SCANNER_TASK_ERROR, 0},
        // A hardware run leaves the catalog bit; only a local software run clears it.
        {0, nullptr, nullptr, ERR_CATALOG_CORRUPTED, SCANNER_TASK_DONE, ERR_CATALOG_CORRUPTED},
        {2, nullptr, nullptr, ERR_CATALOG_CORRUPTED | ERR_LOCAL_SW_SCAN_FAILED,
         SCANNER_TASK_DONE, 0},
        {2, "fennsw.exit", "2", 0, SCANNER_TASK_ERROR, ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED},
        {1, "fennhw.exit", "2", ERR_HW_SCAN_FAILED, SCANNER_TASK_ERROR,
         ERR_HW_SCAN_FAILED | ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED},
        {5, "fennuse.exit", "51", ERR_USE_SNAPSHOT_FAILED, SCANNER_TASK_ERROR, 0},
        {5, "fennuse.signal", "15", 0, SCANNER_TASK_ERROR, ERR_USE_SNAPSHOT_FAILED},
        {6, "fennuse.exit", "2", 0, SCANNER_TASK_ERROR, 0},
        {6, "fennuse.exit", "51", 0, SCANNER_TASK_ERROR, 0},
    };
    writeFile(S + "/marl_local_sw_config_1.0.xml", "<config/>\n");
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 1), 0);
    setCatalog("Solaris", 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.override_ ? c.override_ : "none") + " " +
                     (c.value ? c.value : ""));
        unsetAgentErrors(-1);
        setAgentErrors(c.before);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 2), 0);
        if (c.override_ != nullptr)
            writeFile(fake + "/" + c.override_, c.value);
        fs::remove(S + "/marl_hw_output.gz");
        EXPECT_EQ(runFENNtask(c.type, 1), c.task);
        EXPECT_EQ(getAgentStatus(), c.after);
        const bool cacheReset =
            (c.type == 5 || c.type == 6) && c.value != nullptr && strcmp(c.value, "51") == 0 &&
            strstr(c.override_, ".exit") != nullptr;
        EXPECT_EQ(cacheInt(AGENT_CACHE_USE_SCAN_PERFORMED), cacheReset ? 0 : 2);
        if (c.override_ != nullptr)
            fs::remove(fake + "/" + c.override_);
        EXPECT_EQ(takeCalls().size(), 1u);
    }
}

// A corrupt use configuration (exit 2 of the setup) is deleted and books the setup bit.
TEST_F(ScannerRuns, CorruptUseConfigurationIsDeleted) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 5), 0);
    writeFile(S + "/marl_use_config_5.0.xml", "<config/>\n");
    writeFile(fake + "/fennuse.exit", "2");
    EXPECT_EQ(invokeFENNscanner(4), SCANNER_RUN_FAILED);
    EXPECT_FALSE(fs::exists(S + "/marl_use_config_5.0.xml"));
    EXPECT_EQ(getAgentStatus(), ERR_USE_SETUP_FAILED);
}

// The configuration file of a type: versioned, default, the fallback of the hardware types,
// the skip of the software types and the failures that leave the status bits alone.
TEST_F(ScannerRuns, ConfigurationFileFallbacksAndSkips) {
    struct Case {
        int type;
        int64_t version;
        bool versionedPresent;
        bool defaultPresent;
        ScannerTaskResult task;
        int64_t versionAfter;
        size_t calls;
    } const cases[] = {
        {0, 7, true, true, SCANNER_TASK_DONE, 7, 1},
        {0, 7, false, true, SCANNER_TASK_DONE, 0, 1},
        {0, 7, false, false, SCANNER_TASK_ERROR, 0, 0},
        {1, 4, false, true, SCANNER_TASK_DONE, 0, 1},
        {2, 3, false, true, SCANNER_TASK_SKIPPED, 3, 0},
        {2, -2, true, true, SCANNER_TASK_DONE, -2, 1},
        {3, 0, false, false, SCANNER_TASK_SKIPPED, 0, 0},
        {4, 6, false, true, SCANNER_TASK_ERROR, 0, 0},
    };
    const char* prefixes[] = {"marl_hw_config_", "marl_fullhw_config_", "marl_local_sw_config_",
                              "marl_remote_sw_config_", "marl_use_config_"};
    const int32_t ids[] = {AGENT_CACHE_HW_SCAN_CONFIG_VERSION,
                           AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION,
                           AGENT_CACHE_SW_SCAN_CONFIG_VERSION,
                           AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION,
                           AGENT_CACHE_USE_SIGNATURES_VERSION};
    setCatalog("Solaris", 1, 0);
    setCatalog("Linux", 1, 0);
    setCatalog("HPUX", 1, 0);
    setCatalog("Ardo", 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " v" + std::to_string(c.version));
        const std::string versioned =
            S + "/" + prefixes[c.type] + std::to_string(c.version) + ".0.xml";
        const std::string byDefault = D + "/" + prefixes[c.type] + "default.xml";
        fs::remove(versioned);
        if (c.versionedPresent)
            writeFile(versioned, "<config/>\n");
        if (c.defaultPresent)
            writeFile(byDefault, "<config/>\n");
        else
            fs::remove(byDefault);
        ASSERT_EQ(setAgentCacheIntValue(ids[c.type], c.version), 0);
        unsetAgentErrors(-1);
        setAgentErrors(ERR_HW_SCAN_FAILED | ERR_LOCAL_SW_SCAN_FAILED);
        EXPECT_EQ(runFENNtask(c.type, 1), c.task);
        EXPECT_EQ(cacheInt(ids[c.type]), c.versionAfter);
        auto calls = takeCalls();
        ASSERT_EQ(calls.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(calls[0][4], c.type == 4 ? "-i" : "-c");
        } else {
            // Without a run, no status bit changes.
            EXPECT_EQ(getAgentStatus(), ERR_HW_SCAN_FAILED | ERR_LOCAL_SW_SCAN_FAILED);
        }
    }
}

// A missing catalog lowers the stored minor below it (to 0.0 for minor 0) and fails the run
// before the scanner starts; the other platforms of the list are still walked.
TEST_F(ScannerRuns, MissingCatalogLowersItsVersionAndStopsTheRun) {
    setCatalog("Solaris", 4, 2);
    fs::remove(S + "/Solaris/catalog_4.1.zip");
    EXPECT_EQ(runFENNtask(2, 1), SCANNER_TASK_ERROR);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(readFile(S + "/catalog_files.txt"), S + "/Solaris/catalog_4.2.zip\n");
    EXPECT_EQ(cacheInt(114), 4);
    EXPECT_EQ(cacheInt(115), 0);

    setCatalog("Solaris", 4, 0);
    setCatalog("Linux", 2, 0);
    setCatalog("HPUX", 3, 0);
    setCatalog("Ardo", 5, 0);
    fs::remove(S + "/HPUX/catalog_3.0.zip");
    EXPECT_EQ(createFileWithCatalogPaths(3), SCAN_PATH_ERROR);
    EXPECT_EQ(cacheInt(120), 0);
    EXPECT_EQ(cacheInt(121), 0);
    EXPECT_EQ(readFile(S + "/remote_catalog_files.txt"),
              S + "/Linux/catalog_2.0.zip\n" + S + "/Ardo/catalog_5.0.zip\n" + S +
                  "/Solaris/catalog_4.0.zip\n");
    // A major of 0 is no catalog at all.
    ASSERT_EQ(setAgentCacheIntValue(114, 0), 0);
    EXPECT_EQ(createFileWithCatalogPaths(2), SCAN_PATH_ERROR);
    EXPECT_EQ(readFile(S + "/catalog_files.txt"), "");
}

// An unchanged hardware scan is staged only when forced; a changed output or sub-capacity
// file is staged with its digests stored; the sub-capacity copy goes with it, and an absent
// sub-capacity file clears its digest.
TEST_F(ScannerRuns, HardwareScansAreStagedOnlyWhenChangedOrForced) {
    const std::string subcap = root.path + "/etc/marlsubcapacity.cfg";
    writeFile(subcap, "<subcapacity/>\n");
    writeFile(fake + "/fennhw.extra", "first\n");
    auto stagedAt = [&](int64_t advance, int force) {
        fakeCounter += advance;
        clearUpload();
        ScannerTaskResult rc = runFENNtask(0, force);
        takeCalls();
        return rc;
    };
    const std::string T1 = std::to_string(SYSTEM_TIME + 10);
    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames(),
              (std::vector<std::string>{"marl_hw_" + T1 + "-.gz", "marl_subcapacity_" + T1 + "-.cfg"}));
    EXPECT_EQ(readFile(U + "/marl_subcapacity_" + T1 + "-.cfg"), "<subcapacity/>\n");
    // MD5 of "first\n" and of "<subcapacity/>\n", upper case.
    EXPECT_EQ(cacheText(AGENT_CACHE_HW_SCAN_CHECKSUM), "EB260E9AE827821BECEEED4104F0AD89");
    const std::string subcapDigest = cacheText(AGENT_CACHE_SUBCAPACITY_CHECKSUM);
    EXPECT_EQ(subcapDigest.size(), 32u);

    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_SKIPPED);
    EXPECT_TRUE(uploadNames().empty());
    EXPECT_EQ(stagedAt(10, 1), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames().size(), 2u);

    writeFile(subcap, "<subcapacity changed='1'/>\n");
    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames().size(), 2u);
    EXPECT_NE(cacheText(AGENT_CACHE_SUBCAPACITY_CHECKSUM), subcapDigest);

    writeFile(fake + "/fennhw.extra", "second\n");
    const std::string T5 = std::to_string(SYSTEM_TIME + 50);
    fs::remove(subcap);
    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames(), (std::vector<std::string>{"marl_hw_" + T5 + "-.gz"}));
    EXPECT_EQ(cacheText(AGENT_CACHE_SUBCAPACITY_CHECKSUM), "");
    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_SKIPPED);
    // Put back with its old content, it counts as changed and goes again.
    writeFile(subcap, "<subcapacity changed='1'/>\n");
    EXPECT_EQ(stagedAt(10, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames().size(), 2u);

    // Other scan types never carry the sub-capacity file.
    clearUpload();
    EXPECT_EQ(runFENNtask(1, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(uploadNames().size(), 1u);

    // A scan file that cannot be staged takes its sub-capacity copy back and stores nothing.
    clearUpload();
    writeFile(fake + "/fennhw.extra", "third\n");
    const std::string digest = cacheText(AGENT_CACHE_HW_SCAN_CHECKSUM);
    fakeCounter += 10;
    const std::string T9 = std::to_string(SYSTEM_TIME + fakeCounter);
    fs::create_directory(U + "/marl_hw_" + T9 + "-.gz");
    EXPECT_EQ(runFENNtask(0, 0), SCANNER_TASK_ERROR);
    EXPECT_EQ(uploadNames(), (std::vector<std::string>{"marl_hw_" + T9 + "-.gz"}));
    EXPECT_EQ(cacheText(AGENT_CACHE_HW_SCAN_CHECKSUM), digest);
}

// The scan digest is taken with the crypto context in FIPS mode as well.
TEST_F(ScannerRuns, HardwareScanDigestInFipsMode) {
    disposeBrelRSAContext();
    ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 1), CRYPTO_OK);
    writeFile(fake + "/fennhw.extra", "first\n");
    EXPECT_EQ(runFENNtask(0, 0), SCANNER_TASK_DONE);
    EXPECT_EQ(cacheText(AGENT_CACHE_HW_SCAN_CHECKSUM), "EB260E9AE827821BECEEED4104F0AD89");
    disposeBrelRSAContext();
    ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 0), CRYPTO_OK);
}

// A command line that does not fit its buffer is refused, never run cut.
TEST_F(ScannerRuns, CommandLineTooLongIsNotRun) {
    // Scanner home and data directory near their 1023 characters: the local software scan's
    // text passes 4095 characters.
    std::string longDir = root.path;
    while (longDir.size() < 830)
        longDir += "/" + std::string(150, 'd');
    const std::string longS = longDir + "/" + std::string(993 - longDir.size(), 's');
    const std::string longH = longDir + "/" + std::string(1016 - longDir.size(), 'h');
    fs::create_directories(longS + "/Solaris");
    agentPathCopy(scannerDir, sizeof scannerDir, longS.c_str());
    agentPathCopy(FENNcfgDir, sizeof FENNcfgDir, longH.c_str());
    writeFile(longS + "/marl_local_sw_config_1.0.xml", "<config/>\n");
    writeFile(longS + "/Solaris/catalog_1.0.zip", "zip");
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 1), 0);
    ASSERT_EQ(setAgentCacheIntValue(114, 1), 0);
    ASSERT_EQ(setAgentCacheIntValue(115, 0), 0);
    setAgentErrors(ERR_LOCAL_SW_SCAN_FAILED);
    EXPECT_EQ(invokeFENNscanner(2), SCANNER_RUN_FAILED);
    EXPECT_EQ(getAgentStatus(), ERR_LOCAL_SW_SCAN_FAILED);

    // The command-line scanner programs: arguments that add up past the limit.
    agentPathCopy(FENNcfgDir, sizeof FENNcfgDir, (H + "/bin").c_str());
    std::vector<std::string> args(9, std::string(500, 'a'));
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    EXPECT_EQ(runFENNprogram("fennsw", argv.data(), 9), SCAN_PATH_ERROR);
    EXPECT_TRUE(takeCalls().empty());
    // Within the limit, each argument reaches the program whole, blanks and quotes included.
    const char* kept[] = {"a b", "\"q\"", "-x"};
    EXPECT_EQ(runFENNprogram("fennfs", kept, 3), SCAN_PATH_OK);
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"fennfs", H + "/bin", H + "/bin", "a b",
                                                   "\"q\"", "-x"}));
}

TEST_F(ScannerRuns, CacheResetRunsFennfsAndReportsItsStatus) {
    EXPECT_EQ(resetFENNcache(), SCAN_PATH_OK);
    writeFile(fake + "/fennfs.exit", "1");
    EXPECT_EQ(resetFENNcache(), SCAN_PATH_ERROR);
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"fennfs", H + "/bin", H + "/bin", "-reset"}));
}

// The scanner ini file: "#" anywhere makes a comment, a line needs "=", key and value are
// trimmed, the first occurrence counts.
TEST_F(ScannerRuns, IniFileGivesHomeAndVersion) {
    struct Case {
        const char* text;
        FennInfoResult result;
        const char* dir;
        const char* version;
    } const cases[] = {
        {"FENN_HomeDirectory = /x\nFENN_Version = 9.9.9.9\n", FENN_INFO_OK, "/x/bin", "9.9.9.9"},
        {"#FENN_HomeDirectory=/x\n", FENN_INFO_FAILED, "", ""},
        {"FENN_HomeDirectory=/x # home\nFENN_HomeDirectory=/y\n", FENN_INFO_OK, "/y/bin", ""},
        {"FENN_HomeDirectory\n\t FENN_HomeDirectory\t=  /a b \r\nFENN_HomeDirectory=/c\n",
         FENN_INFO_OK, "/a b/bin", ""},
        {"FENN_Version=1\nFENN_Version=2\nFENN_HomeDirectory=/h\n", FENN_INFO_OK, "/h/bin", "1"},
        {"FENN_HomeDirectory=\n", FENN_INFO_FAILED, "", ""},
        {"", FENN_INFO_FAILED, "", ""},
    };
    root.subdir("etc/fenn");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(root.path + "/etc/fenn/fenn.ini", c.text);
        FENNcfgDir[0] = '\0';
        FENNVersion[0] = '\0';
        EXPECT_EQ(initFENNinfo(), c.result);
        EXPECT_STREQ(FENNcfgDir, c.dir);
        EXPECT_STREQ(FENNVersion, c.version);
    }
    fs::remove(root.path + "/etc/fenn/fenn.ini");
    EXPECT_EQ(initFENNinfo(), FENN_INFO_FAILED);
}

TEST(ScannerInterface, CatalogCacheIdsAndHexdump) {
    struct Case {
        const char* platform;
        int32_t major;
    } const cases[] = {{"Windows", 111}, {"Solaris", 114}, {"Ardo", 117}, {"HPUX", 120},
                       {"Quorvex", 123}, {"Linux", 126},   {"Tessil", -1}, {"", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(getCatalogMajorVersionCacheID(c.platform), c.major) << c.platform;
        EXPECT_EQ(getCatalogMinorVersionCacheID(c.platform), c.major < 0 ? -1 : c.major + 1);
        EXPECT_EQ(getCatalogHashCacheID(c.platform), c.major < 0 ? -1 : c.major + 2);
    }
    char path[64];
    agentPathCopy(scannerDir, sizeof scannerDir, "/s");
    ASSERT_EQ(createCatalogFilePath("Quorvex", 5, 3, path, sizeof path), SCAN_PATH_OK);
    EXPECT_STREQ(path, "/s/Tessil/catalog_5.3.zip");

    const unsigned char bytes[] = {0xAB, 0x01, 0x9F};
    char text[8];
    EXPECT_EQ(hexdump(bytes, text, 2), 2);
    EXPECT_STREQ(text, "AB01");
    EXPECT_EQ(hexdump(bytes, text, 3), 3);
    EXPECT_STREQ(text, "AB019F");
}

// The host name, with the interface fallback when the system gives an empty name.
struct HostCase {
    int hostRc;
    const char* host;
    std::vector<std::string> addresses;
    int result;
    const char* name;
};
const HostCase* currentHost = nullptr;
int fakeHostName(char* buffer, size_t size) {
    snprintf(buffer, size, "%s", currentHost->host);
    return currentHost->hostRc;
}
int fakeAddresses(char (*addresses)[16], int count) {
    int n = 0;
    for (const auto& a : currentHost->addresses) {
        if (n < count)
            snprintf(addresses[n++], 16, "%s", a.c_str());
    }
    return n;
}

TEST(ScannerInterface, HostNameFallsBackToTheFirstNonLoopbackAddress) {
    const HostCase cases[] = {
        {0, "host1", {"10.0.0.1"}, 0, "host1"},
        {0, "", {"127.0.0.1"}, 0, ""},
        {0, "", {"127.0.0.1", "192.168.1.5", "10.0.0.1"}, 0, "192.168.1.5"},
        {-1, "", {"127.0.0.1"}, -1, ""},
        {-1, "", {"10.1.2.3"}, 0, "10.1.2.3"},
    };
    setHostNameSources(fakeHostName, fakeAddresses);
    for (const HostCase& c : cases) {
        currentHost = &c;
        char name[64] = "junk";
        EXPECT_EQ(brel_get_hostname(name, sizeof name), c.result) << c.host;
        EXPECT_STREQ(name, c.name);
    }
    setHostNameSources(nullptr, nullptr);
    char name[256];
    EXPECT_EQ(brel_get_hostname(name, sizeof name), 0);
}

} // namespace
