/*
 * Exercises TIdTCPClient as a line sender against loopback servers from the test support: its
 * defaults, CR LF framing, connect failures and timeouts, and what it does when the receiver
 * closes, resets, half-closes or writes back. The fixture points one client at a port and counts
 * OnConnected and OnDisconnected calls, so each test checks both the exception raised and how many
 * events fired. SendAsWindow replays the caller's pattern of connecting on demand and retrying
 * once on EIdConnClosedGracefully, and the loss-free tests rely on that pattern to show no
 * reported line goes missing. Thread and descriptor counts read from /proc check that failed
 * connects leave nothing behind.
 */
#include "net/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
using test::FullBacklogListener;
using test::RefusingPort;
using test::TcpLineServer;

// Counts entries by walking the directory; under /proc/self/task there is one entry per thread and
// under /proc/self/fd one per open descriptor, so equal counts before and after a call show
// nothing was leaked.
std::size_t CountEntries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

std::size_t ThreadCount() {
    return CountEntries("/proc/self/task");
}
std::size_t DescriptorCount() {
    return CountEntries("/proc/self/fd");
}

// Waits, bounded, until the kernel has told the client's socket that the
// server closed or reset it; nothing is read.
bool WaitUntilPeerGone(const TIdTCPClient& client) {
    const TIdSocketHandle* binding = client.Binding();
    // With no binding or no allocated socket there is nothing to poll, so the wait fails at once
    // instead of blocking.
    if (binding == nullptr || !binding->HandleAllocated()) return false;
    // POLLRDHUP reports the peer's FIN and POLLIN reports readable data or a reset; poll returns 1
    // once the single descriptor shows either, or 0 after 2000 ms, which makes this false.
    pollfd p{binding->Handle(), POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 2000) == 1;
}

// A client with its events counted, pointed at a port on loopback.
class TcpClientTest : public ::testing::Test {
protected:
    // The event hooks capture this, so the counters live in the fixture and every test can compare
    // them with the events it expects.
    void Point(int port, const std::string& host = "127.0.0.1") {
        client.SetHost(host);
        client.SetPort(port);
        client.OnConnected = [this] { ++connected; };
        client.OnDisconnected = [this] { ++disconnected; };
    }

    // What the window does for every TCP message: connect when idle, write,
    // and write once more on a new connection when the server refused the
    // line because it had closed.
    void SendAsWindow(const std::string& line) {
        // Connects only when idle; a dropped client (after a reset or a failed connect) also
        // reports not connected here.
        if (!client.IsConnected()) client.OpenConnection(5000);
        try {
            client.SendLine(line);
        } catch (const EIdConnClosedGracefully&) {
            // Retries exactly once; a second EIdConnClosedGracefully or any other error reaches
            // the test.
            client.OpenConnection(5000);
            client.SendLine(line);
        }
    }

    TIdTCPClient client;
    int connected = 0;
    int disconnected = 0;
};

// Also pins MaxLineAction to maException and shows TIdStack exists before any connection is
// opened.
TEST_F(TcpClientTest, DefaultsAndIdleState) {
    EXPECT_EQ(client.Host(), "");
    EXPECT_EQ(client.Port(), 0);
    EXPECT_EQ(client.BoundIP(), "");
    EXPECT_EQ(client.BoundPort(), 0);
    EXPECT_EQ(client.ReadTimeout(), 0);
    EXPECT_EQ(client.MaxLineAction(), maException);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Binding(), nullptr);
    EXPECT_TRUE(TIdStack::Exists());
}

TEST_F(TcpClientTest, LinesArriveWithCrLfOnOneConnection) {
    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(5000);
    EXPECT_EQ(connected, 1);
    ASSERT_TRUE(client.IsConnected());
    EXPECT_EQ(client.Binding()->PeerIP(), "127.0.0.1");
    EXPECT_EQ(client.Binding()->PeerPort(), server.Port());
    EXPECT_EQ(client.Binding()->IP(), "127.0.0.1");
    EXPECT_NE(client.Binding()->Port(), 0);

    client.SendLine("abc");
    client.SendLine("");
    // An embedded CR LF and a non-ASCII byte pass through unchanged and only CR LF is appended, so
    // the server sees four lines: "abc", "", "a" and "b \xE9".
    client.SendLine("a\r\nb \xE9");
    ASSERT_TRUE(server.WaitForLines(4));
    // Received(0) holds the raw bytes, which show each of the three lines followed by CR LF with
    // the embedded CR LF kept as is.
    EXPECT_EQ(server.Received(0), "abc\r\n\r\na\r\nb \xE9\r\n");
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(disconnected, 0);
}

