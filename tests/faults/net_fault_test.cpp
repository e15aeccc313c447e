// The clients against receivers that refuse, never answer, reset, stop
// reading or are not there, many times over: nothing reported as sent is
// lost or reordered, every failure is reported, and no descriptor or thread
// is left behind. Figures go to the test output (and the XML report) as
// properties.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "fault_support.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "support/loopback_sinks.h"
#include "syslog/codes.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
using test::ProcessResources;
using test::Scaled;
using test::SettledResources;

// Both copies carry the same figure: the property is stored as decimal text, and the printed line
// uses %lld to match the long long it is given.
void Record(const std::string& key, long long value) {
    testing::Test::RecordProperty(key, std::to_string(value));
    std::printf("[figure] %s = %lld\n", key.c_str(), value);
}

// Every line carries its index, so the receiving side can check content and order by position; for
// example, Seq(7) is "seq 7", and over TCP it arrives as "seq 7\r\n".
std::string Seq(int i) {
    return "seq " + std::to_string(i);
}

// ThreadSanitizer starts a thread of its own when the process creates its
// first thread; do that before any test takes its count of threads.
class FirstThread : public testing::Environment {
public:
    // One empty thread, created and joined, is enough. As a global environment, this runs once,
    // before the first test.
    void SetUp() override {
        std::thread([] {}).join();
    }
};
// The call runs during static initialization, so the environment is registered before
// RUN_ALL_TESTS. gtest takes ownership of the pointer, and the variable exists only to make the
// call happen.
[[maybe_unused]] testing::Environment* const kFirstThread =
    testing::AddGlobalTestEnvironment(new FirstThread);

// Each cycle connects, writes one line and closes before the server side accepts. The finished
// connection waits in the listener's backlog, so the read below runs to end of stream without
// blocking.
TEST(NetFaultTest, ConnectSendCloseCyclesLoseNoLineAndLeaveNothingOpen) {
    const int cycles = Scaled(10000, 1000);
    int port = 0;
    const UniqueFd listener = test::LoopbackListener(port);
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    // The baseline is taken after the listener and the client exist, so the comparison covers only
    // what the cycles themselves open or start.
    const ProcessResources before;

    int received = 0;
    for (int i = 0; i < cycles; ++i) {
        client.OpenConnection(5000);
        client.SendLine(Seq(i));
        client.CloseConnection();
        // The accepted descriptor is closed by UniqueFd at the end of each iteration, so
        // server-side sockets do not pile up in the after count.
        const UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        const std::string data = test::ReadToEnd(fd.get());
        // The exact bytes, CR LF included and nothing more. A dropped, doubled or merged line
        // fails here with its cycle number.
        ASSERT_EQ(data, Seq(i) + "\r\n") << "cycle " << i;
        ++received;
    }

    // Counts are taken once after all cycles and compared for equality, so a single leaked
    // descriptor or thread over the whole run fails the test.
    const ProcessResources after = SettledResources(before);
    Record("cycles", cycles);
    Record("lines_received", received);
    Record("fds_before", static_cast<long long>(before.descriptors));
    Record("fds_after", static_cast<long long>(after.descriptors));
    Record("threads_before", static_cast<long long>(before.threads));
    Record("threads_after", static_cast<long long>(after.threads));
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
}

// One instance per kind of failed connect. The name also becomes the test-name suffix through the
// generator passed to INSTANTIATE_TEST_SUITE_P.
struct FailedConnectCase {
    const char* name;
    bool refused;  // else the connect never completes and times out
};
// gtest prints parameters with PrintTo in failure messages; printing only the name keeps those
// messages short.
void PrintTo(const FailedConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedConnectTest : public testing::TestWithParam<FailedConnectCase> {};

// Both receivers exist in each instance; refused only decides which port the client is pointed at.
TEST_P(FailedConnectTest, EveryAttemptFailsWithItsTextAndLeavesNothingOpen) {
    const bool refused = GetParam().refused;
    const int attempts = Scaled(10000, 1000);
    test::RefusingPort refusing;
    test::FullBacklogListener silent;
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(refused ? refusing.Port() : silent.Port());
    // The window always waits 5000 ms; a connect that never completes is
    // given 1 ms here so ten thousand of them fit in a test run.
    const int timeoutMs = refused ? 5000 : 1;
    const std::string expected =
        refused ? "Socket Error # 10061\r\nConnection refused." : "Connect timed out.";
    // The baseline is taken after both receivers and the client exist, so only what the attempts
    // leave behind is counted.
    const ProcessResources before;

    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < attempts; ++i) {
        try {
            // A connect that unexpectedly succeeds fails the test but does not stop the loop. It
            // is closed so that its socket does not also show up as a leak.
            client.OpenConnection(timeoutMs);
            ADD_FAILURE() << "attempt " << i << " connected";
            client.CloseConnection();
        } catch (const EIdException& e) {
            // An ASSERT inside the catch ends the test at the first message that differs, naming
            // the attempt.
            ASSERT_EQ(std::string(e.what()), expected) << "attempt " << i;
            ++failures;
        }
        // Checked after every attempt, whether it threw or not: a failed connect must leave the
        // client disconnected.
        ASSERT_FALSE(client.IsConnected());
    }
    // The elapsed time is only recorded, never asserted.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    const ProcessResources after = SettledResources(before);
    Record("attempts", attempts);
    Record("failures_reported", failures);
    Record("total_ms", ms.count());
    Record("fds_before", static_cast<long long>(before.descriptors));
    Record("fds_after", static_cast<long long>(after.descriptors));
    Record("threads_before", static_cast<long long>(before.threads));
    Record("threads_after", static_cast<long long>(after.threads));
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
}

