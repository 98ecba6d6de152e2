#include "agent/main/upload_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/main/task_permissions.h"
#include "agent/net/socket_stream.h"
#include "tests/unit/agent/net/http/peer_server.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/zone_scope.h"

namespace fs = std::filesystem;
using kestrun_test::writeFile;

namespace {

// One request as the exchange saw it: "name content-type part" per file.
std::vector<std::vector<std::string>> requests;
// Verdicts given in turn; COMM_OK once they run out.
std::vector<CommResult> verdicts;

CommResult recordRequest(const std::vector<UploadFile>& files, int16_t) {
    std::vector<std::string> request;
    for (const UploadFile& f : files) {
        EXPECT_EQ(f.path, std::string(uploadDir) + "/" + f.fileName);
        request.push_back(f.fileName + " " + f.contentType + " " + f.partName);
    }
    requests.push_back(request);
    if (verdicts.empty())
        return COMM_OK;
    CommResult rc = verdicts.front();
    verdicts.erase(verdicts.begin());
    return rc;
}

class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        agentPathCopy(uploadDir, sizeof uploadDir, dir.path.c_str());
        setUploadExchange(recordRequest);
        requests.clear();
        verdicts.clear();
    }
    void TearDown() override { setUploadExchange(nullptr); }
    void stage(std::initializer_list<const char*> names) {
        for (const char* name : names)
            writeFile(dir / name, name);
    }
    std::vector<std::string> names() {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(dir.path))
            list.push_back(e.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }
    kestrun_test::ZoneScope utc{"UTC"};
    kestrun_test::TempDir dir{"kup"};
};

const std::string HW = " application/octet-stream HW Scan";
const std::string SUBCAP = " text/xml HW Scan";

// The first pass completes every staged name with the server time (the same as the agent time
// in UTC); the hardware scan goes with its sub-capacity copy, scan file first, and both go.
TEST_F(Upload, HardwareScanGoesWithItsSubcapacityCopy) {
    stage({"marl_hw_100-.gz", "marl_subcapacity_100-.cfg"});
    EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), CMD_RESULT_OK);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (std::vector<std::string>{"marl_hw_100-100.gz" + HW,
                                                     "marl_subcapacity_100-100.cfg" + SUBCAP}));
    EXPECT_TRUE(names().empty());
}

// Each verdict's effect: taken (0) or refused for good (83, 84) removes the request's files;
// anything else keeps them and every later file and type for the next run.
TEST_F(Upload, VerdictsDecideWhichFilesStay) {
    struct Case {
        std::vector<CommResult> verdicts;
        CommandResult result;
        size_t requests;
        std::vector<std::string> left;
    } const cases[] = {
        {{COMM_OK}, CMD_RESULT_OK, 4, {}},
        {{COMM_WRONG_FILE_CONTENT, COMM_FILE_NOT_ON_SERVER}, CMD_RESULT_OK, 4, {}},
        {{COMM_OK, COMM_CONNECTION_ERROR},
         CMD_RESULT_FAILED,
         2,
         {"marl_hw_200-200.gz", "marl_local_sw_150-150.gz", "marl_use_5-5.gz"}},
        // A failed full hardware upload does not stop the other types.
        {{COMM_ERROR}, CMD_RESULT_OK, 4, {"marl_fullhw_50-50.gz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        for (const auto& e : fs::directory_iterator(dir.path))
            fs::remove_all(e.path());
        requests.clear();
        stage({"marl_hw_200-.gz", "marl_hw_100-.gz", "marl_local_sw_150-.gz", "marl_use_5-.gz"});
        if (c.verdicts.size() == 1 && c.verdicts[0] == COMM_ERROR)
            stage({"marl_fullhw_50-.gz"});
        verdicts = c.verdicts;
        EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), c.result);
        EXPECT_EQ(names(), c.left);
        EXPECT_EQ(requests.size(), c.requests + (c.verdicts[0] == COMM_ERROR ? 1 : 0));
    }
}

// Oldest first by byte order of the names, one request per scan file; names that are not
// staged scans (the temp directory, other files, a whole-file write in progress) are neither
// sent nor removed, and a name without the server time is not sent.
TEST_F(Upload, OrderAndSelection) {
    stage({"marl_hw_200-200.gz", "marl_hw_100-100.gz", "marl_fullhw_7-7.gz",
           "marl_remote_sw_9-9.gz", "notes.txt", "marl_hw_300-.gz.tmp4242.1"});
    fs::create_directory(dir / "temp");
    writeFile(dir / "temp/marl_hw_1-1.gz", "x");
    EXPECT_EQ(uploadData(0, uploadDir, 0), COMM_OK);
    EXPECT_EQ(requests, (std::vector<std::vector<std::string>>{{"marl_hw_100-100.gz" + HW},
                                                               {"marl_hw_200-200.gz" + HW}}));
    requests.clear();
    EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_EQ(requests,
              (std::vector<std::vector<std::string>>{
                  {"marl_fullhw_7-7.gz application/octet-stream Full HW Scan"},
                  {"marl_remote_sw_9-9.gz application/octet-stream Remote SW Scan"}}));
    EXPECT_EQ(names(), (std::vector<std::string>{"marl_hw_300-.gz.tmp4242.1", "notes.txt",
                                                 "temp"}));
    EXPECT_TRUE(fs::exists(dir / "temp/marl_hw_1-1.gz"));
}

