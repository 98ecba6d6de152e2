/*
 * Runs service exchanges end to end against a scripted peer on the loopback interface and compares
 * the bytes sent, the parsed replies and the files left on disk. A test passes a JSON script to
 * start(), which brings up the server and initialises the services, then calls run(), which leaves
 * the control line values in scd_. The server records requests in order, so the index given to
 * head() and body() depends on the requests made before. Services and clock are global state,
 * which is why TearDown resets both.
 */
#include "agent/net/service_execution.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../../temp_dir.h"
#include "agent/cache/agent_cache.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/server_clock.h"
#include "agent/net/service_messages.h"
#include "agent/net/upload_file_entry.h"
#include "http/peer_server.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

// Time in seconds, as fakeSystemTime reports it. Request bodies show it in milliseconds, so 1000
// is sent as timestamp=1000000.
int32_t clockSeconds = 1000;
int32_t fakeSystemTime() { return clockSeconds; }
// The counter stands still, so no elapsed time is added and the timestamps in the expected bodies
// stay exact however slowly a test runs.
int64_t fakeCounter() { return 0; }

// Owns one property list for the length of a scope. The destructor deletes the list, so a copy of
// this struct would delete it a second time.
struct Props {
    PropList* list = createList(sizeof(PropEntry));
    ~Props() { deletePropList(list); }
    // Returns the object itself so that calls can be chained. The check is an EXPECT because the
    // ASSERT macros need a function that returns void.
    Props& add(const char* name, const char* value) {
        EXPECT_EQ(addPropToList(list, name, value), 0);
        return *this;
    }
};

// lstat does not follow links, so a dangling link left behind also counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A file that is missing gives 0, which differs from the modes expected in these tests, so a mode
// check also fails when nothing was written. The mask keeps the set-id and sticky bits along with
// the permissions.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Exchanges against the scripted server with the defaults of a test agent: path /scp, agent
// id 42, organisation ACME, host name h1, clock at 1000 s.
class ServiceExecution : public ::testing::Test {
  protected:
    // A test that calls this more than once closes the services in between; the assignment then
    // replaces the earlier server. A failing ASSERT in here leaves only this helper, and the test
    // body goes on.
    void start(const std::string& script) {
        server_ = std::make_unique<PeerServer>(script);
        ASSERT_NE(server_->port(), 0);
        Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server_->port(), "/scp");
        // The local directory is passed with a trailing slash. Redirected replies are stored below
        // it under the last name of their URL. The url is freed straight after this call, so the
        // tests rely on nothing using that pointer later.
        ASSERT_EQ(initServices(url, nullptr, 42, "ACME", "h1", (tmp_.path + "/").c_str()),
                  SERVICES_INIT_OK);
        free(url);
    }
    void SetUp() override {
        clockSeconds = 1000;
        // The fake sources must be in place before initBrelAbsTime runs, and the cached offset is
        // set to zero so that it cannot shift the expected timestamps.
        setServerClockSources(fakeSystemTime, fakeCounter);
        setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, 0);
        (void)initBrelAbsTime();
    }
    void TearDown() override {
        // Closing happens here because server_ is still alive: members are destroyed only after
        // TearDown. The fake sources are then taken out and the clock is initialised again, so
        // that later tests in the same process do not depend on clockSeconds.
        closeServices();
        setServerClockSources(nullptr, nullptr);
        (void)initBrelAbsTime();
    }
    std::string port() const { return std::to_string(server_->port()); }
    // Input and output are untyped, and what they must point to depends on the service id: service
    // 26 gets a property list, service 12 the address of a list pointer, service 25 a list of file
    // entries. A wrong type would not be caught at compile time. scd_ is shared, so its values
    // belong to the latest call.
    ScpResult run(int32_t id, void* input = nullptr, void* output = nullptr,
                  List* attachments = nullptr, uint16_t timeout = 5) {
        return executeService(nullptr, nullptr, id, input, attachments, output, &scd_, timeout);
    }
    std::unique_ptr<PeerServer> server_;
    TempDir tmp_{"kse"};
    ServiceControlData scd_{};
};