// Two instances, whose names end in Refused and TimedOut.
INSTANTIATE_TEST_SUITE_P(Kinds, FailedConnectTest,
                         testing::Values(FailedConnectCase{"Refused", true},
                                         FailedConnectCase{"TimedOut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetFaultTest, ReceiverThatResetsMidStreamGetsAnInOrderPrefixAndTheReconnectLosesNothing) {
    test::TcpLineServer server;
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.OpenConnection(5000);

    const int beforeReset = 200;
    int next = 0;
    for (; next < beforeReset; ++next) client.SendLine(Seq(next));
    // All 200 lines are received before the reset, so they are certain to be part of the first
    // connection's prefix, which the check at least 200 relies on.
    ASSERT_TRUE(server.WaitForLines(beforeReset));
    server.ResetConnections();

    // Lines written until the reset is noticed are accepted by the platform;
    // the first write after it fails with the reset and drops the socket.
    std::string error;
    int reportedSentAfterReset = 0;
    // Up to 1000 tries, 1 ms apart. next advances only when SendLine returns, so the number of the
    // line whose write failed is reused as the first line of the new connection.
    for (int tries = 0; tries < 1000 && error.empty(); ++tries) {
        try {
            client.SendLine(Seq(next));
            ++next;
            ++reportedSentAfterReset;
        } catch (const EIdException& e) {
            error = e.what();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(error, "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_FALSE(client.IsConnected());

    // A new connection carries everything from here on.
    const int firstAfterReconnect = next;
    client.OpenConnection(5000);
    const int afterReconnect = 100;
    for (int i = 0; i < afterReconnect; ++i) client.SendLine(Seq(next++));
    client.CloseConnection();
    // This is the first connection and the reconnect; lines are sorted into first and second by
    // the server's connection number below.
    ASSERT_TRUE(server.WaitForConnections(2));

    std::vector<std::string> first, second;
    // Only the 200 lines received before the reset and the 100 sent on the new connection are
    // waited for. Lines written after the reset may or may not arrive.
    ASSERT_TRUE(server.WaitForLines(static_cast<std::size_t>(beforeReset + afterReconnect)));
    for (const auto& [connection, line] : server.Lines())
        (connection == 0 ? first : second).push_back(line);
    // The reset connection: an unbroken prefix of what was written to it.
    ASSERT_GE(first.size(), static_cast<std::size_t>(beforeReset));
    // Lines are expected with their CR still on. Line i must be Seq(i), so a gap, a repeat or a
    // reordering fails.
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], Seq(static_cast<int>(i)) + "\r");
    // The new one: every line, in order.
    ASSERT_EQ(second.size(), static_cast<std::size_t>(afterReconnect));
    for (int i = 0; i < afterReconnect; ++i)
        EXPECT_EQ(second[i], Seq(firstAfterReconnect + i) + "\r");

    Record("reported_sent_after_reset", reportedSentAfterReset);
    Record("received_on_reset_connection", static_cast<long long>(first.size()));
    // Lines reported sent on the first connection minus those received there. For example, 200 + 5
    // reported and 202 received gives 3.
    Record("lost_in_the_reset", static_cast<long long>(beforeReset + reportedSentAfterReset) -
                                    static_cast<long long>(first.size()));
}

// A writer thread sends roughly 1000-byte lines to a receiver that does not read. The main thread
// waits until the writer sits in its send, holds for a second, lets the receiver read, then checks
// every byte.
TEST(NetFaultTest, ReceiverThatNeverReadsBlocksTheWriterUntilItReadsAndLosesNothing) {
    test::StallingReceiver receiver;
    const int lines = Scaled(60000, 30000);
    // With "seq 0 " and CR LF, a line is 998 bytes. The figure at the end counts 1000 per line as
    // an approximation.
    const std::string padding(990, 'x');
    std::atomic<int> written{0};
    // Holds the kernel thread id, so the helpers can look at what that thread is doing; 0 means
    // the writer has not started yet.
    std::atomic<long> writerTid{0};
    std::string failure;
    std::thread writer([&] {
        writerTid = static_cast<long>(::gettid());
        TIdTCPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(receiver.Port());
        try {
            client.OpenConnection(5000);
            for (int i = 0; i < lines; ++i) {
                client.SendLine(Seq(i) + " " + padding);
                // Counts the lines SendLine has returned from. The count stops moving while a send
                // is blocked.
                written = i + 1;
            }
            client.CloseConnection();
        } catch (const std::exception& e) {
            // Written on the writer thread and read only after join, which orders the two
            // accesses.
            failure = e.what();
        }
    });

    // The writer blocks in its send once the buffers on both sides fill.
    for (int i = 0; i < 1000 && writerTid == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_NE(writerTid.load(), 0);
    ASSERT_TRUE(test::WaitUntilBlockedInSend(writerTid, 300ms, 30s)) << "the writer never blocked";
    // The number of lines accepted before the buffers filled.
    const int blockedAt = written;
    // If every line was accepted, the buffers hold the whole stream and blocking was never
    // exercised.
    ASSERT_LT(blockedAt, lines) << "the buffers never filled";
    // Held for a while longer: still no progress, still in the send, nothing
    // fails.
    const auto holdStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(written.load(), blockedAt);
    EXPECT_TRUE(test::ThreadIsInSend(writerTid));
    // Once the receiver reads, the writer has up to 30 s to finish its remaining lines.
    receiver.Drain();
    const auto drainStart = std::chrono::steady_clock::now();
    while (written != lines && std::chrono::steady_clock::now() - drainStart < 30s)
        std::this_thread::sleep_for(5ms);
    // Measured from holdStart, so the figure includes the one-second hold plus the time to drain.
    const auto blocked = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - holdStart);
    writer.join();
    EXPECT_EQ(failure, "");
    ASSERT_EQ(written.load(), lines);

    // The receiver gets up to about 10 s to collect everything after the writer has closed.
    for (int i = 0; i < 1000 && receiver.ReceivedLines() < static_cast<std::size_t>(lines); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string data = receiver.Received();
    std::size_t pos = 0;
    // Each expected line must sit exactly at pos, so a missing, extra or reordered byte fails with
    // its line number. The check after the loop rejects anything trailing.
    for (int i = 0; i < lines; ++i) {
        const std::string expected = Seq(i) + " " + padding + "\r\n";
        ASSERT_EQ(data.compare(pos, expected.size(), expected), 0) << "line " << i;
        pos += expected.size();
    }
    EXPECT_EQ(pos, data.size());

    Record("lines_accepted_before_blocking", blockedAt);
    Record("bytes_accepted_before_blocking", static_cast<long long>(blockedAt) * 1000);
    Record("blocked_ms_until_the_receiver_read", blocked.count());
    Record("lines_received", lines);
}

// Once a millisecond, the syslog client and a plain socket send to the same closed port. The
// client must report success exactly when sendto does, and outcomes are counted by their text.
TEST(NetFaultTest, UdpToAClosedPortEveryMillisecondReportsWhatThePlatformReports) {
    // A port that was free a moment ago: nothing listens there, so each
    // datagram draws an ICMP port-unreachable.
    int port = 0;
    {
        // Binding to port 0 lets the platform choose a free port. The probe is closed at the end
        // of the block, which leaves that port with no listener.
        const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
        // sin_port is in network byte order.
        port = ntohs(address.sin_port);
    }
    // The same datagram from a plain socket shows what the platform reports.
    const UniqueFd raw(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(port));

    TIdSysLog client;
    client.SetBroadcastEnabled(true);
    client.SetActive(true);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    // The baseline is taken after the client is active, so only the sends themselves are compared.
    const ProcessResources before;

    // The loop is bounded by time, not a count. At 1 ms per sleep, 10000 ms gives somewhat fewer
    // than 10000 sends.
    const auto duration = std::chrono::milliseconds(Scaled(10000, 1000));
    const auto end = std::chrono::steady_clock::now() + duration;
    std::map<std::string, int> outcomes;
    int sends = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string clientOutcome = "sent";
        try {
            client.SendText(Seq(sends), sfUserLevel, slNotice);
        } catch (const EIdException& e) {
            clientOutcome = e.what();
        }
        const std::string payload = Seq(sends);
        // Counts as sent only if sendto wrote the whole payload.
        const bool rawSent = ::sendto(raw.get(), payload.data(), payload.size(), 0,
                                      reinterpret_cast<sockaddr*>(&target),
                                      sizeof target) == static_cast<ssize_t>(payload.size());
        // Compared on every iteration, so a mismatch is reported with the client's text.
        EXPECT_EQ(clientOutcome == "sent", rawSent) << clientOutcome;
        ++outcomes[clientOutcome];
        ++sends;
        std::this_thread::sleep_for(1ms);
    }
    const ProcessResources after = SettledResources(before);

    Record("udp_sends", sends);
    // Each distinct outcome text becomes its own property, such as "udp_outcome sent".
    for (const auto& [outcome, count] : outcomes) Record("udp_outcome " + outcome, count);
    Record("fds_before", static_cast<long long>(before.descriptors));
    Record("fds_after", static_cast<long long>(after.descriptors));
    Record("threads_before", static_cast<long long>(before.threads));
    Record("threads_after", static_cast<long long>(after.threads));
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
}

}  // namespace
}  // namespace lumbrelle
