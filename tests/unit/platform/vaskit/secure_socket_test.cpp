// The secure-socket library of the toolkit stand-in against a real TLS server (the openssl
// command's s_server on a free loopback port): environments from the agent's key database,
// server and mutual authentication, the handshake results, session resumption by peer id,
// and the read results.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

using vaskit_test::readFile;
using vaskit_test::Toolkit;

// The label makeAgentDb looks up in client.kdb and the mutual-authentication tests then give to
// makeEnvironment; both uses must name the same item, or the initialisation ends with
// VASK_ERR_LABEL.
const char CLIENT_LABEL[] = "vetra agent certificate";
// Opens client.kdb and protects the new key.kdb; it is also the default stash password, so that
// the stash and the database agree unless a test makes them differ.
const char PASSWORD[] = "quabnix";
// Seconds as text, because the time-out travels as user data and ioRead parses it with atoi.
const char TIMEOUT_TEXT[] = "5";

// Waits for data for at most the seconds in the user data (5 without any), then receives once.
// Returns the byte count, which may be less than size, 0 when the peer has closed its side, and -1
// on time-out or error.
int ioRead(int fd, void* buf, int size, char* userData) {
    int seconds = userData != nullptr ? atoi(userData) : 5;
    pollfd p = {fd, POLLIN, 0};
    int ready;
    // A signal restarts the wait with the full time-out, so an interrupted call can last longer
    // than the given seconds.
    do
        ready = poll(&p, 1, seconds * 1000);
    while (ready < 0 && errno == EINTR);
    // A poll result of 0 is the time-out. It must become -1, since a 0 from this callback would
    // look like the peer closing the connection.
    if (ready <= 0)
        return -1;
    ssize_t n;
    do
        n = recv(fd, buf, static_cast<size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Sends once and returns the count the kernel took, which may be less than len. MSG_NOSIGNAL turns
// a write to a closed peer into an error result; without it SIGPIPE would end the whole test
// process.
int ioWrite(int fd, void* buf, int len, char*) {
    ssize_t n = send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Each environment is given the address of this one table, so it has static storage and outlives
// them. The last two callbacks are left null.
vask_iocallback CALLBACKS = {ioRead, ioWrite, nullptr, nullptr};

// Connects to the loopback address on a port in host byte order. The caller owns the returned
// descriptor; a refused connection gives -1, which TlsServer uses to tell that the server is not
// listening yet. Close-on-exec keeps the descriptor out of openssl processes started later, which
// would otherwise hold the connection open.
int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening loopback socket on a free port (the kernel completes connections to it).
int listenFree(uint16_t* port) {
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads back
    // which it was.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// openssl s_server on a free loopback port, stopped when the object goes.
struct TlsServer {
    TlsServer(const Toolkit& t, const std::vector<std::string>& extra) {
        int probe = listenFree(&port);
        // The probe only finds a port number. It has to be closed before the server starts, or
        // openssl could not bind the same port.
        close(probe);
        std::vector<std::string> args = {"openssl", "s_server",
                                         "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-www",    "-quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        // An argument that starts with @ names a file of the test's toolkit directory:
        // "@server.pem" becomes t.path("server.pem"). The others pass unchanged.
        for (std::string& a : args)
            if (a.rfind("@", 0) == 0)
                a = t.path(a.substr(1));
        // The pointers refer to the strings in args, so they are collected after the last
        // replacement, and args must not change until execvp has run. Building them before the
        // fork also leaves the child no memory to allocate.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        // The child sends its standard streams to /dev/null, which keeps server output out of the
        // test log, and then becomes openssl.
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execvp("openssl", argv.data());
            // Reached only when execvp fails. _exit skips the exit handlers and buffered output
            // copied from the test process, which exit would run a second time.
            _exit(127);
        }
        // Tries to connect every 20 ms for up to 10 seconds. A server that never listens, for
        // instance because openssl rejected its arguments, leaves ready false, and the tests
        // assert on it before any handshake.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = connectTo(port);
            if (fd >= 0) {
                close(fd);
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TlsServer() {
        // The guard covers a failed fork and a test that has already reaped the server and set pid
        // to -1. Without it kill(-1) would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    uint16_t port = 0;
    pid_t pid = -1;
    bool ready = false;
};

// The agent's key database: the CA certificate, and the client certificate with its key
// and chain when asked, as the keystore puts them there; with its stash file.
void makeAgentDb(const Toolkit& t, bool withClient, const char* stashPassword = PASSWORD) {
    // The ASSERT macros return from the function they stand in, so a failed step ends this helper
    // early and marks the test as failed.
    std::string db = t.dir + "/key.kdb";
    VaskkmDbHandle h = nullptr;
    ASSERT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), PASSWORD, 0, &h), VASKKM_OK);
    unsigned char* der = nullptr;
    int32_t length = 0;
    ASSERT_EQ(t.km.VASKKM_Base64DecodeFileToBuf(t.path("ca.pem").c_str(), &der, &length),
              VASKKM_OK);
    // This entry is a certificate without a private key; the "label without key" case of the
    // initialisation test names it for that reason.
    EXPECT_EQ(t.km.VASKKM_StoreCACert(h, der, length, "VETRA_Certificate_20260101000000"),
              VASKKM_OK);
    // The decoder allocated the buffer, so it goes back through the library's own release
    // function.
    t.km.VASKKM_Free(der);
    if (withClient) {
        VaskkmDbHandle src = nullptr;
        ASSERT_EQ(t.km.VASKKM_OpenKeyDb(t.path("client.kdb").c_str(), PASSWORD, &src), VASKKM_OK);
        VaskkmKeyItemList* chain = nullptr;
        ASSERT_EQ(t.km.VASKKM_GetKeyItemListByLabel(src, CLIENT_LABEL, &chain), VASKKM_OK);
        // Copies each item of the client's chain. The chain may contain a certificate the new
        // database already has, such as the CA stored above, so a duplicate counts as success.
        for (VaskkmKeyItemList* c = chain; c != nullptr; c = c->next) {
            int rc = t.km.VASKKM_InsertKeyItem(h, c->item);
            EXPECT_TRUE(rc == VASKKM_OK || rc == VASKKM_ERR_DUPLICATE) << rc;
        }
        t.km.VASKKM_FreeKeyItemList(chain);
        EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&src), VASKKM_OK);
    }
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    // Writes the stash file that makeEnvironment reads as key.sth. The given password is not
    // compared with the database's here; a wrong one shows only when an environment is
    // initialised.
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), stashPassword), VASKKM_OK);
}

