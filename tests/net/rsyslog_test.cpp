// The clients against rsyslogd as the reference parser of what goes on the
// wire: if it reads our facility, severity, host and text back, so will
// other receivers.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "net/stack.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "support/rsyslog_fixture.h"
#include "syslog/line_builder.h"

namespace lumbrelle {
namespace {

using test::RsyslogFixture;
using test::RsyslogMessage;

// A facility and severity pair, with the PRI the receiver must read back: facility times 8 plus
// severity, for example UUCP (8) at error (3) gives 67.
struct PriCase {
    TIdSyslogFacility facility;
    TIdSyslogSeverity severity;
    int pri;
};

// The cases span the lowest PRI, 0, to the highest, 191 (23*8+7). Tests match received messages to
// rows by index, so the messages must arrive in sending order.
const PriCase kPriCases[] = {{sfKernel, slEmergency, 0},
                             {sfUserLevel, slNotice, 13},
                             {sfUUCP, slError, 67},
                             {sfClockDaemonOne, slError, 75},
                             {sfLocalUseSeven, slDebug, 191}};

class RsyslogTest : public ::testing::Test {
protected:
    // The daemon is started before each test body, so its ports are only valid from then on.
    void SetUp() override { rsyslog.Start(); }

    RsyslogFixture rsyslog;
};

TEST_F(RsyslogTest, UdpPriHostAndTextAreParsedBack) {
    TIdSysLog client;
    client.SetBroadcastEnabled(true);
    client.SetActive(true);
    client.SetHost("127.0.0.1");
    client.SetPort(rsyslog.UdpPort());
    for (const PriCase& c : kPriCases) {
        client.SendText("lumbrelle: pri " + std::to_string(c.pri), c.facility, c.severity);
    }
    // Waits for five messages. A shorter result means a loss or a parse failure, and the daemon's
    // error output is attached to the failure message.
    const std::vector<RsyslogMessage> got = rsyslog.WaitForMessages(5);
    ASSERT_EQ(got.size(), 5u) << rsyslog.ErrorOutput();
    // The host rsyslog reads must be the stack's local address, which a message takes as its host
    // field.
    const std::string localAddress = LocalAddress();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const PriCase& c = kPriCases[i];
        // Tags every failure in this iteration with the raw received line.
        SCOPED_TRACE(got[i].line);
        EXPECT_EQ(got[i].input, "imudp");
        EXPECT_EQ(got[i].pri, c.pri);
        EXPECT_EQ(got[i].facility, FacilityCode(c.facility));
        EXPECT_EQ(got[i].severity, SeverityCode(c.severity));
        EXPECT_EQ(got[i].hostname, localAddress);
        EXPECT_EQ(got[i].tag, "lumbrelle:");
        // The tag ends at the colon, so the message text keeps the leading space.
        EXPECT_EQ(got[i].msg, " pri " + std::to_string(c.pri));
    }
}

TEST_F(RsyslogTest, EightBitBytesArriveUnchanged) {
    TIdSysLog client;
    client.SetHost("localhost");
    client.SetPort(rsyslog.UdpPort());
    // Bytes above 0x7F must arrive without re-encoding; the PRI is local0 (16) times 8 plus
    // warning (4), which gives 132.
    client.SendText("lumbrelle: caf\xE9 \xFC\xDF \xA4", sfLocalUseZero, slWarning);
    const auto got = rsyslog.WaitForMessages(1);
    ASSERT_EQ(got.size(), 1u) << rsyslog.ErrorOutput();
    EXPECT_EQ(got[0].msg, " caf\xE9 \xFC\xDF \xA4");
    EXPECT_EQ(got[0].pri, 16 * 8 + 4);
}

TEST_F(RsyslogTest, TcpTwoLinesOnOneConnection) {
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(rsyslog.TcpPort());
    client.OpenConnection(5000);
    // Both lines go out on one connection, each ending in CR LF.
    client.SendLine(BuildLine(sfUUCP, slError, "HOST1", "lumbrelle: first line"));
    client.SendLine(BuildLine(sfLocalUseSeven, slDebug, "HOST1", "lumbrelle: second line"));
    const auto got = rsyslog.WaitForMessages(2);
    ASSERT_EQ(got.size(), 2u) << rsyslog.ErrorOutput();
    EXPECT_EQ(got[0].input, "imtcp");
    EXPECT_EQ(got[0].pri, 67);
    EXPECT_EQ(got[0].facility, 8);
    EXPECT_EQ(got[0].severity, 3);
    EXPECT_EQ(got[0].hostname, "HOST1");
    EXPECT_EQ(got[0].tag, "lumbrelle:");
    // The receiver frames on LF; the CR of our CR LF stays in the text and
    // rsyslog shows it escaped.
    EXPECT_EQ(got[0].msg, " first line#015");
    EXPECT_EQ(got[1].pri, 191);
    EXPECT_EQ(got[1].msg, " second line#015");
    // The connection stays open after both writes.
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(RsyslogTest, TcpPriTableIsParsedBack) {
    TIdTCPClient client;
    // The upper-case name must resolve like localhost for TCP as well.
    client.SetHost("LOCALHOST");
    client.SetPort(rsyslog.TcpPort());
    client.OpenConnection(5000);
    for (const PriCase& c : kPriCases) {
        // Every row uses the same text, so only PRI, facility and severity tell the messages
        // apart.
        client.SendLine(BuildLine(c.facility, c.severity, "HOST1", "lumbrelle: x"));
    }
    const auto got = rsyslog.WaitForMessages(5);
    ASSERT_EQ(got.size(), 5u) << rsyslog.ErrorOutput();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pri, kPriCases[i].pri) << got[i].line;
        EXPECT_EQ(got[i].facility, FacilityCode(kPriCases[i].facility));
        EXPECT_EQ(got[i].severity, SeverityCode(kPriCases[i].severity));
    }
}