TEST_F(ServiceExecution, PingRequestBytesAndParsedReply) {
    // The control line comes without a final CRLF, and the end of the connection has to be
    // accepted as its end.
    start(R"({"services": {"1": {"raw": "HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>"}}})");
    ASSERT_EQ(run(1), SCP_OK);
    EXPECT_EQ(scd_.ok, 1);
    EXPECT_EQ(scd_.resultCode, 0);
    EXPECT_EQ(scd_.value, 0);
    EXPECT_STREQ(scd_.message, "");
    // Content-Length covers the body checked below with its line ends: 19 + 15 + 12 + 13 + 15 + 14
    // = 88. Changing the length of a field, such as the agent id or the customer, changes this
    // number as well.
    EXPECT_EQ(server_->head(0),
              "POST /scp HTTP/1.0\r\nHost: 127.0.0.1:" + port() +
                  "\r\nUser-Agent: MARL Agent http/lib1.0\r\nConnection: close\r\n"
                  "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept-Charset: UTF-8\r\n"
                  "Content-Type: text/plain\r\nSubjectType: BRELAgent\r\nSCPVersion: 7.2.0.4\r\n"
                  "Service: 1\r\nSubjectID: h1\r\nContent-Length: 88\r\n\r\n");
    EXPECT_EQ(server_->body(0), "timestamp=1000000\r\ncustomer=ACME\r\nagentId=42\r\nserverGUID=\r\n"
                                "agentStatus=0\r\n<request:ok>\r\n");
    // Time zero is a valid value and must be sent as 0. The clock is initialised again because the
    // new clockSeconds has to be taken over first.
    clockSeconds = 0;
    (void)initBrelAbsTime();
    ASSERT_EQ(run(1), SCP_OK);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(server_->body(1).rfind("timestamp=0\r\n", 0), 0u);
}

TEST_F(ServiceExecution, RefusedServiceIdsNeverConnect) {
    start(R"({})");
    // The ids lie below the range, above it, and in a gap at 9 and 10. The empty record list
    // afterwards shows that the refusal comes before any request reaches the server.
    for (int32_t id : {0, 9, 10, 27, -1})
        EXPECT_EQ(run(id), SCP_INTERNAL_ERROR) << id;
    EXPECT_TRUE(server_->records().empty());
}

TEST_F(ServiceExecution, FailedRepliesGiveTheirResult) {
    // The first row is a good reply that proves the setup. In the 404 row the HTTP status wins
    // over a control line that would be fine by itself. Service 2 has no reader for a body, so a
    // line in front of the control line is a format error.
    struct Case {
        const char* reply;
        // The result separates data that arrived but cannot be parsed from data that did not
        // arrive. A garbage line with its line ends is a format error, while the same word
        // followed by the end of the connection is an I/O error.
        ScpResult result;
    } cases[] = {
        {R"({"raw": "HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>\r\n"})", SCP_OK},
        {R"({"status": "404 Not Found", "control": [0, 0, 0, ""]})", SCP_HTTP_ERROR},
        {R"({"status": "302 Found", "headers": [["Location", "ftp://x/a"]]})", SCP_HTTP_ERROR},
        {R"({"raw": "HTTP/1.0 200\r\n\r\n<response:0,0,0:>\r\n"})", SCP_DATA_FORMAT_ERROR},
        {R"({"status": "200 OK", "headers": [["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],
            ["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],
            ["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"],["A","1"]],
            "control": [0, 0, 0, ""]})", SCP_DATA_FORMAT_ERROR},
        {R"({"raw": "garbage\r\n\r\n"})", SCP_DATA_FORMAT_ERROR},
        {R"({"raw": "garbage"})", SCP_IO_ERROR},
        {R"({"status": "200 OK", "body": "<response:0,0:>\r\n"})", SCP_DATA_FORMAT_ERROR},
        {R"({"status": "200 OK", "body": "<response:0,0,0:a:b>\r\n"})", SCP_DATA_FORMAT_ERROR},
        {R"({"status": "200 OK", "body": "x\r\n<response:0,0,0:>\r\n"})", SCP_DATA_FORMAT_ERROR},
        {R"({"close": true})", SCP_IO_ERROR},
        {R"({"status": "200 OK", "control": [0, 0, 0, "a long message"], "cut": 30})",
         SCP_DATA_FORMAT_ERROR},
        {R"({"status": "200 OK", "control": [0, 0, 0, ""], "delay": 3})", SCP_IO_ERROR},
    };
    for (const Case& c : cases) {
        // The reply is spliced in as the script's answer to service 2, so each row gets a server
        // of its own.
        start(std::string(R"({"services": {"2": )") + c.reply + "}}");
        Props in;
        in.add("hostname", "h1");
        // The timeout is 1 second instead of the default 5, so the row with a delay of 3 runs into
        // it and gives SCP_IO_ERROR.
        EXPECT_EQ(run(2, in.list, nullptr, nullptr, 1), c.result) << c.reply;
        closeServices();
    }
    // Nobody listens on the port of a stopped server.
    uint16_t gone = server_->port();
    // The port number has to be read before this, as the server object is gone afterwards.
    server_.reset();
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", gone, "/scp");
    ASSERT_EQ(initServices(url, nullptr, 42, "ACME", "h1", "/"), SERVICES_INIT_OK);
    // No connection comes about here, unlike the row with "close", where the peer accepts and then
    // hangs up and the result is SCP_IO_ERROR.
    EXPECT_EQ(run(1), SCP_CONNECT_ERROR);
    free(url);
}