// An environment as the agent sets it up; `rc` is the initialisation's result.
vask_handle makeEnvironment(const Toolkit& t, const char* label, bool fips, int* rc) {
    vask_handle env = nullptr;
    EXPECT_EQ(t.ssl.vask_environment_open(&env), VASK_OK);
    std::string db = t.dir + "/key.kdb";
    std::string stash = t.dir + "/key.sth";
    // ReadResults closes an environment while one of its connections is open and goes on using
    // that connection, so environments made here ask for the delayed close.
    EXPECT_EQ(t.ssl.vask_attribute_set_enum(env, VASK_CLOSE_OPTION, VASK_CLOSE_DELAYED), VASK_OK);
    // The text attributes are passed as null-terminated strings with length 0; binary values such
    // as the peer id in handshake() need their real length.
    EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_FILE, db.c_str(), 0), VASK_OK);
    // A null label leaves the attribute unset, and the environment then has no client certificate
    // to report.
    if (label != nullptr) {
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_LABEL, label, 0), VASK_OK);
    }
    EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_STASH_FILE, stash.c_str(), 0),
              VASK_OK);
    if (fips) {
        EXPECT_EQ(t.ssl.vask_attribute_set_enum(env, VASK_FIPS_MODE, VASK_FIPS_ON), VASK_OK);
    }
    EXPECT_EQ(t.ssl.vask_attribute_set_callback(env, VASK_IO_CALLBACK, &CALLBACKS), VASK_OK);
    *rc = t.ssl.vask_environment_init(env);
    // The handle is returned even when the initialisation failed, so the caller has to close it in
    // both cases.
    return env;
}