struct HostRow {
    const char* name;
    const char* host;
    int portOffset;
};

std::ostream& operator<<(std::ostream& os, const HostRow& row) {
    return os << row.name;
}

class TcpTargetForms : public TcpClientTest, public ::testing::WithParamInterface<HostRow> {};

// Lines() pairs a connection index with the text split at LF, so each text keeps its trailing CR,
// as "hello\r" shows.
TEST_P(TcpTargetForms, Connect) {
    TcpLineServer server;
    Point(server.Port() + GetParam().portOffset, GetParam().host);
    client.OpenConnection(5000);
    client.SendLine("hello");
    ASSERT_TRUE(server.WaitForLines(1));
    EXPECT_EQ(server.Lines().front().second, "hello\r");
}

// With the server on port 40000, the offset gives 105536, whose low 16 bits are 40000 again, so
// the connect reaches the same server.
INSTANTIATE_TEST_SUITE_P(Targets, TcpTargetForms,
                         ::testing::Values(HostRow{"LocalhostLowerCase", "localhost", 0},
                                           HostRow{"LocalhostUpperCase", "LOCALHOST", 0},
                                           HostRow{"PortAbove65535UsesLow16Bits", "127.0.0.1",
                                                   65536}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal must come from the socket at once, not after the 5000 ms limit, and must leave no
// extra thread and fire neither event.
TEST_F(TcpClientTest, RefusedConnectReportsTheSocketErrorPromptly) {
    RefusingPort port;
    Point(port.Port());
    const std::size_t threads = ThreadCount();
    const auto start = std::chrono::steady_clock::now();
    try {
        client.OpenConnection(5000);
        FAIL() << "connected to a port without listener";
    } catch (const EIdConnectException& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(disconnected, 0);
    EXPECT_EQ(ThreadCount(), threads);
}

// The listener's backlog is full, so the connect hangs until the 400 ms limit; the duration must
// land between 400 and 1500 ms.
TEST_F(TcpClientTest, ConnectThatNeverCompletesTimesOutAndLeavesNothingBehind) {
    FullBacklogListener listener;
    Point(listener.Port());
    const std::size_t threads = ThreadCount();
    const std::size_t descriptors = DescriptorCount();
    const auto start = std::chrono::steady_clock::now();
    try {
        client.OpenConnection(400);
        FAIL() << "connect completed against a full backlog";
    } catch (const EIdConnectTimeout& e) {
        EXPECT_STREQ(e.what(), "Connect timed out.");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(ThreadCount(), threads) << "the connect thread was joined";
    EXPECT_EQ(DescriptorCount(), descriptors) << "socket and cancel descriptor closed";
    EXPECT_EQ(connected, 0);
}

// Both 0 and -1 mean no limit; with -1 the refused connect still throws instead of waiting
// forever.
TEST_F(TcpClientTest, TimeOutOfZeroMeansNoLimit) {
    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(0);
    EXPECT_TRUE(client.IsConnected());
    RefusingPort refusing;
    TIdTCPClient other;
    other.SetHost("127.0.0.1");
    other.SetPort(refusing.Port());
    EXPECT_THROW(other.OpenConnection(-1), EIdConnectException);
}

// The second open must keep the same socket handle and must not reach the server, which still
// counts one connection.
TEST_F(TcpClientTest, OpenWhileOpenRaisesAlreadyConnectedAndChangesNothing) {
    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(5000);
    const int fd = client.Binding()->Handle();
    try {
        client.OpenConnection(5000);
        FAIL() << "second open accepted";
    } catch (const EIdAlreadyConnected& e) {
        EXPECT_STREQ(e.what(), "Already connected.");
    }
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.Binding()->Handle(), fd);
    ASSERT_TRUE(server.WaitForConnections(1));
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// IsConnected still answers true after the reset; only the write finds it, drops the client and
// skips OnDisconnected.
TEST_F(TcpClientTest, ServerResetGivesTheResetTextWithoutDisconnectEvent) {
    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(5000);
    ASSERT_TRUE(server.WaitForConnections(1));
    server.ResetConnections();
    ASSERT_TRUE(WaitUntilPeerGone(client));

    // The window's order: ask, then write. The reset is reported by the
    // write (EPIPE, 10054), which must not raise SIGPIPE.
    EXPECT_TRUE(client.IsConnected());
    try {
        client.SendLine("after reset");
        FAIL() << "a write after a reset was reported as sent";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.code(), 10054);
        EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(disconnected, 0);

    // Dropped: a write is refused, and a new connection can be opened.
    EXPECT_THROW(client.SendLine("x"), EIdConnClosedGracefully);
    client.OpenConnection(5000);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(connected, 2);
}

// The FIN makes the first SendLine in SendAsWindow fail with OnDisconnected fired once, and the
// retry carries "second" as connection 1.
TEST_F(TcpClientTest, ServerClosingBetweenSendsLosesNoLine) {
    TcpLineServer server;
    Point(server.Port());
    SendAsWindow("first");
    ASSERT_TRUE(server.WaitForLines(1));
    server.CloseConnections();
    ASSERT_TRUE(WaitUntilPeerGone(client));

    SendAsWindow("second");
    ASSERT_TRUE(server.WaitForLines(2));
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(0, std::string("first\r")));
    EXPECT_EQ(lines[1], std::make_pair(1, std::string("second\r"))) << "on a new connection";
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(disconnected, 1);
}

TEST_F(TcpClientTest, WriteAfterServerClosedIsRefusedNotReportedAsSent) {
    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(5000);
    ASSERT_TRUE(server.WaitForConnections(1));
    server.CloseConnections();
    ASSERT_TRUE(WaitUntilPeerGone(client));
    try {
        client.SendLine("would be lost");
        FAIL() << "a line written to a closed connection was reported as sent";
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
    }
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(disconnected, 1) << "the event is raised once";
}

// Binding with port zero lets the kernel choose a free loopback port, which getsockname then reads
// back into addr.
TEST_F(TcpClientTest, DataFromTheServerIsDiscardedAndCountsAsLive) {
    // A plain listener, because this server writes.
    const UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Point(ntohs(addr.sin_port));
    client.OpenConnection(5000);
    // Accepting after OpenConnection works because the connect completes against the listen
    // backlog.
    const UniqueFd server(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server.valid());
    ASSERT_EQ(send(server.get(), "banner", 6, MSG_NOSIGNAL), 6);
    ASSERT_TRUE(WaitUntilPeerGone(client));  // readable: the banner is there

    EXPECT_TRUE(client.IsConnected());
    // IsConnected read the banner off the socket, so nothing is left pending while the connection
    // stays usable.
    pollfd unread{client.Binding()->Handle(), POLLIN, 0};
    EXPECT_EQ(poll(&unread, 1, 0), 0) << "the banner was read and dropped";
    client.SendLine("still here");
    char buffer[64] = {};
    pollfd p{server.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(
        std::string(buffer, static_cast<std::size_t>(recv(server.get(), buffer, sizeof buffer, 0))),
        "still here\r\n");
    EXPECT_EQ(disconnected, 0);
}

// Receivers that end their side of the stream, each counted: every line
// the client reported as sent arrived, and on the connection expected.
TEST_F(TcpClientTest, HalfClosingServerGetsEveryLineOnOneConnection) {
    // Unlike CloseConnections, a half-close on accept leaves the server reading: after its FIN
    // every later line stays on connection 0 with no reconnect or event.
    TcpLineServer server(TcpLineServer::OnAccept::kHalfClose);
    Point(server.Port());
    SendAsWindow("line 0");
    ASSERT_TRUE(WaitUntilPeerGone(client));  // its FIN is here
    for (int i = 1; i < 20; ++i) SendAsWindow("line " + std::to_string(i));

    ASSERT_TRUE(server.WaitForLines(20));
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(lines[i], std::make_pair(0, "line " + std::to_string(i) + "\r"));
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 0);
    EXPECT_TRUE(client.IsConnected());
}

// The server's bytes sit ahead of its FIN, so the client must get past "421 closing" to notice the
// close; the retry goes out on connection 1.
TEST_F(TcpClientTest, ServerThatSaysSomethingThenClosesIsNoticedBehindWhatItSaid) {
    TcpLineServer server;
    Point(server.Port());
    SendAsWindow("first");
    ASSERT_TRUE(server.WaitForLines(1));
    server.SayThenClose("421 closing\r\n");
    ASSERT_TRUE(WaitUntilPeerGone(client));

    SendAsWindow("second");
    ASSERT_TRUE(server.WaitForLines(2));
    const auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::make_pair(1, std::string("second\r"))) << "on a new connection";
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(disconnected, 1);
}

// OnDisconnected fires on every CloseConnection, whether idle, connected or already closed; the
// binding is gone afterwards and the server sees connection 0 closed.
TEST_F(TcpClientTest, CloseConnectionRaisesTheEventEveryTime) {
    client.OnDisconnected = [this] { ++disconnected; };
    client.CloseConnection();
    EXPECT_EQ(disconnected, 1) << "also when idle";

    TcpLineServer server;
    Point(server.Port());
    client.OpenConnection(5000);
    client.CloseConnection();
    EXPECT_EQ(disconnected, 2);
    client.CloseConnection();
    EXPECT_EQ(disconnected, 3);
    EXPECT_EQ(client.Binding(), nullptr);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server.WaitForPeerClosed(0));
}

TEST_F(TcpClientTest, SendWhileIdleRaisesNotConnected) {
    try {
        client.SendLine("nobody");
        FAIL() << "sent without a connection";
    } catch (const EIdNotConnected& e) {
        EXPECT_STREQ(e.what(), "Not Connected");
    }
}

// Destroying a connected client closes its socket, which the server sees, yet never fires
// OnDisconnected.
TEST_F(TcpClientTest, DestructionClosesWithoutTheEvent) {
    TcpLineServer server;
    int events = 0;
    {
        TIdTCPClient local;
        local.SetHost("127.0.0.1");
        local.SetPort(server.Port());
        local.OnDisconnected = [&] { ++events; };
        local.OpenConnection(5000);
        ASSERT_TRUE(server.WaitForConnections(1));
    }
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(server.WaitForPeerClosed(0));
}

// An exception thrown from OnConnected leaves OpenConnection, and the new connection is closed
// without OnDisconnected.
TEST_F(TcpClientTest, FailingConnectedHandlerClosesTheNewConnection) {
    TcpLineServer server;
    Point(server.Port());
    client.OnConnected = [] { throw std::runtime_error("handler failed"); };
    EXPECT_THROW(client.OpenConnection(5000), std::runtime_error);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server.WaitForPeerClosed(0));
    EXPECT_EQ(disconnected, 0);
}