TEST_F(Upload, MissingDirectoryIsNothingToSend) {
    EXPECT_EQ(uploadData(0, "", 1), COMM_OK);
    EXPECT_EQ(uploadData(0, (dir.path + "/none").c_str(), 1), COMM_OK);
    EXPECT_EQ(uploadData(4, uploadDir, 1), COMM_OK);
    EXPECT_TRUE(requests.empty());
}

// The same uploads through the communication manager to the scripted test server.
class UploadToServer : public Upload {
protected:
    void SetUp() override {
        Upload::SetUp();
        setUploadExchange(nullptr);
        agentPathCopy(cacheDir, sizeof cacheDir, dir.subdir("cache").c_str());
        agentPathCopy(tempDir, sizeof tempDir, dir.subdir("tmp").c_str());
        agentPathCopy(uploadDir, sizeof uploadDir, dir.subdir("upload").c_str());
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        (void)initBrelAbsTime();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    }
    void TearDown() override {
        (void)stopCommunication();
        (void)closeCommunication();
        close_taskmgr();
        deleteCache();
        cacheDir[0] = '\0';
        tempDir[0] = '\0';
        Upload::TearDown();
    }
    // Starts the server answering service 25 with `replies` in turn, and the manager.
    void start(const std::string& replies) {
        server = std::make_unique<PeerServer>(R"({"services": {"25": [)" + replies + "]}}");
        ASSERT_NE(server->port(), 0);
        CommSettings s{};
        snprintf(s.agentId, sizeof s.agentId, "42");
        snprintf(s.organization, sizeof s.organization, "ACME");
        snprintf(s.server, sizeof s.server, "127.0.0.1");
        snprintf(s.path, sizeof s.path, "/scp");
        s.port = server->port();
        s.securePort = server->port();
        s.clientAuthSecurePort = server->port();
        int poll = -1;
        ASSERT_EQ(startCommunication(&s, &poll), 0);
    }
    void stageIn(const std::string& name, const std::string& content) {
        writeFile(std::string(uploadDir) + "/" + name, content);
    }
    std::vector<std::string> left() {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(uploadDir))
            list.push_back(e.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }
    // The file parts of a multipart body: everything from the delimiter after the request
    // part to the end.
    static std::string fileParts(const std::string& body) {
        size_t at = body.find("\r\n" + BOUNDARY + "\r\nContent-Disposition");
        return at == std::string::npos ? "" : body.substr(at);
    }
    static std::string part(const std::string& name, const std::string& file,
                            const std::string& type, const std::string& content) {
        return "\r\n" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"; filename=\"" + file + "\"\r\nContent-Type: " + type + "\r\n\r\n" + content;
    }
    static inline const std::string BOUNDARY = std::string(27, '-') + "7d732c1530bd4";
    static inline const std::string END = "\r\n" + BOUNDARY + "--\r\n";
    std::unique_ptr<PeerServer> server;
};

// One service 25 request per scan file with the exact bytes of its file parts: the hardware
// scan first, then its sub-capacity copy under the same section name.
TEST_F(UploadToServer, OneRequestPerScanFileWithItsParts) {
    start(R"({"control": [0, 0, 0, ""]})");
    const std::string gz("\x1f\x8b\x08\x00\r\n--\x00\xff", 10);
    stageIn("marl_hw_100-.gz", gz);
    stageIn("marl_subcapacity_100-.cfg", "<subcapacity/>\n");
    stageIn("marl_local_sw_200-.gz", "sw");
    EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), CMD_RESULT_OK);
    ASSERT_EQ(server->records().size(), 2u);
    EXPECT_NE(server->head(0).find("Service: 25\r\n"), std::string::npos) << server->head(0);
    EXPECT_EQ(fileParts(server->body(0)),
              part("HW Scan", "marl_hw_100-100.gz", "application/octet-stream", gz) +
                  part("HW Scan", "marl_subcapacity_100-100.cfg", "text/xml",
                       "<subcapacity/>\n") +
                  END);
    EXPECT_EQ(fileParts(server->body(1)),
              part("SW Scan", "marl_local_sw_200-200.gz", "application/octet-stream", "sw") +
                  END);
    EXPECT_TRUE(left().empty());
}

// Each verdict's effect on the staged files: taken, wrong content (-804) and unknown file
// (-802) remove them; an error verdict keeps them and stops the run; a server that cannot be
// reached keeps everything.
TEST_F(UploadToServer, EachVerdictDecidesTheFiles) {
    start(R"({"control": [0, 0, 0, ""]}, {"control": [0, -804, 0, "content"]},
             {"control": [0, -802, 0, "unknown"]}, {"control": [0, -999, 0, "err"]})");
    for (const char* name : {"marl_hw_1-1.gz", "marl_hw_2-2.gz", "marl_hw_3-3.gz",
                             "marl_hw_4-4.gz", "marl_use_5-5.gz"})
        stageIn(name, name);
    EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), CMD_RESULT_FAILED);
    EXPECT_EQ(server->records().size(), 4u);
    EXPECT_EQ(left(), (std::vector<std::string>{"marl_hw_4-4.gz", "marl_use_5-5.gz"}));
    // The server gone: the files stay, the command fails.
    server.reset();
    EXPECT_EQ(brelAgentUploadDataCommand(nullptr, nullptr), CMD_RESULT_FAILED);
    EXPECT_EQ(left(), (std::vector<std::string>{"marl_hw_4-4.gz", "marl_use_5-5.gz"}));
}

} // namespace
