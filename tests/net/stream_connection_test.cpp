#include "net/stream_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/peer_state.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
using test::TcpLineServer;

StreamConnection ConnectionTo(const TcpLineServer& server) {
    return StreamConnection(ResolveEndpoints("127.0.0.1", server.Port(), SOCK_STREAM), 2s, 2s);
}

void WriteLine(StreamConnection& connection, const std::string& line) {
    connection.EnsureConnected();
    std::size_t written = 0;
    connection.Write(line + "\n", written);
    EXPECT_EQ(written, line.size() + 1);
}

TEST(StreamConnectionTest, AReceiverThatHalfClosesKeepsItsOneConnection) {
    TcpLineServer server(TcpLineServer::OnAccept::kHalfClose);
    StreamConnection connection = ConnectionTo(server);
    for (int i = 1; i <= 5; ++i) {
        WriteLine(connection, "line " + std::to_string(i));
        // Let its FIN arrive before the next write looks for it.
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(server.WaitForLines(5));
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(connection.ConnectCount(), 1);
}

// A receiver that goes away between two writes: the second goes whole on a
// new connection, neither failed nor counted on the dead one.
struct GoneCase {
    const char* name;
    TcpLineServer::OnAccept onAccept;
    bool reset;  // an abortive close (RST) rather than an orderly one (FIN)
};
void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiverGoneTest : public testing::TestWithParam<GoneCase> {};

TEST_P(ReceiverGoneTest, TheNextWriteGoesWholeOnANewConnection) {
    const GoneCase& c = GetParam();
    TcpLineServer server(c.onAccept);
    StreamConnection connection = ConnectionTo(server);
    WriteLine(connection, "first");
    // A half-closing receiver's FIN arrives; the next write is confirmed.
    std::this_thread::sleep_for(20ms);
    WriteLine(connection, "second");
    ASSERT_TRUE(server.WaitForLines(2));
    if (c.reset) {
        server.ResetConnections();
    } else {
        // Its FIN looks like a half-close; the write it refuses goes again.
        server.CloseConnections();
    }
    std::this_thread::sleep_for(50ms);
    WriteLine(connection, "after");
    ASSERT_TRUE(server.WaitForLines(3));
    EXPECT_EQ(server.Lines()[2], std::make_pair(1, std::string("after")));
    EXPECT_EQ(connection.ConnectCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ReceiverGoneTest,
    testing::Values(GoneCase{"Closed", TcpLineServer::OnAccept::kKeepOpen, false},
                    GoneCase{"Reset", TcpLineServer::OnAccept::kKeepOpen, true},
                    GoneCase{"HalfClosedThenReset", TcpLineServer::OnAccept::kHalfClose, true}),
    [](const testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

TEST(PeerStateTest, ReadsOpenFinishedAndResetAndDropsWhatThePeerSaid) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    EXPECT_EQ(CheckPeer(ours.get()).state, PeerState::kOpen);
    ASSERT_EQ(::send(theirs.get(), "banner\n", 7, 0), 7);
    EXPECT_EQ(CheckPeer(ours.get()).state, PeerState::kOpen);
    ::shutdown(theirs.get(), SHUT_WR);
    // The banner is dropped on the way: the end of stream behind it shows.
    EXPECT_EQ(CheckPeer(ours.get()).state, PeerState::kFinished);

    TcpLineServer server;
    StreamConnection connection = ConnectionTo(server);
    connection.EnsureConnected();
    ASSERT_TRUE(server.WaitForConnections(1));
    server.ResetConnections();
    std::this_thread::sleep_for(50ms);
    const PeerCheck reset = CheckPeer(connection.Handle());
    EXPECT_EQ(reset.state, PeerState::kReset);
    EXPECT_EQ(reset.error, ECONNRESET);
}

}  // namespace
}  // namespace lumbrelle
