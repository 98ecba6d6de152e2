#include "agent/main/scan_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/main/task_permissions.h"
#include "agent/main/upload_command.h"
#include "agent/main/work_commands.h"
#include "tests/unit/agent/common/scan/fake_scanner_root.h"

namespace fs = std::filesystem;
using kestrun_test::readFile;
using kestrun_test::SYSTEM_TIME;
using kestrun_test::writeFile;

namespace {

std::vector<std::vector<std::string>> sentRequests;
CommResult uploadVerdict = COMM_OK;
CommResult recordUpload(const std::vector<UploadFile>& files, int16_t) {
    std::vector<std::string> names;
    for (const UploadFile& f : files)
        names.push_back(f.fileName);
    sentRequests.push_back(names);
    return uploadVerdict;
}

class ScanCommands : public kestrun_test::FakeScannerRoot {
protected:
    void SetUp() override {
        FakeScannerRoot::SetUp();
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        setUploadExchange(recordUpload);
        sentRequests.clear();
        uploadVerdict = COMM_OK;
        scanning.store(0);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 1), 0);
        writeFile(S + "/marl_local_sw_config_1.0.xml", "<config/>\n");
        setCatalog("Solaris", 1, 0);
    }
    void TearDown() override {
        setUploadExchange(nullptr);
        FakeScannerRoot::TearDown();
    }
    // The tool and first argument of each recorded call.
    std::vector<std::string> callOrder() {
        std::vector<std::string> order;
        for (const auto& call : takeCalls())
            order.push_back(call[0] + " " + (call.size() > 3 ? call[3] : ""));
        return order;
    }
    static bool waitIdle() {
        for (int i = 0; i < 200 && isInventoryRunning() != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return isInventoryRunning() == 0;
    }
};

// The inventory thread scans in the background, refuses a second scan while it runs, and can
// be started again for the next one.
TEST_F(ScanCommands, InventoryThreadScansAndStartsAgain) {
    scanning.store(1);
    EXPECT_EQ(brelScanInventoryCommand(nullptr, nullptr), CMD_RESULT_FAILED);
    scanning.store(0);
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 0), 0);
        // The previous run's thread may still be ending after it cleared the flag.
        CommandResult started = CMD_RESULT_FAILED;
        for (int i = 0; i < 100 && started != CMD_RESULT_OK; i++) {
            started = brelScanInventoryCommand(nullptr, nullptr);
            if (started != CMD_RESULT_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(started, CMD_RESULT_OK);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(callOrder(), (std::vector<std::string>{"fennsw -zip"}));
        EXPECT_EQ(cacheInt(AGENT_CACHE_SW_SCAN_PERFORMED), 1);
    }
    brelScanInventoryCommandStop();
}

// Shutdown ends a running scanner through the child-process layer; the inventory thread then
// ends its scan and stops without being cancelled.
TEST_F(ScanCommands, ShutdownEndsTheInventoryScan) {
    writeFile(fake + "/fennsw.sleep", "30");
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(brelScanInventoryCommand(nullptr, nullptr), CMD_RESULT_OK);
    for (int i = 0; i < 200 && !fs::exists(fake + "/calls.log"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(isInventoryRunning(), 1);
    brel_system_shutdown();
    EXPECT_TRUE(waitIdle());
    brelScanInventoryCommandStop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    ASSERT_EQ(brel_system_init(), CHILD_OK);
}

// Local and remote software scans: a failing remote scan gives 14, and the local scan's
// success is still booked.
TEST_F(ScanCommands, SoftwareScanResults) {
    struct Case {
        int64_t remote;
        const char* override_;
        CommandResult result;
        int64_t performed;
        size_t calls;
    } const cases[] = {
        {0, nullptr, CMD_RESULT_OK, 1, 1},
        {1, nullptr, CMD_RESULT_OK, 1, 2},
        {1, "fennsw.exit", SCAN_RESULT_INCOMPLETE, 0, 2},
        {0, "fennsw.exit", SCAN_RESULT_INCOMPLETE, 0, 1},
    };
    for (const char* p : {"Linux", "HPUX", "Ardo"})
        setCatalog(p, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCAN_ENABLED, c.remote), 0);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 0), 0);
        if (c.override_ != nullptr)
            writeFile(fake + "/" + c.override_, "5");
        EXPECT_EQ(scanInvFunction(), c.result);
        EXPECT_EQ(cacheInt(AGENT_CACHE_SW_SCAN_PERFORMED), c.performed);
        EXPECT_EQ(takeCalls().size(), c.calls);
        EXPECT_EQ(isInventoryRunning(), 0);
        if (c.override_ != nullptr)
            fs::remove(fake + "/" + c.override_);
    }
    // A remote scan that fails after a successful local one: 14, the local success booked.
    writeFile(S + "/marl_remote_sw_config_2.0.xml", "<config/>\n");
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, 2), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCAN_ENABLED, 1), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 0), 0);
    fs::remove(S + "/HPUX/catalog_1.0.zip");
    EXPECT_EQ(scanInvFunction(), SCAN_RESULT_INCOMPLETE);
    EXPECT_EQ(cacheInt(AGENT_CACHE_SW_SCAN_PERFORMED), 1);
}

