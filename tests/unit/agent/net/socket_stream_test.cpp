/*
 * Runs socket streams against real loopback peers and checks the result codes and the timing of
 * open, read, write and close. A stream is a set of function pointers called with its own ctx; a
 * test opens one, accepts the other end from a Listener and drives both ends, with a helper thread
 * where a call has to block. The stop state is shared by the streams of the process: stopSocketIF
 * ends waits in progress and makes later reads and opens fail, so the fixture initialises the
 * interface again before each test.
 */
#include "agent/net/socket_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using loopback::Listener;
using loopback::secondsSince;
using Clock = std::chrono::steady_clock;

// Every test runs with a fresh stop pipe and leaves it closed.
class SocketStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(initSocketIF(), SOCKET_IF_OK); }
    // Some tests have already stopped or closed the interface when this runs, so both calls must
    // bear being repeated.
    void TearDown() override {
        stopSocketIF();
        closeSocketIF();
#ifdef KESTRUN_TEST_HOOKS
        // The hook is a global; clearing it here keeps an injected error out of the next test even
        // when an assertion ends this one early.
        socketPendingErrorHook = nullptr;
#endif
    }
    // The stream is returned after an expected failure too, because the object still has to go to
    // closeSocketStream. The time-out is in seconds.
    Stream* open(const std::string& host, uint16_t port, int32_t timeout, int32_t expect) {
        Stream* s = newSocketStream(host.data(), static_cast<int32_t>(host.size()), port, timeout);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(s->open(s->ctx), expect) << host << " " << port;
        return s;
    }
    // The order matters: close works on the ctx of the stream, which must not be used once
    // closeSocketStream has run.
    static void release(Stream* s) {
        s->close(s->ctx);
        closeSocketStream(s);
    }
    // Waits until the thread `tid` sleeps in the kernel (its wait has begun).
    static void waitUntilSleeping(pid_t tid) {
        std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
        // The number of looks is limited so that a thread which does not sleep, for instance
        // because its call returned at once, cannot hang the test.
        for (int i = 0; i < 5000; ++i) {
            std::ifstream in(path);
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The stat line holds the thread name in parentheses, then a space and the state
            // letter. The name may contain parentheses itself, so the last one counts: in "12 (a)
            // b) S 1" the S stands two places after it.
            size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S')
                return;
            std::this_thread::yield();
        }
    }
    static bool hasIpv6Loopback() {
        Listener l("::1");
        return l.fd >= 0;
    }
};

TEST_F(SocketStreamTest, ReadResultsOnLoopback) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    Stream* s = open("127.0.0.1", l.port, 1, STREAM_OK);
    int peer = l.acceptOne();
    ASSERT_GE(peer, 0);
    char buf[16];
    // nothing sent: the time-out of 1 s
    auto start = Clock::now();
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), STREAM_IO_ERROR);
    // The lower bound leaves 0.1 s for clock differences and the upper one leaves room for a busy
    // machine.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
    // data, then the peer's close
    ASSERT_EQ(send(peer, "hello", 5, 0), 5);
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(s->write(s->ctx, "abc", 3, 0), 3);
    // MSG_WAITALL holds recv until all three bytes are there, so a split delivery cannot spoil the
    // count.
    EXPECT_EQ(recv(peer, buf, 3, MSG_WAITALL), 3);
    close(peer);
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), STREAM_END);
    EXPECT_EQ(s->close(s->ctx), 0);
    // The ctx outlives close, which resets the descriptor to -1; only closeSocketStream below ends
    // its use.
    auto* ctx = static_cast<SocketStream*>(s->ctx);
    EXPECT_EQ(ctx->fd, -1);
    closeSocketStream(s);
}

// Zero means different things to the two calls: a read looks once and does not wait, while an open
// waits without limit.
TEST_F(SocketStreamTest, TimeoutZeroReadsOnlyWhatIsWaiting) {
    Listener l;
    Stream* s = open("127.0.0.1", l.port, 0, STREAM_OK);
    int peer = l.acceptOne();
    char buf[16];
    auto start = Clock::now();
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), STREAM_IO_ERROR);
    EXPECT_LT(secondsSince(start), 0.5);
    ASSERT_EQ(send(peer, "x", 1, 0), 1);
    // The byte needs a moment to cross loopback. As the read itself does not wait, poll makes sure
    // the byte has arrived first.
    pollfd p{static_cast<SocketStream*>(s->ctx)->fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), 1);
    close(peer);
    release(s);
}