// A failed name lookup leaves the client dropped rather than idle, so the later SendLine raises
// EIdConnClosedGracefully.
TEST_F(TcpClientTest, UnknownHostLeavesTheClientDropped) {
    Point(1468, "no-such-host.invalid");
    try {
        client.OpenConnection(5000);
        FAIL() << "unknown host connected";
    } catch (const EIdSocketError& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_THROW(client.SendLine("x"), EIdConnClosedGracefully);
    EXPECT_EQ(disconnected, 0);
}

TEST_F(TcpClientTest, AConnectionToItselfIsRefusedNotTakenForAServer) {
    // Bound to the very port it connects to, with no listener there: TCP's
    // simultaneous open joins the socket to itself. The auto-sender at 1 ms
    // to a closed loopback port meets this when the kernel picks that port.
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // Binding to the very port it targets sets up the self-connection described above.
    Point(port);
    client.SetBoundIP("127.0.0.1");
    client.SetBoundPort(port);
    try {
        client.OpenConnection(5000);
        FAIL() << "a socket connected to itself counted as a server";
    } catch (const EIdConnectException& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(connected, 0);
}

// Binding to the port another listener holds fails with EIdCouldNotBindSocket, and the client
// stays unconnected.
TEST_F(TcpClientTest, BindingAPortInUseRaisesCouldNotBind) {
    TcpLineServer server;
    TcpLineServer busy;
    Point(server.Port());
    client.SetBoundIP("127.0.0.1");
    client.SetBoundPort(busy.Port());
    try {
        client.OpenConnection(5000);
        FAIL() << "bound to a port in use";
    } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(client.IsConnected());
}

}  // namespace
}  // namespace lumbrelle