// What handshake() leaves behind: the result, the secure connection and the socket under it. The
// caller owns both resources and releases them with finish(), also when rc reports a failure.
struct Handshake {
    int rc = -1;
    vask_handle conn = nullptr;
    int fd = -1;
};

// Connects a socket, opens a secure connection on the environment, sets its attributes and runs
// the handshake. The attributes have to be set before the init call, because that call already
// reads and writes through the callbacks.
Handshake handshake(const Toolkit& t, vask_handle env, uint16_t port,
                    const std::string& peerId = "", const char* timeout = TIMEOUT_TEXT,
                    const char* expected = nullptr) {
    Handshake h;
    h.fd = connectTo(port);
    EXPECT_GE(h.fd, 0);
    EXPECT_EQ(t.ssl.vask_secure_soc_open(env, &h.conn), VASK_OK);
    // The length includes the terminating null, because ioRead hands the user data to atoi as a C
    // string.
    EXPECT_EQ(t.ssl.vask_attribute_set_buffer(h.conn, VASK_USER_DATA, timeout,
                                              static_cast<int>(strlen(timeout)) + 1),
              VASK_OK);
    EXPECT_EQ(t.ssl.vask_attribute_set_numeric_value(h.conn, VASK_FD, h.fd), VASK_OK);
    // An empty peer id means that no earlier session is offered. The value is raw bytes and may
    // contain zeros, so its size is passed explicitly.
    if (!peerId.empty()) {
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(h.conn, VASK_PEER_ID, peerId.data(),
                                                  static_cast<int>(peerId.size())),
                  VASK_OK);
    }
    if (expected != nullptr) {
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(h.conn, VASK_SERVER_NAME, expected, 0), VASK_OK);
    }
    h.rc = t.ssl.vask_secure_soc_init(h.conn);
    return h;
}

// Closes the secure connection before the socket, so that anything the library still sends while
// closing has a descriptor to use. The fd field is not reset, so call this once for each
// handshake.
void finish(const Toolkit& t, Handshake* h) {
    if (h->conn != nullptr) {
        EXPECT_EQ(t.ssl.vask_secure_soc_close(&h->conn), VASK_OK);
    }
    if (h->fd >= 0)
        close(h->fd);
}

// Sends a request to the s_server status page and reads to the end: the text and the
// result of the last read.
std::string exchange(const Toolkit& t, vask_handle conn, int* lastRc) {
    // An HTTP/1.0 request makes the server close after its answer, which is what ends the read
    // loop below. The terminating null is not sent: 18 bytes go out.
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    int count = -1;
    EXPECT_EQ(t.ssl.vask_secure_soc_write(conn, request, sizeof request - 1, &count), VASK_OK);
    EXPECT_EQ(count, static_cast<int>(sizeof request - 1));
    std::string text;
    char buf[1024];
    int rc;
    // The loop stops at the first result other than VASK_OK, be it an orderly close or an error.
    // That result goes to the caller, who decides whether it was the expected one.
    while ((rc = t.ssl.vask_secure_soc_read(conn, buf, sizeof buf, &count)) == VASK_OK)
        text.append(buf, static_cast<size_t>(count));
    *lastRc = rc;
    return text;
}

// Copies by length and not up to a null, because the peer id is binary and may contain zero bytes.
// A null buffer gives an empty string.
std::string bufferOf(const Toolkit& t, vask_handle h, int id) {
    char* buf = nullptr;
    int len = 0;
    EXPECT_EQ(t.ssl.vask_attribute_get_buffer(h, id, &buf, &len), VASK_OK);
    return buf != nullptr ? std::string(buf, static_cast<size_t>(len)) : std::string();
}

// The server sends the intermediate certificate int.pem with its own, since a database made
// without the client items holds only the CA and could not complete the chain itself.
const std::vector<std::string> SERVER = {"-cert",       "@server.pem", "-key",
                                         "@server.key", "-cert_chain", "@int.pem"};