TEST_F(RsyslogTest, RestartKeepsThePortsAndTheTcpClientReconnects) {
    TIdSysLog udp;
    udp.SetHost("127.0.0.1");
    udp.SetPort(rsyslog.UdpPort());
    TIdTCPClient tcp;
    tcp.SetHost("127.0.0.1");
    tcp.SetPort(rsyslog.TcpPort());
    tcp.OpenConnection(5000);
    tcp.SendLine(BuildLine(sfUserLevel, slNotice, "HOST1", "lumbrelle: before"));
    // The first line must be logged before the restart so that it is not lost with the old daemon.
    ASSERT_TRUE(rsyslog.WaitForLines(1)) << rsyslog.ErrorOutput();

    const int udpPort = rsyslog.UdpPort();
    const int tcpPort = rsyslog.TcpPort();
    rsyslog.Stop();
    EXPECT_FALSE(rsyslog.IsRunning());
    rsyslog.Start();
    // The ports survive the restart, so the clients' configured ports still reach the new daemon.
    EXPECT_EQ(rsyslog.UdpPort(), udpPort);
    EXPECT_EQ(rsyslog.TcpPort(), tcpPort);

    // The stopped daemon closed our connection: the write on it is refused
    // (nothing of the line arrives), and the window writes it again on a
    // new connection.
    ASSERT_TRUE(tcp.IsConnected());
    const std::string afterLine = BuildLine(sfUserLevel, slNotice, "HOST1", "lumbrelle: after");
    // The first write after the restart fails with EIdConnClosedGracefully and leaves the client
    // disconnected; the resend then goes over a newly opened connection.
    EXPECT_THROW(tcp.SendLine(afterLine), EIdConnClosedGracefully);
    ASSERT_FALSE(tcp.IsConnected());
    tcp.OpenConnection(5000);
    tcp.SendLine(afterLine);
    udp.SendText("lumbrelle: udp after", sfUserLevel, slNotice);
    const auto got = rsyslog.WaitForMessages(3);
    ASSERT_EQ(got.size(), 3u) << rsyslog.ErrorOutput();
    EXPECT_EQ(got[0].msg, " before#015");
    std::vector<std::string> after{got[1].msg, got[2].msg};
    // UDP and TCP come in through different inputs with no fixed relative order, so sorting
    // compares the two messages as a set.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{" after#015", " udp after"}));
}

}  // namespace
}  // namespace lumbrelle