TEST_F(ServiceExecution, DownloadFileDirect) {
    // An array of replies is used up in order, one for each request. The first serves the good
    // download and the other three serve the loop further down.
    start(R"({"services": {"26": [
        {"status": "200 OK", "headers": [["FileVersion", "12"], ["FileHash", "9"]],
         "body": "a\r\nb\r\nc\r\n<response:0,0,0:>\r\n"},
        {"status": "200 OK", "headers": [["FileVersion", "13"]], "control": [0, 0, 0, ""]},
        {"status": "200 OK", "headers": [["FileVersion", "../../x"], ["FileHash", "9"]],
         "control": [0, 0, 0, ""]},
        {"status": "200 OK", "headers": [["FileVersion", "14"], ["FileHash", "9"]],
         "body": "a\r\nb\r\nc\r\n<response:0,0,0:>\r\n", "cut": 60}]}})");
    std::string dest = tmp_.subdir("d");
    Props in;
    // These three entries are not sent in the body: version and hash become request headers, and
    // the destination directory stays local. The entries added on the next line do go into the
    // body.
    in.add("FileVersion", "3.0").add("FileHash", "0").add("fileDestinationPath", dest.c_str());
    in.add("osName", "Solaris").add("fileType", "5");
    Props out;
    ASSERT_EQ(run(26, in.list, out.list), SCP_OK);
    // The name is built from the FileVersion header of the reply, not from the 3.0 that was
    // requested: 12 gives catalog_12.xml. CRLF line ends are stored as LF, and the control line is
    // left out of the file.
    EXPECT_EQ(readFile(dest + "/catalog_12.xml"), "a\nb\nc\n");
    EXPECT_EQ(modeOf(dest + "/catalog_12.xml"), 0644u);
    EXPECT_FALSE(exists(dest + "/catalog_12.xml.part"));
    EXPECT_STREQ(getPropValue(out.list, "FileVersion"), "12");
    EXPECT_STREQ(getPropValue(out.list, "FileHash"), "9");
    // On input this property named a directory; in the output list it holds the full path of the
    // stored file.
    EXPECT_EQ(std::string(getPropValue(out.list, "fileDestinationPath")), dest + "/catalog_12.xml");
    // The file entries left the caller's list; the rest was sent.
    EXPECT_EQ(getPropValueNoTrace(in.list, "FileVersion"), nullptr);
    EXPECT_EQ(getPropValueNoTrace(in.list, "fileDestinationPath"), nullptr);
    std::string head = server_->head(0);
    EXPECT_NE(head.find("Service: 26\r\nFileVersion: 3.0\r\nFileHash: 0\r\nSubjectID: h1\r\n"),
              std::string::npos);
    EXPECT_NE(server_->body(0).find("agentStatus=0\r\nosName=Solaris\r\nfileType=5\r\n<request:ok>"),
              std::string::npos);

    // No FileHash header; a FileVersion that is not a version; a reply cut mid-body.
    for (const char* name : {"catalog_13.xml", "catalog_..", "catalog_14.xml"}) {
        // A call takes the file entries out of its list, so a list cannot be used for a second
        // download and each round fills a new one.
        Props again;
        again.add("FileVersion", "3.0").add("FileHash", "0").add("fileDestinationPath", dest.c_str());
        again.add("fileType", "5");
        Props none;
        ScpResult r = run(26, again.list, none.list);
        // Only failure is required here, not a particular code. What matters is that neither the
        // final name nor its .part file remains.
        EXPECT_NE(r, SCP_OK) << name;
        EXPECT_FALSE(exists(dest + "/" + name)) << name;
        EXPECT_FALSE(exists(dest + "/" + name + ".part")) << name;
    }
    // The directory listing also catches a stray file under a name that the loop did not think of,
    // for instance one derived from the version with slashes.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dest))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"catalog_12.xml"});
    // Without FileVersion and the destination the call is refused, so the script needs no fifth
    // reply.
    Props missing;
    missing.add("FileHash", "0").add("fileType", "5");
    EXPECT_EQ(run(26, missing.list, out.list), SCP_INTERNAL_ERROR);
}

