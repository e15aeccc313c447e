/*
 * Tests TIdSysLog, a UDP syslog sender, against a loopback UdpSink that captures each datagram
 * with its source address and port. Tests fix the clock through ScopedClockOverride and, where
 * needed, replace name lookup with FakeNameServices, so the composed text can be compared exactly.
 * They cover creation defaults, message composition and truncation, lazy socket creation and
 * reuse, SetActive and loading mode, the host and port forms accepted, broadcast permission, and
 * the exceptions for denied, unresolved and oversized sends.
 */
#include "net/udp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "common/local_clock.h"
#include "net/name_services.h"
#include "support/loopback_sinks.h"
#include "support/name_services_fake.h"

namespace lumbrelle {
namespace {

using test::UdpSink;

// Reads the IPv4 port the socket is bound to; returns -1 if getsockname fails.
int LocalPortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// Returns the SO_BROADCAST value, 0 when off, or -7 if getsockopt fails.
int BroadcastOption(int fd) {
    int value = -7;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, &len) != 0) return -7;
    return value;
}

TEST(TIdSysLog, DefaultsAtCreation) {
    TIdSysLog client;
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.SocketHandle(), -1);
    EXPECT_EQ(client.BufferSize(), 8192);
    EXPECT_FALSE(client.BroadcastEnabled());
    EXPECT_EQ(client.Host(), "");
    EXPECT_EQ(client.Port(), 514);
    EXPECT_EQ(client.ReceiveTimeout(), -2);
    EXPECT_TRUE(TIdStack::Exists()) << "a client keeps the socket stack up";
}

TEST(TIdSysLog, OwnNameThatResolvesNowhereStillSendsWithAnInterfaceAddress) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    test::FakeNameServices services;
    services.hostName = "box-7f3a";
    // Looking up the host's own name fails, so the sender must find another address to put in the
    // header.
    services.failWith = EAI_NONAME;
    services.interfaces = {{"lo", true, true, {127, 0, 0, 1}},
                           {"eth0", true, false, {192, 0, 2, 44}}};
    ScopedNameServicesOverride seam(services);
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    client.SendText("abc", sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    // The header takes eth0's address rather than lo's. The priority 13 is the syslog facility
    // times 8 plus severity: user level 1 x 8 + notice 5.
    EXPECT_EQ(datagram->bytes, "<13>Mar  5 14:07:09 192.0.2.44 abc");
}

TEST(TIdSysLog, DatagramIsTheComposedTextByteForByte) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    client.SendText("abc", sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    // A single-digit day is padded with a space, and the text follows the address after one space.
    EXPECT_EQ(datagram->bytes, "<13>Mar  5 14:07:09 " + LocalAddress() + " abc");

    // Non-ASCII bytes and CR LF pass through unchanged; 191 = local7 23 x 8 + debug 7.
    client.SendText("caf\xE9\r\nline two", sfLocalUseSeven, slDebug);
    const auto second = sink.Receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, "<191>Mar  5 14:07:09 " + LocalAddress() + " caf\xE9\r\nline two");
}

TEST(TIdSysLog, LongTextLeavesAsOneDatagramOf1024Bytes) {
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    // 3000 characters are cut so the header and text together fill 1024 bytes. The final 'z' shows
    // the cut falls inside the text.
    client.SendText(std::string(3000, 'z'), sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes.size(), 1024u);
    EXPECT_EQ(datagram->bytes.back(), 'z');
}

TEST(TIdSysLog, SendWhileInactiveOpensOneSocketAndKeepsItForLaterSends) {
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    client.SendText("one", sfUserLevel, slNotice);
    // The first send opens the socket and leaves the client active.
    EXPECT_TRUE(client.Active());
    const int fd = client.SocketHandle();
    client.SendText("two", sfUserLevel, slNotice);
    EXPECT_EQ(client.SocketHandle(), fd);

    const auto first = sink.Receive();
    const auto second = sink.Receive();
    ASSERT_TRUE(first && second);
    // The same source port on both datagrams shows one socket served both sends.
    EXPECT_EQ(first->fromPort, second->fromPort) << "both leave from the same local port";
    EXPECT_EQ(first->fromPort, LocalPortOf(fd));
    EXPECT_EQ(first->fromAddress, "127.0.0.1");
}

TEST(TIdSysLog, ActiveTrueTwiceOpensOneSocketAndFalseClosesIt) {
    TIdSysLog client;
    client.SetActive(true);
    const int fd = client.SocketHandle();
    ASSERT_NE(fd, -1);
    // A second SetActive(true) keeps the socket it already has.
    client.SetActive(true);
    EXPECT_EQ(client.SocketHandle(), fd);
    EXPECT_EQ(BroadcastOption(fd), 0) << "set explicitly off on allocation";
    client.SetActive(false);
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.SocketHandle(), -1);
}

TEST(TIdSysLog, LoadingLikeTheWindowAllocatesTheSocketWithBroadcastOn) {
    TIdSysLog client;
    // While loading, SetActive only records the state; a socket comes once broadcast is applied,
    // and EndLoading keeps that socket.
    client.BeginLoading();
    client.SetActive(true);
    EXPECT_TRUE(client.Active()) << "remembered while loading";
    EXPECT_EQ(client.SocketHandle(), -1);
    client.SetBroadcastEnabled(true);
    const int fd = client.SocketHandle();
    ASSERT_NE(fd, -1) << "broadcast applied while Active reads true allocates the socket";
    EXPECT_NE(BroadcastOption(fd), 0);
    client.SetHost("127.0.0.1");
    client.SetReceiveTimeout(2000);
    client.EndLoading();
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(client.SocketHandle(), fd);
}