// A listener with backlog 0 whose accept queue is full: Linux then drops further SYNs, so a
// connect to it stays pending.
struct FullListener {
    Listener l{"127.0.0.1", 0};
    std::vector<int> fillers;
    bool full = false;
    FullListener() {
        // Connects are added until one hangs. A finished connect makes its socket writable, so
        // poll returns 1 and the loop goes on; a stuck one gives 0 after 200 ms and sets full.
        // Tests assert full, since 16 tries may not be enough.
        for (int i = 0; i < 16 && !full; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(l.port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The socket is non-blocking, so this normally returns before the handshake is over;
            // the poll below decides the outcome.
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
            pollfd p{fd, POLLOUT, 0};
            full = poll(&p, 1, 200) == 0;
        }
    }
    ~FullListener() {
        for (int fd : fillers)
            close(fd);
    }
};

TEST_F(SocketStreamTest, ConnectTimesOutAgainstAFullAcceptQueue) {
    FullListener fl;
    ASSERT_TRUE(fl.full) << "the accept queue did not fill";
    auto start = Clock::now();
    Stream* s = open("127.0.0.1", fl.l.port, 1, STREAM_IO_ERROR);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
    // A failed open keeps no descriptor, which is why only the stream object is left to close.
    EXPECT_EQ(static_cast<SocketStream*>(s->ctx)->fd, -1);
    closeSocketStream(s);
}

TEST_F(SocketStreamTest, StopEndsAConnectThatWaitsWithoutLimit) {
    FullListener fl;
    ASSERT_TRUE(fl.full) << "the accept queue did not fill";
    std::atomic<int32_t> result{1};
    std::atomic<pid_t> tid{0};
    Stream* s = newSocketStream("127.0.0.1", 9, fl.l.port, 0); // time-out 0: no limit
    std::thread opener([&] {
        tid = gettid();
        result = s->open(s->ctx);
    });
    while (tid == 0)
        std::this_thread::yield();
    // The stop must come after the connect has begun to wait; an earlier one would only test an
    // open on a stopped interface.
    waitUntilSleeping(tid);
    auto start = Clock::now();
    EXPECT_EQ(stopSocketIF(), SOCKET_IF_OK);
    opener.join();
    EXPECT_EQ(result, STREAM_IO_ERROR);
    EXPECT_LT(secondsSince(start), 2.0);
    closeSocketStream(s);
}

// Three causes share one result: nothing listens on the first port, the .invalid domain is
// reserved and does not resolve, and 999 exceeds the 255 an IPv4 octet can hold.
TEST_F(SocketStreamTest, RefusedAndUnresolvableHostsFail) {
    struct Case {
        const char* host;
        uint16_t port;
    } const cases[] = {
        {"127.0.0.1", loopback::closedPort()},
        {"no-such-host.invalid", 80},
        {"999.1.1.1", 80},
    };
    for (const Case& c : cases) {
        Stream* s = open(c.host, c.port, 2, STREAM_IO_ERROR);
        closeSocketStream(s);
    }
}

TEST_F(SocketStreamTest, LocalhostIsTriedInResolverOrderUntilOneConnects) {
    // Only 127.0.0.1 listens; a ::1 address first in the resolver's list is refused and the
    // next address is tried.
    Listener l;
    Stream* s = open("localhost", l.port, 2, STREAM_OK);
    release(s);
}

TEST_F(SocketStreamTest, Ipv6LiteralResolvesNumericallyAsIpv6Only) {
    if (!hasIpv6Loopback())
        GTEST_SKIP() << "no ::1 on this host";
    Listener v6("::1");
    Stream* s = open("::1", v6.port, 2, STREAM_OK);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // The local address of the socket shows which family was really used; sockaddr_storage has
    // room for either.
    getsockname(static_cast<SocketStream*>(s->ctx)->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    EXPECT_EQ(ss.ss_family, AF_INET6);
    release(s);
    // The literal is never tried over IPv4.
    Listener v4;
    Stream* t = open("::1", v4.port, 2, STREAM_IO_ERROR);
    closeSocketStream(t);
}

// Brackets belong to URL notation and not to the address, so "[::1]" is no literal here, and a
// single colon at the end makes "::1:" malformed.
TEST_F(SocketStreamTest, Ipv6Literals) {
    struct {
        const char* text;
        int32_t v6;
    } const cases[] = {{"::1", 1}, {"fe80::1", 1}, {"2001:db8::a:b", 1}, {"127.0.0.1", 0},
                       {"[::1]", 0}, {"srv", 0}, {"", 0}, {"::1:", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(isIpv6Literal(c.text), c.v6) << c.text;
    EXPECT_EQ(isIpv6Literal(nullptr), 0);
}

TEST_F(SocketStreamTest, StopEndsAPendingReadAtOnceAndEveryLaterOpen) {
    Listener l;
    Stream* s = open("127.0.0.1", l.port, 30, STREAM_OK);
    int peer = l.acceptOne();
    std::atomic<int32_t> result{1};
    std::atomic<bool> started{false};
    // A plain double is enough: the reader writes it before it ends, and the test looks at it only
    // after the join.
    double took = 0;
    std::thread reader([&] {
        char buf[4];
        // The flag is raised before the read starts, so the read may meet the data, the stop or
        // both; this is why two results are accepted below.
        started = true;
        auto start = Clock::now();
        result = s->read(s->ctx, buf, sizeof buf, 0);
        took = secondsSince(start);
    });
    while (!started)
        std::this_thread::yield();
    ASSERT_EQ(send(peer, "data", 4, 0), 4); // data waiting does not win over the stop
    EXPECT_EQ(stopSocketIF(), SOCKET_IF_OK);
    reader.join();
    // Either the read took the data before the stop, or it ended with the stop at once.
    EXPECT_TRUE(result == 4 || result == STREAM_IO_ERROR) << result;
    // The stream's own time-out is 30 s, so a read that ended by it could not pass.
    EXPECT_LT(took, 5.0);
    char buf[4];
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), STREAM_IO_ERROR); // data is waiting
    release(s);
    auto start = Clock::now();
    // The listener is still there and would accept, so the failure comes from the stop alone.
    Stream* later = open("127.0.0.1", l.port, 0, STREAM_IO_ERROR);
    EXPECT_LT(secondsSince(start), 1.0);
    closeSocketStream(later);
    // Still stopped once the pipe is closed.
    closeSocketIF();
    Stream* after = open("127.0.0.1", l.port, 0, STREAM_IO_ERROR);
    closeSocketStream(after);
    close(peer);
}

TEST_F(SocketStreamTest, StopEndsAPendingReadThatHasNoData) {
    Listener l;
    Stream* s = open("127.0.0.1", l.port, 30, STREAM_OK);
    int peer = l.acceptOne();
    std::atomic<int32_t> result{1};
    std::atomic<pid_t> tid{0};
    auto start = Clock::now();
    std::thread reader([&] {
        char buf[4];
        tid = gettid();
        // Nothing is sent in this test, so unlike the one above it allows a single result.
        result = s->read(s->ctx, buf, sizeof buf, 0);
    });
    while (tid == 0)
        std::this_thread::yield();
    waitUntilSleeping(tid);
    EXPECT_EQ(stopSocketIF(), SOCKET_IF_OK);
    reader.join();
    EXPECT_EQ(result, STREAM_IO_ERROR);
    EXPECT_LT(secondsSince(start), 5.0);
    release(s);
    close(peer);
}

TEST_F(SocketStreamTest, SendWritesEverythingAndAStalledPeerTimesOut) {
    Listener l;
    Stream* s = open("127.0.0.1", l.port, 1, STREAM_OK);
    int peer = l.acceptOne();
    // A peer that reads: every byte arrives through one write call.
    std::string data(4 * 1024 * 1024, 'x');
    // A different letter at each 4096-byte step exposes lost or swapped blocks: offset 0 holds
    // 'a', 4096 holds 'b', and 26 * 4096 holds 'a' again.
    for (size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>('a' + i / 4096 % 26);
    std::string got;
    // The peer must be read in parallel, as 4 MiB may not fit into the socket buffers and the
    // write would then stall. The string got belongs to this thread until the join.
    std::thread drain([&] {
        char buf[65536];
        ssize_t n;
        while (got.size() < data.size() && (n = recv(peer, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(s->write(s->ctx, data.data(), static_cast<int32_t>(data.size()), 0),
              static_cast<int32_t>(data.size()));
    drain.join();
    EXPECT_EQ(got, data);
    // A peer that stops reading: the send ends after the time-out.
    auto start = Clock::now();
    std::string big(64 * 1024 * 1024, 'y');
    // Part of the data has gone into the socket buffers by now, yet the result is the error and
    // not a partial count.
    EXPECT_EQ(s->write(s->ctx, big.data(), static_cast<int32_t>(big.size()), 0), STREAM_IO_ERROR);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(s->write(s->ctx, "", 0, 0), STREAM_IO_ERROR); // nothing went out
    release(s);
    close(peer);
}

TEST_F(SocketStreamTest, ClientStreamOverAConnectedDescriptor) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The descriptor is already connected, so the stream has no open function and callers must not
    // call it. The stream takes over sv[0]; the test closes only sv[1] itself.
    Stream* s = newClientSocketStream(sv[0], 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->open, nullptr);
    EXPECT_EQ(s->write(s->ctx, "ping", 4, 0), 4);
    char buf[8];
    EXPECT_EQ(read(sv[1], buf, sizeof buf), 4);
    close(sv[1]);
    EXPECT_EQ(s->read(s->ctx, buf, sizeof buf, 0), STREAM_END);
    release(s);
}

#ifdef KESTRUN_TEST_HOOKS
TEST_F(SocketStreamTest, PendingHostUnreachableCountsAsConnected) {
    struct Case {
        int error;
        int32_t result;
    } const cases[] = {{EHOSTUNREACH, STREAM_OK}, {ECONNREFUSED, STREAM_IO_ERROR}, {0, STREAM_OK}};
    // Being static, the variable can be read by the lambda without a capture, which lets the
    // lambda convert to a plain function pointer.
    static int injected;
    for (const Case& c : cases) {
        // The seam reports the pending error after a real connect wait.
        injected = c.error;
        socketPendingErrorHook = [](int, int* error) {
            *error = injected;
            return 0;
        };
        Listener l;
        Stream* s = open("127.0.0.1", l.port, 2, c.result);
        // This also runs after the refused case, so close must bear a stream whose open failed.
        release(s);
    }
}
#endif

} // namespace