TEST_F(ServiceExecution, DownloadFileRedirected) {
    // Each run makes two requests: the POST is answered by the next redirect from the array, and
    // the GET then picks its answer by path.
    start(R"({"services": {
        "26": [{"status": "302 Found", "headers": [["FileVersion", "12.1"], ["FileHash", "7"],
                ["Location", "http://127.0.0.1:{PORT}/files/Linux/cat.zip"]]},
               {"status": "302 Found", "headers": [["FileVersion", "12.2"], ["FileHash", "7"],
                ["Location", "http://127.0.0.1:{PORT}/files/Linux/catalog"]]},
               {"status": "302 Found", "headers": [["FileVersion", "12.3"], ["FileHash", "7"],
                ["Location", "http://127.0.0.1:{PORT}/files/cut.zip"]]},
               {"status": "302 Found", "headers": [["FileVersion", "12.4"], ["FileHash", "7"],
                ["Location", "http://127.0.0.1:{PORT}/files/loop.zip"]]}]},
        "paths": {"/files/Linux/cat.zip": {"status": "200 OK", "body": "PK\u0003\u0004\r\nzz"},
                  "/files/Linux/catalog": {"status": "200 OK", "body": "gz"},
                  "/files/cut.zip": {"status": "200 OK", "headers": [["Content-Length", "100"]],
                                     "body": "short"},
                  "/files/loop.zip": {"status": "302 Found",
                                      "headers": [["Location", "http://127.0.0.1:{PORT}/files/loop.zip"]]}}})");
    std::string dest = tmp_.subdir("d");
    // The extension comes from the redirect URL, with .gz when the last name has none, so
    // /files/Linux/catalog ends up as catalog_12.2.gz. The third row announces 100 bytes and
    // delivers 5; the fourth answers the GET with another redirect, which is not followed.
    struct Case {
        const char* name;
        ScpResult result;
        const char* content;
    } cases[] = {
        {"catalog_12.1.zip", SCP_OK, "PK\x03\x04\r\nzz"},
        {"catalog_12.2.gz", SCP_OK, "gz"},
        {"catalog_12.3.zip", SCP_HTTP_ERROR, nullptr},
        {"catalog_12.4.zip", SCP_HTTP_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        Props in;
        in.add("FileVersion", "12.0").add("FileHash", "0").add("fileDestinationPath", dest.c_str());
        in.add("fileType", "5");
        Props out;
        ASSERT_EQ(run(26, in.list, out.list), c.result) << c.name;
        std::string path = dest + "/" + c.name;
        EXPECT_FALSE(exists(path + ".part")) << c.name;
        if (c.content == nullptr) {
            EXPECT_FALSE(exists(path)) << c.name;
            continue;
        }
        // A redirected file is kept byte for byte. The CRLF inside the first content survives,
        // whereas a direct download would have turned it into LF.
        EXPECT_EQ(readFile(path), c.content);
        EXPECT_EQ(modeOf(path), 0644u);
        // The fetched file carries no control line, so the success values and the message in scd_
        // do not come from the peer.
        EXPECT_EQ(scd_.ok, 1);
        EXPECT_STREQ(scd_.message, "Service redirected");
        EXPECT_EQ(scd_.redirectFilePath, path);
    }
    // The GET of a redirect carries the agent's headers but no Service and no Content-Length.
    std::string get = server_->head(1);
    // Index 1 is the GET of the first run; index 0 was the POST that led to it.
    EXPECT_EQ(get, "GET /files/Linux/cat.zip HTTP/1.0\r\nHost: 127.0.0.1:" + port() +
                       "\r\nUser-Agent: MARL Agent http/lib1.0\r\nConnection: close\r\n"
                       "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept-Charset: UTF-8\r\n"
                       "Content-Type: text/plain\r\nSubjectType: BRELAgent\r\nSCPVersion: 7.2.0.4\r\n"
                       "SubjectID: h1\r\n\r\n");
}

