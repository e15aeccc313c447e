// rsyslog restarted several times under a steady rate, once with the sender
// on RELP and once on plain TCP: RELP must lose nothing, and the plain TCP
// loss is measured, as the figure users compare against. Shortened in the
// everyday run; `make faults` runs 100,000 messages at 5,000/s.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "fault_support.h"
#include "net/tcp_client.h"
#include "relp/relp_client.h"
#include "support/rsyslog_fixture.h"

namespace lumbrelle {
namespace {

using test::Scaled;
using Clock = std::chrono::steady_clock;

// Each figure is both a test property, stored as text, and a printed line.
void Record(const std::string& key, long long value) {
    testing::Test::RecordProperty(key, std::to_string(value));
    std::printf("[figure] %s = %lld\n", key.c_str(), value);
}

// Puts the sequence number last, after "seq=", where Count looks for it; for example,
// Message("tcp", 42) ends in "tcp seq=42".
std::string Message(const char* transport, int seq) {
    return std::string("<13>Dec 12 10:00:00 faulthost app: ") + transport +
           " seq=" + std::to_string(seq);
}

// seen is indexed by sequence number from 1 to count, and index 0 is never set. duplicated counts
// each repeat beyond the first arrival.
struct Tally {
    int distinct = 0;
    int duplicated = 0;
    std::vector<bool> seen;
};

// Only lines with "seq=" and a number in range are counted, so any other traffic in rsyslog's
// store is ignored.
Tally Count(const test::RsyslogFixture& rsyslog, int count) {
    Tally t;
    t.seen.assign(static_cast<std::size_t>(count) + 1, false);
    for (const auto& m : rsyslog.Messages()) {
        const auto at = m.msg.find("seq=");
        if (at == std::string::npos) continue;
        // For "relp seq=42", this reads 42. Text that is not a number gives 0, which the range
        // check drops.
        const int seq = std::atoi(m.msg.c_str() + at + 4);
        if (seq < 1 || seq > count) continue;
        if (t.seen[static_cast<std::size_t>(seq)]) {
            ++t.duplicated;
        } else {
            t.seen[static_cast<std::size_t>(seq)] = true;
            ++t.distinct;
        }
    }
    return t;
}

// With the full figures, 100000 messages at 5000 per second take about 20 s of sending, with five
// restarts spread through that time.
struct Scenario {
    int count = Scaled(100000, 20000);
    int rate = 5000;
    int restarts = 5;
};

// Sends count messages at rate through send(i) on a thread of its own while
// the receiver is restarted `restarts` times at even spacing.
template <typename SendFn>
void RunWithRestarts(test::RsyslogFixture& rsyslog, const Scenario& s, SendFn send) {
    std::atomic<int> progress{0};
    std::thread sender([&] {
        const auto start = Clock::now();
        // Message i is due i/rate seconds after the start; at 5000/s, message 5000 is due at 1 s.
        // Timing each message from the fixed start keeps a slow send from shifting all later ones.
        for (int i = 1; i <= s.count; ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<long long>(i) * 1000000 / s.rate));
            send(i);
            progress = i;
        }
    });
    // Four times the nominal sending time plus 60 s; for 100000 at 5000/s, that is 140 s. The
    // deadline only limits waiting, and the restart still happens after it passes.
    const auto deadline = Clock::now() + std::chrono::seconds(s.count / s.rate * 4 + 60);
    std::string failure;
    try {
        for (int r = 1; r <= s.restarts; ++r) {
            // Restart r waits until r/(restarts+1) of the messages are out. For 100000 messages
            // and 5 restarts, that is 16666, 33333, 50000, 66666 and 83333.
            while (progress < r * s.count / (s.restarts + 1) && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Each restart leaves the receiver down for about 100 ms.
            rsyslog.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rsyslog.Start();
        }
    } catch (const std::exception& e) {
        failure = e.what();  // the sender still has to be joined
    }
    // The join comes before the assertion: an ASSERT returns from the function, and destroying a
    // still-joinable std::thread ends the program.
    sender.join();
    // An ASSERT here returns only from this helper, so callers check HasFatalFailure afterwards.
    ASSERT_EQ(failure, "");
}

TEST(RelpFaultTest, RsyslogRestartsUnderLoadLoseNothingOverRelpAndLinesOverPlainTcp) {
    const Scenario s;

    test::RsyslogFixture relpReceiver;
    relpReceiver.EnableRelp();
    relpReceiver.Start();
    RelpClientOptions options;
    options.timeoutMs = 30000;
    options.retryMs = 50;
    RelpClient relp("127.0.0.1", relpReceiver.RelpPort(), options);
    std::string relpFailure;
    RunWithRestarts(relpReceiver, s, [&](int i) {
        // After the first RELP error, later sends are skipped, so that one error is reported and
        // not one per message.
        if (!relpFailure.empty()) return;
        try {
            relp.Send(Message("relp", i));
        } catch (const RelpError& e) {
            relpFailure = e.what();
        }
    });
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(relp.Close()) << relp.LastError();
    ASSERT_EQ(relpFailure, "");
    // Whatever has arrived when the wait ends is tallied, and the expectations below judge it.
    relpReceiver.WaitForLines(static_cast<std::size_t>(s.count), std::chrono::seconds(30));
    const Tally relpTally = Count(relpReceiver, s.count);

    test::RsyslogFixture tcpReceiver;
    tcpReceiver.Start();
    TIdTCPClient tcp;
    tcp.SetHost("127.0.0.1");
    tcp.SetPort(tcpReceiver.TcpPort());
    tcp.OpenConnection(5000);
    // Indexed by sequence number; only lines whose SendLine returned can be counted as lost.
    std::vector<bool> reportedSent(static_cast<std::size_t>(s.count) + 1, false);
    int tcpSent = 0;
    int tcpFailed = 0;
    RunWithRestarts(tcpReceiver, s, [&](int i) {
        // What a plain TCP sender can do: report the failed line, reconnect,
        // and go on with the next.
        try {
            // After a failure, each send first reconnects with a 1 s timeout. While the receiver
            // is down, these attempts fail and are counted.
            if (!tcp.IsConnected()) tcp.OpenConnection(1000);
            tcp.SendLine(Message("tcp", i));
            reportedSent[static_cast<std::size_t>(i)] = true;
            ++tcpSent;
        } catch (const EIdException&) {
            ++tcpFailed;
            // Closing after a failure makes the next send's IsConnected check false, so that send
            // reconnects.
            tcp.CloseConnection();
        }
    });
    tcp.CloseConnection();
    if (HasFatalFailure()) return;
    tcpReceiver.WaitForLines(static_cast<std::size_t>(tcpSent), std::chrono::seconds(10));
    const Tally tcpTally = Count(tcpReceiver, s.count);
    int tcpLost = 0;
    // A message counts as lost only if it was reported sent and never arrived. Failed sends were
    // reported to the sender and are not counted.
    for (int i = 1; i <= s.count; ++i) {
        if (reportedSent[static_cast<std::size_t>(i)] &&
            !tcpTally.seen[static_cast<std::size_t>(i)]) {
            ++tcpLost;
        }
    }

    Record("messages", s.count);
    Record("restarts", s.restarts);
    Record("relp_acknowledged", static_cast<long long>(relp.Acknowledged()));
    Record("relp_arrived_distinct", relpTally.distinct);
    Record("relp_duplicated", relpTally.duplicated);
    // Duplicates do not make up for losses, because only distinct arrivals are subtracted.
    Record("relp_lost", s.count - relpTally.distinct);
    Record("relp_reconnects", static_cast<long long>(relp.Reconnects()));
    Record("tcp_reported_sent", tcpSent);
    Record("tcp_reported_failed", tcpFailed);
    Record("tcp_lost_though_reported_sent", tcpLost);

    // Only RELP is held to these figures; the plain TCP results are recorded as figures only. Each
    // restart must cause at least one RELP reconnect.
    EXPECT_EQ(relp.Acknowledged(), static_cast<std::uint64_t>(s.count));
    EXPECT_EQ(relpTally.distinct, s.count) << "RELP lost messages across rsyslog restarts";
    EXPECT_GE(relp.Reconnects(), static_cast<std::uint64_t>(s.restarts));
}

}  // namespace
}  // namespace lumbrelle