// The synchronous software scan: busy, cache reset, scans, upload of everything, in order.
TEST_F(ScanCommands, SynchronousSoftwareScan) {
    scanning.store(1);
    EXPECT_EQ(brelScanInvFunctionSynchCommand(nullptr, nullptr), SCAN_RESULT_ALREADY_SCANNING);
    EXPECT_EQ(execSyncSwScan(nullptr, 0), AGENT_RC_AGENT_BUSY);
    EXPECT_TRUE(takeCalls().empty());
    scanning.store(0);

    writeFile(fake + "/fennfs.exit", "1");
    EXPECT_EQ(brelScanInvFunctionSynchCommand(nullptr, nullptr), SCAN_RESULT_CACHE_RESET_FAILED);
    EXPECT_EQ(callOrder(), (std::vector<std::string>{"fennfs -reset"}));
    EXPECT_EQ(isInventoryRunning(), 0);
    fs::remove(fake + "/fennfs.exit");

    EXPECT_EQ(brelScanInvFunctionSynchCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_EQ(callOrder(), (std::vector<std::string>{"fennfs -reset", "fennsw -zip"}));
    ASSERT_EQ(sentRequests.size(), 1u);
    EXPECT_EQ(sentRequests[0],
              (std::vector<std::string>{"marl_local_sw_" + std::to_string(SYSTEM_TIME) + "-" +
                                        std::to_string(SYSTEM_TIME) + ".gz"}));

    // A failed upload overrides the scan's result; the staged file stays.
    uploadVerdict = COMM_CONNECTION_ERROR;
    EXPECT_EQ(brelScanInvFunctionSynchCommand(nullptr, nullptr), SCAN_RESULT_UPLOAD_FAILED);
    EXPECT_EQ(uploadNames().size(), 1u);
}

// The synchronous hardware scans: a failed scan and a failed plug-in (the plug-in cannot reach
// a server here) leave what was staged in the upload directory.
TEST_F(ScanCommands, SynchronousHardwareScans) {
    writeFile(fake + "/fennhw.exit", "5");
    EXPECT_EQ(brelSyncHwScanCommand(nullptr, nullptr), SCAN_RESULT_HW_SCAN_FAILED);
    EXPECT_EQ(brelFullHwScanCommand(nullptr, nullptr), SCAN_RESULT_HW_SCAN_FAILED);
    fs::remove(fake + "/fennhw.exit");
    EXPECT_EQ(brelSyncHwScanCommand(nullptr, nullptr), SCAN_RESULT_PLUGIN_FAILED);
    EXPECT_EQ(brelFullHwScanCommand(nullptr, nullptr), SCAN_RESULT_PLUGIN_FAILED);
    const std::string T = std::to_string(SYSTEM_TIME);
    EXPECT_EQ(uploadNames(),
              (std::vector<std::string>{"marl_fullhw_" + T + "-.gz", "marl_hw_" + T + "-.gz"}));
    EXPECT_TRUE(sentRequests.empty());
    // The command-line form refuses a second synchronous hardware scan while one runs.
    sync_hw_scan_pending.store(1);
    EXPECT_EQ(execSyncHwScan(nullptr, 0), AGENT_RC_STILL_PROCESSING);
    sync_hw_scan_pending.store(0);
    EXPECT_EQ(execSyncHwScan(nullptr, 0), AGENT_RC_SCAN_PLUGIN_FAILED);
    EXPECT_EQ(sync_hw_scan_pending.load(), 0);
    EXPECT_EQ(execFullHwScan(nullptr, 0), AGENT_RC_UNEXPECTED);
}

// Use monitoring: setup, snapshot and report in one call on a fresh installation; without a
// use configuration version neither snapshot nor report is allowed.
TEST_F(ScanCommands, UseReportRunsSetupAndSnapshotFirst) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 0), 0);
    EXPECT_EQ(brelSystemUseSnapshotCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_EQ(brelSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_DONE);
    EXPECT_TRUE(takeCalls().empty());

    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 3), 0);
    writeFile(S + "/marl_use_config_3.0.xml", "<config/>\n");
    EXPECT_EQ(brelSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_EQ(callOrder(), (std::vector<std::string>{"fennuse setup", "fennuse snapshot",
                                                     "fennuse report"}));
    EXPECT_EQ(cacheInt(AGENT_CACHE_USE_SCAN_PERFORMED), 2);
    EXPECT_EQ(uploadNames(),
              (std::vector<std::string>{"marl_use_" + std::to_string(SYSTEM_TIME) + "-.gz"}));
    // Later reports need no new snapshot.
    EXPECT_EQ(brelSystemUseReportCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_EQ(callOrder(), (std::vector<std::string>{"fennuse report"}));

    // A failed setup drops the use configuration version so that it is fetched again.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0), 0);
    writeFile(fake + "/fennuse.exit", "7");
    EXPECT_NE(useSetupExecute(), 0);
    EXPECT_EQ(cacheInt(AGENT_CACHE_USE_SIGNATURES_VERSION), 0);
    EXPECT_EQ(cacheInt(AGENT_CACHE_USE_SCAN_PERFORMED), 0);
}

// Prepare upload: a fresh temp holds a copy of every regular file; an old temp is replaced,
// nothing is copied from temp into itself, and a failed copy fails the command.
TEST_F(ScanCommands, PrepareUploadCopiesIntoAFreshTemp) {
    writeFile(U + "/marl_hw_1-.gz", "a");
    writeFile(U + "/marl_local_sw_2-2.gz", "b");
    root.subdir("data/upload/temp");
    writeFile(U + "/temp/old", "old");
    fs::create_symlink(U + "/marl_hw_1-.gz", U + "/link");
    EXPECT_EQ(brelAgentPrepareUpload(nullptr, nullptr), CMD_RESULT_OK);
    std::vector<std::string> copied;
    for (const auto& e : fs::directory_iterator(U + "/temp"))
        copied.push_back(e.path().filename().string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"marl_hw_1-.gz", "marl_local_sw_2-2.gz"}));
    EXPECT_EQ(readFile(U + "/temp/marl_local_sw_2-2.gz"), "b");
    EXPECT_EQ(prepareUploadStaging(1), AGENT_RC_OK);
    EXPECT_EQ(prepareUploadStaging(0), AGENT_RC_OK);

    // A name that makes the copy's path too long for the copy.
    writeFile(U + "/" + std::string(250 - U.size(), 'n'), "c");
    EXPECT_EQ(brelAgentPrepareUpload(nullptr, nullptr), CMD_RESULT_FAILED);
    EXPECT_EQ(prepareUploadStaging(1), AGENT_RC_FAILED);
}

} // namespace