TEST_F(ServiceExecution, RedirectedParametersAreDownloadedAndParsed) {
    // Unlike a redirected file download, the fetched text is parsed as if it had been the direct
    // reply, and its control line supplies the results: the third number, 5, becomes value, and
    // the text after the colon becomes message.
    start(R"({"services": {"8": {"status": "302 Found",
                 "headers": [["Location", "http://127.0.0.1:{PORT}/dir/reply.txt"]]}},
              "paths": {"/dir/reply.txt": {"status": "200 OK",
                 "body": "a=1\r\nb=2\r\n<response:0,0,5:done>\r\n"}}})");
    Props out;
    ASSERT_EQ(run(8, nullptr, out.list), SCP_OK);
    EXPECT_STREQ(getPropValue(out.list, "b"), "2");
    EXPECT_EQ(scd_.value, 5);
    EXPECT_STREQ(scd_.message, "done");
    // The stored copy keeps the raw text, with CRLF line ends and the control line.
    EXPECT_EQ(readFile(tmp_.path + "/reply.txt"), "a=1\r\nb=2\r\n<response:0,0,5:done>\r\n");
    EXPECT_EQ(server_->head(1).rfind("GET /dir/reply.txt HTTP/1.0\r\n", 0), 0u);
}

TEST_F(ServiceExecution, ParameterAndSelfUpdateRepliesEndWithTheirControlLine) {
    // Both services get several replies, used in order. The second one for service 8 contains a
    // comment line, which makes the whole reply invalid.
    start(R"({"services": {
        "8": [{"status": "200 OK", "body": "a=1\r\nb=\"x y\"\r\n<response:0,0,0:>"},
              {"status": "200 OK", "body": "a=1\r\n# c\r\n<response:0,0,0:>\r\n"}],
        "12": [{"status": "200 OK", "body": "<response:0,-5,0:no new agent>\r\n"},
               {"status": "200 OK", "body": "-q\r\n<files>\r\n/agent/installagent\r\nScert.arm\r\n</files>\r\ninst.cfg\r\nk=v&lf;x\r\n<response:0,0,0:update>\r\n"},
               {"status": "200 OK", "body": "-q\r\n<files>\r\n/agent/installagent\r\n"}]}})");
    Props params;
    ASSERT_EQ(run(8, nullptr, params.list), SCP_OK);
    EXPECT_STREQ(getPropValue(params.list, "b"), "x y");
    EXPECT_EQ(scd_.ok, 1);
    Props rejected;
    EXPECT_EQ(run(8, nullptr, rejected.list), SCP_DATA_FORMAT_ERROR);

    Props request;
    request.add("agentVersion", "7.2.0.4").add("forceUpdate", "1");
    // Service 12 takes the address of the list pointer, not the list itself. The list is not used
    // up by a call, so the same one serves three requests.
    PropList* list = request.list;
    SelfUpdateData none{};
    ASSERT_EQ(run(12, &list, &none), SCP_OK);
    // The exchange itself succeeds although the service reports -5, so callers have to look at
    // resultCode as well as at the returned value.
    EXPECT_EQ(scd_.resultCode, -5);
    EXPECT_STREQ(scd_.message, "no new agent");
    EXPECT_EQ(entries(none.files), 0);
    // Index 2, because the two requests for service 8 came first.
    EXPECT_NE(server_->body(2).find("agentStatus=0\r\nagentVersion=7.2.0.4\r\nforceUpdate=1\r\n"
                                    "<request:ok>\r\n"),
              std::string::npos);
    SelfUpdateData update{};
    ASSERT_EQ(run(12, &list, &update), SCP_OK);
    EXPECT_EQ(scd_.resultCode, 0);
    EXPECT_STREQ(scd_.message, "update");
    EXPECT_STREQ(update.args, "-q");
    EXPECT_EQ(entries(update.files), 2);
    // The content arrives as one line, and its &lf; is decoded into a real line feed.
    EXPECT_STREQ(update.content, "k=v\nx");
    // The third reply stops inside the file list. The list is deleted below in this case too,
    // because the caller owns what the reader left in the struct.
    SelfUpdateData cut{};
    EXPECT_EQ(run(12, &list, &cut), SCP_DATA_FORMAT_ERROR);
    deleteList(none.files);
    deleteList(update.files);
    deleteList(cut.files);
}

