/*
 * Opens sets of listening sockets on the loopback addresses and checks accepting, stopping and
 * failed binds. A set can hold an IPv4 and an IPv6 socket for the same port, and opening it
 * succeeds as long as one of them can be bound. The first two tests show the whole order of calls:
 * initialise the interface, create the set, open, accept, close the set, release it, then close
 * the interface. Ordinary socket streams act as the clients.
 */
#include "agent/net/listening_socket.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <string>

#include "agent/net/socket_stream.h"
#include "loopback.h"

namespace {

using loopback::Listener;

TEST(ListeningSocket, LoopbackSetAcceptsStreamsUntilStopped) {
    ASSERT_EQ(initServerSocketIF(), LISTENING_OK);
    uint16_t port = loopback::closedPort();
    ListeningSocketSet* set = newServerSocketStream(port, 2, 8, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(server_socket_open(set), LISTENING_OK);
    // One socket is enough here, because a host may lack ::1.
    EXPECT_GE(set->count, 1);
    for (int32_t i = 0; i < set->count; ++i) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(set->sockets[i], reinterpret_cast<sockaddr*>(&ss), &len);
        char host[64];
        getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST);
        EXPECT_TRUE(std::string(host) == "127.0.0.1" || std::string(host) == "::1") << host;
    }
    Stream* client = newSocketStream("127.0.0.1", 9, port, 2);
    // The client can connect before anyone accepts, since the kernel queues the connection; that
    // lets one thread play both sides.
    ASSERT_EQ(client->open(client->ctx), STREAM_OK);
    Stream* accepted = nullptr;
    ASSERT_EQ(server_socket_accept(set, &accepted), LISTENING_ACCEPTED);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->write(accepted->ctx, "hi", 2, 0), 2);
    char buf[4];
    EXPECT_EQ(client->read(client->ctx, buf, sizeof buf, 0), 2);
    EXPECT_EQ(client->write(client->ctx, "yo", 2, 0), 2);
    EXPECT_EQ(accepted->read(accepted->ctx, buf, sizeof buf, 0), 2);
    EXPECT_EQ(accepted->close(accepted->ctx), 0);
    closeSocketStream(accepted);
    EXPECT_EQ(client->read(client->ctx, buf, sizeof buf, 0), STREAM_END);
    client->close(client->ctx);
    closeSocketStream(client);

    EXPECT_EQ(stopServerSocketIF(), LISTENING_OK);
    // The sockets are still open at this point, so the result comes from the stop request and not
    // from a closed set.
    EXPECT_EQ(server_socket_accept(set, &accepted), LISTENING_STOPPING);
    server_socket_close(set);
    // Closing empties the set but does not release it, so its fields can still be read until
    // closeServerSocketStream.
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->highest, -1);
    closeServerSocketStream(set);
    EXPECT_EQ(closeServerSocketIF(), LISTENING_OK);
}

TEST(ListeningSocket, OnlyTheIpv4BindFailingLeavesTheIpv6SocketServing) {
    // Only tells whether ::1 can be bound; its port is not used.
    Listener probe("::1");
    if (probe.fd < 0)
        GTEST_SKIP() << "no ::1 on this host";
    Listener v4("127.0.0.1"); // holds the port on the IPv4 loopback address
    ASSERT_GE(v4.fd, 0);
    ASSERT_EQ(initServerSocketIF(), LISTENING_OK);
    ListeningSocketSet* set = newServerSocketStream(v4.port, 2, 8, 1);
    ASSERT_EQ(server_socket_open(set), LISTENING_OK);
    // The IPv4 address is taken, so the one socket must be the IPv6 one.
    EXPECT_EQ(set->count, 1);
    Stream* client = newSocketStream("::1", 3, v4.port, 2);
    ASSERT_EQ(client->open(client->ctx), STREAM_OK);
    Stream* accepted = nullptr;
    ASSERT_EQ(server_socket_accept(set, &accepted), LISTENING_ACCEPTED);
    EXPECT_EQ(client->write(client->ctx, "v6", 2, 0), 2);
    char buf[4];
    EXPECT_EQ(accepted->read(accepted->ctx, buf, sizeof buf, 0), 2);
    EXPECT_EQ(accepted->close(accepted->ctx), 0);
    closeSocketStream(accepted);
    client->close(client->ctx);
    closeSocketStream(client);
    server_socket_close(set);
    closeServerSocketStream(set);
    EXPECT_EQ(closeServerSocketIF(), LISTENING_OK);
}

TEST(ListeningSocket, EveryBindFailingGivesFailure) {
    // The port is held on both loopback addresses (the IPv6 one when this host has it).
    Listener v4("127.0.0.1");
    ASSERT_GE(v4.fd, 0);
    // Made by hand because Listener picks a free port of its own, and this socket needs the port
    // v4 already holds.
    int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(v4.port);
    a.sin6_addr = in6addr_loopback;
    if (v6 >= 0 && (bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(v6, 1) != 0)) {
        close(v6);
        // Marks the socket as gone so that it is not closed a second time below.
        v6 = -1;
    }
    ListeningSocketSet* set = newServerSocketStream(v4.port, 2, 8, 1);
    // (Without ::1 on this host the IPv6 bind fails for want of the address.)
    EXPECT_EQ(server_socket_open(set), LISTENING_FAILED);
    if (v6 >= 0)
        close(v6);
    EXPECT_EQ(set->count, 0);
    // A set that failed to open still has to be released.
    closeServerSocketStream(set);
}

} // namespace