std::vector<std::string> serverWith(std::vector<std::string> extra) {
    std::vector<std::string> args = SERVER;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Server authentication: the server's chain ends at the database's CA; the peer id is the
// SHA-256 of the server certificate; a second connection that offers it resumes, with TLS
// 1.3 tickets, TLS 1.2 tickets and TLS 1.2 session ids alike.
TEST(SecureSocket, ServerAuthenticationAndResumption) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, false);
    // The expected peer id is computed apart from the library, by openssl over the DER form, and
    // written as raw bytes so that it compares directly with the attribute.
    std::string digest = t.dir + "/server.sha256";
    ASSERT_EQ(system(("openssl x509 -in '" + t.path("server.pem") +
                      "' -outform DER | openssl dgst -sha256 -binary > '" + digest + "'")
                         .c_str()),
              0);
    const std::vector<std::vector<std::string>> versions = {
        {"-tls1_3"}, {"-tls1_2"}, {"-tls1_2", "-no_ticket"}};
    for (const auto& version : versions) {
        std::string name = version[0] + (version.size() > 1 ? " " + version[1] : "");
        int rc = -1;
        // Each version gets a new environment, and with it an empty session store, so a session
        // from the previous server cannot influence the first handshake.
        vask_handle env = makeEnvironment(t, nullptr, false, &rc);
        ASSERT_EQ(rc, VASK_OK);
        vask_cert_data_elem* elems = nullptr;
        int n = 0;
        EXPECT_EQ(t.ssl.vask_attribute_get_cert_info(env, VASK_CLIENT_CERT_INFO, &elems, &n),
                  VASK_ERR_NO_CERT);
        TlsServer server(t, serverWith(version));
        ASSERT_TRUE(server.ready);

        Handshake first = handshake(t, env, server.port);
        ASSERT_EQ(first.rc, VASK_OK) << name << " " << t.ssl.vask_strerror(first.rc);
        std::string peerId = bufferOf(t, first.conn, VASK_PEER_ID);
        EXPECT_EQ(peerId.size(), static_cast<size_t>(VASK_PEER_ID_LENGTH));
        EXPECT_EQ(peerId, readFile(digest)) << name;
        int status = 0;
        EXPECT_EQ(t.ssl.vask_attribute_get_enum(first.conn, VASK_HANDSHAKE_STATUS, &status),
                  VASK_OK);
        EXPECT_EQ(status, VASK_FULL_HANDSHAKE) << name;
        int lastRc = -1;
        // In TLS 1.3 the session tickets arrive after the handshake. Reading the answer to its end
        // lets the client receive them, and without that the second connection might have nothing
        // to resume.
        std::string text = exchange(t, first.conn, &lastRc);
        EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << name << text;
        EXPECT_EQ(lastRc, VASK_SOC_CLOSED) << name << " " << t.ssl.vask_strerror(lastRc);
        finish(t, &first);

        Handshake second = handshake(t, env, server.port, peerId);
        ASSERT_EQ(second.rc, VASK_OK) << name;
        EXPECT_EQ(t.ssl.vask_attribute_get_enum(second.conn, VASK_HANDSHAKE_STATUS, &status),
                  VASK_OK);
        EXPECT_EQ(status, VASK_RESUMED) << name;
        EXPECT_EQ(bufferOf(t, second.conn, VASK_PEER_ID), peerId);
        // Only the row with "-no_ticket" has two options. Its session id of 32 bytes is written as
        // 64 hexadecimal digits.
        if (version.size() > 1) { // a session id, as hexadecimal text
            EXPECT_EQ(bufferOf(t, second.conn, VASK_SESSION_ID).size(), 64u) << name;
        }
        finish(t, &second);
        // An unknown peer id offered is no session: a full handshake.
        Handshake third = handshake(t, env, server.port, std::string(VASK_PEER_ID_LENGTH, '\0'));
        ASSERT_EQ(third.rc, VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_get_enum(third.conn, VASK_HANDSHAKE_STATUS, &status),
                  VASK_OK);
        EXPECT_EQ(status, VASK_FULL_HANDSHAKE) << name;
        finish(t, &third);
        EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    }
}