TEST_F(ServiceExecution, UploadSendsEachFileAsAPartInListOrder) {
    start(R"({})");
    writeFile(tmp_ / "f1", "one\r\n");
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty. This shows that files are sent by size and not as text.
    writeFile(tmp_ / "f2", std::string("\0two", 4));
    List* files = createList(sizeof(UploadFileEntry));
    for (const char* name : {"f1", "f2"}) {
        UploadFileEntry e{};
        e.serviceId = 25;
        snprintf(e.path, sizeof e.path, "%s", (tmp_ / name).c_str());
        snprintf(e.fileName, sizeof e.fileName, "%s", name);
        snprintf(e.contentType, sizeof e.contentType, "application/octet-stream");
        snprintf(e.partName, sizeof e.partName, "HW Scan");
        ASSERT_EQ(append(files, &e), LIST_OK);
    }
    // The same list serves as input and as attachments.
    ASSERT_EQ(run(25, files, nullptr, files), SCP_OK);
    const std::string b = std::string(27, '-') + "7d732c1530bd4";
    EXPECT_NE(server_->head(0).find("Content-Type: multipart/mixed; boundary=" + b + "\r\n"),
              std::string::npos);
    // The CRLF in front of the boundary belongs to the separator. File f1 ends in a CRLF of its
    // own, so two of them stand in a row before the next part.
    auto part = [&](const char* name, const std::string& bytes) {
        return "\r\n" + b + "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"" +
               name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
    };
    EXPECT_EQ(server_->body(0), b + "\r\nContent-Type: text/plain\r\n\r\ntimestamp=1000000\r\n"
                                    "customer=ACME\r\nagentId=42\r\nserverGUID=\r\nagentStatus=0\r\n"
                                    "<request:ok>\r\n" +
                                    part("f1", "one\r\n") + part("f2", std::string("\0two", 4)) +
                                    "\r\n" + b + "--\r\n");
    // One file of the list is now missing. The record count stays at 1, so the upload fails before
    // a request is recorded by the server, even though f1 could still be read.
    unlink((tmp_ / "f2").c_str());
    EXPECT_EQ(run(25, files, nullptr, files), SCP_IO_ERROR);
    EXPECT_EQ(server_->records().size(), 1u);
    deleteList(files);

    // A remote-inventory upload puts a text part of its own before each file.
    List* remote = createList(sizeof(RemoteInventoryUploadEntry));
    RemoteInventoryUploadEntry r{};
    snprintf(r.name, sizeof r.name, "n|1");
    r.number = 7;
    snprintf(r.first, sizeof r.first, "a");
    snprintf(r.third, sizeof r.third, "c");
    snprintf(r.file.path, sizeof r.file.path, "%s", (tmp_ / "f1").c_str());
    snprintf(r.file.fileName, sizeof r.file.fileName, "f1");
    snprintf(r.file.contentType, sizeof r.file.contentType, "application/octet-stream");
    snprintf(r.file.partName, sizeof r.file.partName, "HW Scan");
    ASSERT_EQ(append(remote, &r), LIST_OK);
    ASSERT_EQ(run(22, remote, nullptr, remote), SCP_OK);
    // The text part holds one field per line, escaped: the bar in the name becomes &vbar;, and the
    // field between first and third, left empty, is sent as &es;. The index is 1 because the
    // failed upload left no record.
    EXPECT_EQ(server_->body(1), b + "\r\nContent-Type: text/plain\r\n\r\ntimestamp=1000000\r\n"
                                    "customer=ACME\r\nagentId=42\r\nserverGUID=\r\nagentStatus=0\r\n"
                                    "<request:ok>\r\n\r\n" + b +
                                    "\r\nContent-Type: text/plain\r\n\r\nn&vbar;1\r\n7\r\na\r\n&es;\r\n"
                                    "c\r\n<request:ok>\r\n" + part("f1", "one\r\n") + "\r\n" + b + "--\r\n");
    deleteList(remote);
}