struct PortRow {
    const char* name;
    const char* host;
    int portOffset;
    const char* sinkAddress = "127.0.0.1";
};

// Lets gtest print a row by its name.
std::ostream& operator<<(std::ostream& os, const PortRow& row) {
    return os << row.name;
}

class TargetForms : public ::testing::TestWithParam<PortRow> {};

TEST_P(TargetForms, ReachTheSink) {
    UdpSink sink(GetParam().sinkAddress);
    TIdSysLog client;
    client.SetHost(GetParam().host);
    // Only the low 16 bits of the port count. For example, 40000 + 65536 = 105536, and 105536 &
    // 0xFFFF = 40000.
    client.SetPort(sink.Port() + GetParam().portOffset);
    client.SendText("x", sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes.back(), 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetForms,
    ::testing::Values(PortRow{"Dotted", "127.0.0.1", 0},
                      PortRow{"LocalhostMixedCase", "LocalHost", 0},
                      PortRow{"LocalhostLowerCase", "localhost", 0},
                      PortRow{"PortPlus65536UsesLow16Bits", "127.0.0.1", 65536},
                      PortRow{"NegativePortUsesLow16Bits", "127.0.0.1", -65536},
                      // Read as octal, 010 would be 8 and miss the sink.
                      PortRow{"LeadingZerosReadAsDecimal", "127.0.0.010", 0, "127.0.0.10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TIdSysLog, LoopbackBroadcastGoesOutWithBroadcastEnabled) {
    // The sink listens on the loopback broadcast address.
    UdpSink sink("127.255.255.255");
    TIdSysLog client;
    client.SetBroadcastEnabled(true);
    client.SetActive(true);
    EXPECT_NE(BroadcastOption(client.SocketHandle()), 0);
    client.SetHost("127.255.255.255");
    client.SetPort(sink.Port());
    client.SendText("to all", sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_NE(datagram->bytes.find("to all"), std::string::npos);
}

TEST(TIdSysLog, BroadcastRefusedWithoutTheOptionAndTheSocketStaysForTheNextSend) {
    UdpSink sink("127.255.255.255");
    TIdSysLog client;
    client.SetHost("127.255.255.255");
    client.SetPort(sink.Port());
    client.SetActive(true);
    const int fd = client.SocketHandle();
    try {
        client.SendText("denied", sfUserLevel, slNotice);
        FAIL() << "broadcast without SO_BROADCAST was sent";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.code(), 10013);
        EXPECT_STREQ(e.what(), "Socket Error # 10013\r\nAccess denied.");
    }
    // The denied send leaves the client active with its socket open.
    EXPECT_TRUE(client.Active());
    // Switching it on while active applies it to the open socket at once.
    client.SetBroadcastEnabled(true);
    EXPECT_EQ(client.SocketHandle(), fd);
    EXPECT_NE(BroadcastOption(fd), 0);
    client.SendText("allowed", sfUserLevel, slNotice);
    EXPECT_TRUE(sink.Receive());
}

TEST(TIdSysLog, UnknownHostFailsAndTheNextSendUsesTheSameSocket) {
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    client.SendText("first", sfUserLevel, slNotice);
    const auto first = sink.Receive();
    ASSERT_TRUE(first);
    // The .invalid top-level domain never resolves.
    client.SetHost("no-such-host.invalid");
    try {
        client.SendText("lost", sfUserLevel, slNotice);
        FAIL() << "unknown host accepted";
    } catch (const EIdSocketError& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
    }
    client.SetHost("127.0.0.1");
    client.SendText("next", sfUserLevel, slNotice);
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    // The same source port shows the failed lookup did not replace the socket.
    EXPECT_EQ(datagram->fromPort, first->fromPort);
}

TEST(TIdSysLog, OversizedDatagramRaisesPackageSizeTooBigAndKeepsTheSocket) {
    UdpSink sink;
    TIdSysLog client;
    const std::string huge(70000, 'h');
    try {
        // SendBytes takes host and port directly and activates the client itself. 70000 bytes
        // exceeds the largest IPv4 UDP payload of 65507.
        client.SendBytes("127.0.0.1", sink.Port(), huge.data(), huge.size());
        FAIL() << "70000-byte datagram accepted";
    } catch (const EIdPackageSizeTooBig& e) {
        EXPECT_STREQ(e.what(), "Package Size Too Big.");
    }
    EXPECT_TRUE(client.Active());
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    // SendString sends the bytes as given, with no syslog header.
    client.SendString("raw bytes");
    const auto datagram = sink.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes, "raw bytes");
}

TEST(TIdSysLog, SendLogRecordWithoutStampKeepsTheMessageTime) {
    FixedClock clock({2026, 3, 5, 14, 7, 9});
    ScopedClockOverride guard(clock);
    UdpSink sink;
    TIdSysLog client;
    client.SetHost("127.0.0.1");
    client.SetPort(sink.Port());
    TIdSysLogMessage message;
    message.SetHostname("h1");
    message.SetMessageTime({2026, 12, 25, 1, 2, 3});
    message.Msg().SetText("kept");
    // false keeps the message's own time, while true restamps it from the fixed clock, as the two
    // expected lines show.
    client.SendLogRecord(message, false);
    client.SendLogRecord(message, true);
    const auto first = sink.Receive();
    const auto second = sink.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes, "<13>Dec 25 01:02:03 h1 kept");
    EXPECT_EQ(second->bytes, "<13>Mar  5 14:07:09 h1 kept");
}

}  // namespace
}  // namespace lumbrelle