// Connections of one environment from several threads at once, sharing its session store.
TEST(SecureSocket, ConnectionsFromSeveralThreads) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, false);
    int rc = -1;
    vask_handle env = makeEnvironment(t, nullptr, false, &rc);
    ASSERT_EQ(rc, VASK_OK);
    TlsServer server(t, SERVER);
    ASSERT_TRUE(server.ready);
    const int THREADS = 4;
    // Each thread writes only its own element of results and answers, so no lock is needed; the
    // main thread reads them after all threads are joined.
    int results[THREADS] = {};
    std::string answers[THREADS];
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; round++) {
                Handshake h = handshake(t, env, server.port);
                // Combining with OR keeps a failure of the first round visible when the second
                // succeeds; a plain assignment would overwrite it.
                results[i] |= h.rc;
                if (h.rc == VASK_OK) {
                    int lastRc = -1;
                    answers[i] = exchange(t, h.conn, &lastRc);
                }
                finish(t, &h);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < THREADS; i++) {
        EXPECT_EQ(results[i], VASK_OK) << i;
        EXPECT_EQ(answers[i].rfind("HTTP/1.0 200 ok", 0), 0u) << i;
    }
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

// Reads: a server gone without close_notify, a server that does not answer within the
// time-out; and a connection outlives the environment closed under it.
TEST(SecureSocket, ReadResults) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, false);
    int rc = -1;
    vask_handle env = makeEnvironment(t, nullptr, false, &rc);
    ASSERT_EQ(rc, VASK_OK);
    char buf[256];
    int count = -1;
    {
        TlsServer server(t, serverWith({"-tls1_2"}));
        ASSERT_TRUE(server.ready);
        Handshake h = handshake(t, env, server.port);
        ASSERT_EQ(h.rc, VASK_OK);
        // SIGKILL leaves the server no chance to send close_notify, so the stream simply ends. The
        // read must report this as VASK_ERR_SOC_EOF, distinct from the VASK_SOC_CLOSED of an
        // orderly close.
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
        // The process is already reaped and its number may be reused, so the destructor must not
        // signal it again.
        server.pid = -1;
        EXPECT_EQ(t.ssl.vask_secure_soc_read(h.conn, buf, sizeof buf, &count), VASK_ERR_SOC_EOF);
        EXPECT_EQ(count, 0);
        finish(t, &h);
    }
    TlsServer server(t, SERVER);
    ASSERT_TRUE(server.ready);
    // No request is sent on this connection, so the server has nothing to answer and the read can
    // end only through the one-second time-out.
    Handshake h = handshake(t, env, server.port, "", "1");
    ASSERT_EQ(h.rc, VASK_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.ssl.vask_secure_soc_read(h.conn, buf, sizeof buf, &count), VASK_ERR_IO);
    // The limit of 4 seconds lies between the requested 1 and the 5 that ioRead falls back to, so
    // the check fails if the user data does not reach the callback.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    finish(t, &h);

    h = handshake(t, env, server.port);
    ASSERT_EQ(h.rc, VASK_OK);
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    vask_handle conn = nullptr;
    // The closed environment accepts no new connection, while the one opened before the close
    // still completes a whole exchange below.
    EXPECT_EQ(t.ssl.vask_secure_soc_open(env, &conn), VASK_ERR_BAD_HANDLE);
    int lastRc = -1;
    std::string text = exchange(t, h.conn, &lastRc);
    EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << text;
    EXPECT_EQ(lastRc, VASK_SOC_CLOSED);
    finish(t, &h);
}