TEST_F(ServiceExecution, RetrieveFileNamesAndRefusals) {
    start(R"({"default": {"status": "200 OK", "body": "data"}})");
    struct Case {
        const char* path;
        const char* stored; // none: refused
    } cases[] = {
        {"/a/b/reply.txt", "reply.txt"},
        {"/top.txt", "top.txt"},
        {"/a/x", nullptr}, // one character: host and port
        {"/a/..", nullptr},
        {"/a/", nullptr},
    };
    for (const Case& c : cases) {
        // The last part of the path becomes the local name. An empty last part and the parent
        // directory name are refused, since neither names a file inside the target directory.
        Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server_->port(), c.path);
        char local[1024];
        // The buffer is used both ways: it goes in as a directory with a trailing slash and comes
        // back as the full file path, so it must be filled again for each call.
        snprintf(local, sizeof local, "%s/in/", tmp_.path.c_str());
        ScpResult r = retrieveFile(url, nullptr, local, sizeof local, 5, 1);
        free(url);
        // This row has no stored name in the table because the port is known only at run time. The
        // expected name is the host directly followed by the port digits.
        if (c.stored == nullptr && std::string(c.path) == "/a/x") {
            EXPECT_EQ(r, SCP_OK);
            EXPECT_EQ(std::string(local), tmp_.path + "/in/127.0.0.1" + port());
            EXPECT_EQ(readFile(local), "data");
            continue;
        }
        if (c.stored == nullptr) {
            EXPECT_EQ(r, SCP_INTERNAL_ERROR) << c.path;
            continue;
        }
        EXPECT_EQ(r, SCP_OK) << c.path;
        EXPECT_EQ(std::string(local), tmp_.path + "/in/" + c.stored);
        EXPECT_EQ(readFile(local), "data");
        // The directory did not exist before the first download; it is created with access for its
        // owner only.
        EXPECT_EQ(modeOf(tmp_.path + "/in"), 0700u);
    }
    // A link planted at the final name is replaced, its target left alone.
    writeFile(tmp_ / "target", "keep");
    ASSERT_EQ(symlink((tmp_ / "target").c_str(), (tmp_ / "in/link.txt").c_str()), 0);
    // The .part name gets a link as well, because a write that followed it would overwrite the
    // target. Both links need the directory that the loop above had created.
    ASSERT_EQ(symlink((tmp_ / "target").c_str(), (tmp_ / "in/link.txt.part").c_str()), 0);
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server_->port(), "/link.txt");
    char local[1024];
    snprintf(local, sizeof local, "%s/in/", tmp_.path.c_str());
    EXPECT_EQ(retrieveFile(url, nullptr, local, sizeof local, 5, 1), SCP_OK);
    free(url);
    EXPECT_EQ(readFile(tmp_ / "target"), "keep");
    EXPECT_EQ(readFile(tmp_ / "in/link.txt"), "data");
}

TEST(ServiceExecutionTables, ExtensionsCodesAndTexts) {
    struct Ext {
        const char* path;
        int32_t result;
        const char* ext;
    } exts[] = {{"/f/cat.zip", SCP_OK, ".zip"},   {"/f/a.jpeg", SCP_OK, ".jpe"},
                {"/f/a.tar.gz", SCP_OK, ".gz"},   {"/f/catalog", SCP_INTERNAL_ERROR, ""},
                {"/f/z", SCP_INTERNAL_ERROR, ""}, {"cat.zip", SCP_INTERNAL_ERROR, ""}};
    for (const Ext& e : exts) {
        Url* url = newUrl(HTTP_PROTOCOL_HTTP, "h", 80, e.path);
        // Five bytes hold four characters and the terminator, so .jpeg is cut to .jpe. The old
        // content "xxx" shows that a refused path leaves an empty string behind.
        char buf[5] = "xxx";
        EXPECT_EQ(getFileExtentionFromUrl(url, buf, sizeof buf), e.result) << e.path;
        EXPECT_STREQ(buf, e.ext) << e.path;
        free(url);
    }
    // The position in the array is the code passed in: code 3 pairs with SCP_CONNECT_ERROR, and
    // codes 2 and 6 share SCP_INTERNAL_ERROR.
    const ScpResult byHttp[] = {SCP_OK, SCP_PROTOCOL_ERROR, SCP_INTERNAL_ERROR, SCP_CONNECT_ERROR,
                                SCP_IO_ERROR, SCP_DATA_FORMAT_ERROR, SCP_INTERNAL_ERROR};
    for (int32_t code = 0; code < 7; ++code)
        EXPECT_EQ(getScpCodeByHttpCode(code), byHttp[code]) << code;
    EXPECT_STREQ(getScpMessage(7), "Scp: Service redirected OK");
    // A known code may have an empty text, which differs from the fallback text that 13 gets.
    EXPECT_STREQ(getScpMessage(9), "");
    EXPECT_STREQ(getScpMessage(13), "Scp: Unknown error");
}

} // namespace
