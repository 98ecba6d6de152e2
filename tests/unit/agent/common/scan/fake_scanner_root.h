// A private root for tests that run the scanner: a data directory with scanner,
// scanner_default and upload, the state cache, the scanner home whose four programs are the
// fake of tests/fixtures/scan, /etc under KESTRUN_SYSROOT, UTC and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/utility/server_clock.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/security/crypto_service.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/zone_scope.h"

namespace kestrun_test {

namespace fs = std::filesystem;

inline constexpr int32_t SYSTEM_TIME = 1700000000;
// Tests move the agent's clock by adding to this, while the system time stays fixed. Adding 10
// makes the next staged file carry SYSTEM_TIME + 10 in its name.
inline int64_t fakeCounter = 0;
inline int32_t fakeSystemTime() {
    return SYSTEM_TIME;
}
inline int64_t fakeCounterValue() {
    return fakeCounter;
}

// Splits at each tab and keeps empty fields, so n tabs give n + 1 fields and an empty line gives
// one empty field.
inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        // Without a further tab, tab is npos and the count is larger than what is left, so substr
        // takes the rest of the line.
        fields.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

class FakeScannerRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        setenv("KESTRUN_SYSROOT", root.path.c_str(), 1);
        S = root.subdir("data/scanner");
        D = root.subdir("data/scanner_default");
        U = root.subdir("data/upload");
        H = root.subdir("fenn");
        fake = root.subdir("fenn/fake");
        root.subdir("fenn/bin");
        root.subdir("etc");
        agentPathCopy(scannerDir, sizeof scannerDir, S.c_str());
        agentPathCopy(scannerDefaultDir, sizeof scannerDefaultDir, D.c_str());
        agentPathCopy(uploadDir, sizeof uploadDir, U.c_str());
        agentPathCopy(cacheDir, sizeof cacheDir, root.subdir("data/cache").c_str());
        agentPathCopy(FENNcfgDir, sizeof FENNcfgDir, (H + "/bin").c_str());
        for (const char* tool : {"fennhw", "fennsw", "fennuse", "fennfs"}) {
            fs::copy_file(std::string(KESTRUN_FIXTURES) + "/scan/fake_fenn.sh",
                          H + "/bin/" + tool);
            chmod((H + "/bin/" + tool).c_str(), 0755);
        }
        for (const char* name : {"hw", "fullhw", "local_sw", "remote_sw", "use"})
            writeFile(D + "/marl_" + name + "_config_default.xml", "<config/>\n");
        ASSERT_EQ(initAgentCache(), 0);
        ASSERT_EQ(setAgentCacheAllDefaultValues(), 0);
        // The fake sources and a counter of 0 have to be in place before initBrelAbsTime, so that
        // each test's agent time starts at SYSTEM_TIME whatever the previous test added to the
        // counter.
        setServerClockSources(fakeSystemTime, fakeCounterValue);
        fakeCounter = 0;
        ASSERT_EQ(initBrelAbsTime(), 0);
        ASSERT_EQ(brel_system_init(), CHILD_OK);
        ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 0), CRYPTO_OK);
        unsetAgentErrors(-1);
    }
    // Undoes process-wide settings while the root still exists: members are destroyed after
    // TearDown, so the cache is closed before its directory goes.
    void TearDown() override {
        brel_system_shutdown();
        setServerClockSources(nullptr, nullptr);
        unsetAgentErrors(-1);
        closeAgentCache();
        unsetenv("KESTRUN_SYSROOT");
    }
    // The calls the fake recorded, one vector of fields per call; the log is emptied.
    std::vector<std::vector<std::string>> takeCalls() {
        std::vector<std::vector<std::string>> calls;
        std::string log = readFile(fake + "/calls.log");
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            calls.push_back(splitTabs(log.substr(at, end - at)));
            at = end + 1;
        }
        // Dropping the log makes the next call return only the runs since this one; removing a
        // file that is absent is no error.
        fs::remove(fake + "/calls.log");
        return calls;
    }
    std::vector<std::string> uploadNames() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(U))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // remove_all also takes a directory that a test puts here to block a staged name.
    void clearUpload() {
        for (const auto& e : fs::directory_iterator(U))
            fs::remove_all(e.path());
    }
    // Stores the version and creates a file for each minor down to 0, because the catalog lists
    // name them all: major 4 with minor 2 gives 4.2, 4.1 and 4.0. The files go below scannerDir,
    // so SetUp must have run.
    void setCatalog(const char* platform, int64_t major, int64_t minor) {
        ASSERT_EQ(setAgentCacheIntValue(getCatalogMajorVersionCacheID(platform), major), 0);
        ASSERT_EQ(setAgentCacheIntValue(getCatalogMinorVersionCacheID(platform), minor), 0);
        for (int64_t m = minor; m >= 0; m--) {
            char path[1024];
            ASSERT_EQ(createCatalogFilePath(platform, major, m, path, sizeof path), SCAN_PATH_OK);
            fs::create_directories(fs::path(path).parent_path());
            writeFile(path, "zip");
        }
    }
    int64_t cacheInt(int32_t id) {
        int64_t value = -1;
        EXPECT_EQ(getAgentCacheIntValue(id, &value), 0);
        return value;
    }
    std::string cacheText(int32_t id) {
        char text[AGENT_CACHE_CHAR_SIZE] = "";
        EXPECT_EQ(getAgentCacheCharValue(id, text, sizeof text), 0);
        return text;
    }

    kestrun_test::ZoneScope utc{"UTC"};
    kestrun_test::TempDir root{"ksc"};
    // S, D and U are the scanner, default and upload directories, and H is the scanner home with
    // its programs in bin. In fake the programs log their calls, and tests put files such as
    // fennhw.exit there to change how a run ends.
    std::string S, D, U, H, fake;
};

} // namespace kestrun_test