// Mutual authentication with the labelled client certificate, its key and its chain.
TEST(SecureSocket, MutualAuthentication) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, true);
    int rc = -1;
    vask_handle env = makeEnvironment(t, CLIENT_LABEL, false, &rc);
    ASSERT_EQ(rc, VASK_OK) << t.ssl.vask_strerror(rc);
    vask_cert_data_elem* elems = nullptr;
    int n = 0;
    ASSERT_EQ(t.ssl.vask_attribute_get_cert_info(env, VASK_CLIENT_CERT_INFO, &elems, &n), VASK_OK);
    std::map<int, std::string> info;
    // The values are copied by their stated length and keyed by id, so the checks do not depend on
    // the order of the elements.
    for (int i = 0; i < n; i++)
        info[elems[i].cert_data_id] = std::string(elems[i].cert_data_p, elems[i].cert_data_l);
    EXPECT_EQ(info[VASK_CERT_COMMON_NAME], "4611686018427387905");
    EXPECT_EQ(info[VASK_CERT_COUNTRY], "IT");
    EXPECT_EQ(info[VASK_CERT_ORGANIZATION], "Test Org");
    EXPECT_EQ(info[VASK_CERT_ORG_UNIT], "VETRA AGENT");
    // The pattern is used only for its length, 23 characters. The date and time take the first 19,
    // so substr(19) below leaves the zone.
    EXPECT_EQ(info[VASK_CERT_START_DATE].size(), strlen("YYYY-MM-DD HH:MM:SS UTC"));
    EXPECT_EQ(info[VASK_CERT_END_DATE].substr(19), " UTC");

    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        // "-Verify" with a capital letter makes the server demand a client certificate, so a
        // client that sends none fails the handshake.
        TlsServer server(t, serverWith({"-Verify", "2", "-CAfile", "@ca.pem", version}));
        ASSERT_TRUE(server.ready);
        Handshake h = handshake(t, env, server.port);
        ASSERT_EQ(h.rc, VASK_OK) << version << " " << t.ssl.vask_strerror(h.rc);
        int lastRc = -1;
        std::string text = exchange(t, h.conn, &lastRc);
        EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << version << text;
        finish(t, &h);
    }
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

// Environment initialisation results from the key database, stash and label.
TEST(SecureSocket, EnvironmentInitialisationFromTheKeyDatabase) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, true);
    // A label that is absent and one whose entry has no private key give the same result.
    struct {
        const char* name;
        const char* label;
        bool fips;
        int rc;
    } const cases[] = {
        {"client label", CLIENT_LABEL, false, VASK_OK},
        {"FIPS policy", CLIENT_LABEL, true, VASK_OK},
        {"label absent", "absent", false, VASK_ERR_LABEL},
        {"label without key", "VETRA_Certificate_20260101000000", false, VASK_ERR_LABEL},
    };
    for (const auto& c : cases) {
        int rc = -1;
        vask_handle env = makeEnvironment(t, c.label, c.fips, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        vask_handle conn = nullptr;
        // A connection can be opened only on an environment whose initialisation succeeded. After
        // a failed one the handle stays null, hence the check before closing it.
        EXPECT_EQ(t.ssl.vask_secure_soc_open(env, &conn),
                  c.rc == VASK_OK ? VASK_OK : VASK_ERR_WRONG_STATE)
            << c.name;
        if (conn != nullptr) {
            EXPECT_EQ(t.ssl.vask_secure_soc_close(&conn), VASK_OK);
        }
        EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    }
    // A stash of another password.
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd((t.dir + "/key.kdb").c_str(), "other"), VASKKM_OK);
    // This part comes after the table because the stash no longer fits key.kdb, and every row
    // would now fail on the password. No label is given, so the password is the only cause of the
    // failure.
    int rc = -1;
    vask_handle env = makeEnvironment(t, nullptr, false, &rc);
    EXPECT_EQ(rc, VASK_ERR_PASSWORD);
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

// Handshake results by what the server does; each server runs only for its row.
TEST(SecureSocket, HandshakeResults) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, true);
    // Rows that end before the last field leave expected null, and handshake() then sets no server
    // name. The rows with "-cipher" also fix TLS 1.2, because that option does not govern the TLS
    // 1.3 suites. In "client certificate refused" the server checks against other.pem, so the
    // certificate sent has no trusted issuer there.
    struct {
        const char* name;
        const char* label;
        bool fips;
        std::vector<std::string> server;
        int rc;
        const char* expected = nullptr; // server name or address the certificate must show
    } const cases[] = {
        {"expected address", nullptr, false, SERVER, VASK_OK, "127.0.0.1"},
        {"expected name", nullptr, false, SERVER, VASK_OK, "localhost"},
        {"another name", nullptr, false, SERVER, VASK_ERR_BAD_PEER_CERT, "example.org"},
        {"another address", nullptr, false, SERVER, VASK_ERR_BAD_PEER_CERT, "127.0.0.2"},
        {"server under another root",
         nullptr,
         false,
         {"-cert", "@other_server.pem", "-key", "@other_server.key"},
         VASK_ERR_BAD_PEER_CERT},
        {"TLS 1.1 only", nullptr, false, serverWith({"-tls1_1"}), VASK_ERR_NO_CIPHER},
        {"no shared TLS 1.2 suite", nullptr, false,
         serverWith({"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}), VASK_ERR_NO_CIPHER},
        {"client certificate refused", CLIENT_LABEL, false,
         serverWith({"-tls1_2", "-Verify", "2", "-verify_return_error", "-CAfile", "@other.pem"}),
         VASK_ERR_PEER_ALERT},
        {"client certificate missing", nullptr, false,
         serverWith({"-tls1_2", "-Verify", "2", "-verify_return_error", "-CAfile", "@ca.pem"}),
         VASK_ERR_PEER_ALERT},
        {"FIPS policy, TLS 1.3", nullptr, true, serverWith({"-tls1_3"}), VASK_OK},
        {"FIPS policy, no AES-GCM", nullptr, true,
         serverWith({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}), VASK_ERR_NO_CIPHER},
    };
    for (const auto& c : cases) {
        int rc = -1;
        vask_handle env = makeEnvironment(t, c.label, c.fips, &rc);
        // The initialisation must succeed in every row, so that the expected result can come only
        // from the handshake.
        ASSERT_EQ(rc, VASK_OK) << c.name;
        TlsServer server(t, c.server);
        ASSERT_TRUE(server.ready) << c.name;
        Handshake h = handshake(t, env, server.port, "", TIMEOUT_TEXT, c.expected);
        EXPECT_EQ(h.rc, c.rc) << c.name << ": " << t.ssl.vask_strerror(h.rc);
        finish(t, &h);
        EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    }
}

// A TLS 1.3 server judges the client certificate after the client's side of the handshake
// is done: its refusal arrives as a fatal alert at the handshake or at the first read.
TEST(SecureSocket, ClientCertificateRefusedAfterTls13Handshake) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, true);
    int rc = -1;
    vask_handle env = makeEnvironment(t, nullptr, false, &rc);
    ASSERT_EQ(rc, VASK_OK);
    TlsServer server(
        t, serverWith({"-tls1_3", "-Verify", "2", "-verify_return_error", "-CAfile", "@ca.pem"}));
    ASSERT_TRUE(server.ready);
    Handshake h = handshake(t, env, server.port);
    // Holds the result of the last step that ran, so the alert is accepted wherever it surfaces:
    // handshake, write or read.
    int last = h.rc;
    if (h.rc == VASK_OK) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        int count = -1;
        // The write can succeed before the server's alert arrives, and then it is the read that
        // has to report it.
        last = t.ssl.vask_secure_soc_write(h.conn, request, sizeof request - 1, &count);
        char buf[256];
        if (last == VASK_OK)
            last = t.ssl.vask_secure_soc_read(h.conn, buf, sizeof buf, &count);
    }
    EXPECT_EQ(last, VASK_ERR_PEER_ALERT) << t.ssl.vask_strerror(last);
    finish(t, &h);
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

// Suite-code lists: only codes of the accepted suites count, the V3 list only while V3 is
// on; a server whose only suite is not in the lists refuses the handshake.
TEST(SecureSocket, SuiteCodeListsSelectAcceptedSuitesOnly) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, false);
    // Both argument lists end with "-cipher"; the loop appends the row's suite as its value, so
    // nothing may be added after it here.
    const std::vector<std::string> rsa = {"-cert",           "@rsa_server.pem", "-key",
                                          "@rsa_server.key", "-cert_chain",     "@int.pem",
                                          "-tls1_2",         "-cipher"};
    const std::vector<std::string> ec = {"-cert",       "@server.pem", "-key",    "@server.key",
                                         "-cert_chain", "@int.pem",    "-tls1_2", "-cipher"};
    // The first and third rows differ only in the V3 switch, so the refusal comes from V3 being
    // off. "0a00019c" works through its last code, 9c, while "0A000102" holds no code that counts.
    // C02B is the suite the server offers and C02C is not; "C02" is one digit short of a whole
    // code.
    struct {
        const char* v3;
        int v3Switch;
        const char* tls;
        // A reference to one of the two lists above, which have to outlive the table.
        const std::vector<std::string>& server;
        const char* suite;
        int rc;
    } const cases[] = {
        {"9C", VASK_V3_ON, "", rsa, "AES128-GCM-SHA256", VASK_OK},
        {"0a00019c", VASK_V3_ON, "", rsa, "AES128-GCM-SHA256", VASK_OK},
        {"9C", VASK_V3_OFF, "", rsa, "AES128-GCM-SHA256", VASK_ERR_NO_CIPHER},
        {"0A000102", VASK_V3_ON, "", rsa, "AES128-SHA", VASK_ERR_NO_CIPHER},
        {"2F", VASK_V3_ON, "", rsa, "AES128-SHA", VASK_OK},
        {"", VASK_V3_ON, "C02B", ec, "ECDHE-ECDSA-AES128-GCM-SHA256", VASK_OK},
        {"", VASK_V3_ON, "C02C", ec, "ECDHE-ECDSA-AES128-GCM-SHA256", VASK_ERR_NO_CIPHER},
        {"9D9C3D3C352F", VASK_V3_ON, "C02", ec, "ECDHE-ECDSA-AES128-GCM-SHA256",
         VASK_ERR_NO_CIPHER},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.v3) + "/" + c.tls + " " + c.suite;
        // makeEnvironment is not used here because it initialises at once, and the suite lists and
        // the V3 switch have to be set before that.
        vask_handle env = nullptr;
        ASSERT_EQ(t.ssl.vask_environment_open(&env), VASK_OK);
        std::string db = t.dir + "/key.kdb";
        std::string stash = t.dir + "/key.sth";
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_FILE, db.c_str(), 0), VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_STASH_FILE, stash.c_str(), 0),
                  VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_set_callback(env, VASK_IO_CALLBACK, &CALLBACKS), VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_V3_CIPHER_SPECS, c.v3, 0), VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_set_enum(env, VASK_CIPHER_V3, c.v3Switch), VASK_OK);
        EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_TLS_CIPHER_SPECS, c.tls, 0), VASK_OK);
        // Lists without any accepted code do not fail here; they show only in the handshake
        // result.
        ASSERT_EQ(t.ssl.vask_environment_init(env), VASK_OK) << name;
        std::vector<std::string> args = c.server;
        args.push_back(c.suite);
        TlsServer server(t, args);
        ASSERT_TRUE(server.ready) << name;
        Handshake h = handshake(t, env, server.port);
        EXPECT_EQ(h.rc, c.rc) << name << ": " << t.ssl.vask_strerror(h.rc);
        finish(t, &h);
        EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    }
}

// A peer that never answers: the read callback gives up after the time-out in the user
// data, and the handshake fails with the I/O result.
TEST(SecureSocket, CallbackFailureEndsTheHandshake) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    makeAgentDb(t, false);
    int rc = -1;
    vask_handle env = makeEnvironment(t, nullptr, false, &rc);
    ASSERT_EQ(rc, VASK_OK);
    uint16_t port = 0;
    // Nothing ever accepts on this socket: the connection succeeds and the client's first message
    // is taken, but no answer comes. It stays open until the end, so that the time-out is what
    // ends the handshake.
    int silent = listenFree(&port);
    ASSERT_GE(silent, 0);
    auto start = std::chrono::steady_clock::now();
    Handshake h = handshake(t, env, port, "", "1");
    EXPECT_EQ(h.rc, VASK_ERR_IO);
    // As in ReadResults, 4 seconds separates the requested time-out of 1 second from the fallback
    // of 5.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    int count = -1;
    char buf[8];
    // After a failed handshake the connection still exists but refuses to read, and finish() must
    // still close it.
    EXPECT_EQ(t.ssl.vask_secure_soc_read(h.conn, buf, sizeof buf, &count), VASK_ERR_WRONG_STATE);
    finish(t, &h);
    close(silent);
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

} // namespace
