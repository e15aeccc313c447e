// lumbrelle-send against rsyslog, the reference receiver: the RFC 5424
// fields it parses, IPv6, a long paced run over TCP, and a receiver that
// restarts under a paced run. LUMBRELLE_FAULTS=long runs the restarts over
// a minute; `make test` runs them shortened.

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/mark.h"
#include "run_program.h"
#include "support/rsyslog_fixture.h"

namespace lumbrelle::test {
namespace {

using namespace std::chrono_literals;

// True only when LUMBRELLE_FAULTS is exactly "long"; unset or any other value gives the shortened
// run.
bool LongRun() {
    const char* faults = std::getenv("LUMBRELLE_FAULTS");
    return faults != nullptr && std::string(faults) == "long";
}

// Each run is bounded at ten minutes, long enough for the hundred-thousand-message run at its
// paced rate.
ProgramResult Send(std::vector<std::string> args) {
    ProgramRun run;
    run.args = std::move(args);
    run.limit = 10min;
    return RunProgram(LUMBRELLE_SEND_PROGRAM, run);
}

class SenderRsyslogTest : public testing::Test {
protected:
    // One rsyslog serves every test in the suite, so tests tell their messages apart by token;
    // IPv6 is enabled before Start so the receiver also listens on ::1.
    static void SetUpTestSuite() {
        rsyslog = new RsyslogFixture();
        rsyslog->EnableIpv6();
        rsyslog->Start();
    }
    static void TearDownTestSuite() {
        delete rsyslog;
        rsyslog = nullptr;
    }
    // Messages of this test only: their MSG starts with the token.
    static std::vector<RsyslogRfc5424Message> Received(const std::string& token,
                                                       std::size_t count) {
        // Rescans the whole received list on each poll, clearing first so nothing is counted
        // twice; it returns once at least count match or after ten seconds, so the result may hold
        // fewer than count, or more, and callers check the size.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<RsyslogRfc5424Message> mine;
        do {
            mine.clear();
            for (auto& m : rsyslog->Rfc5424Messages())
                if (m.msg.find(token) != std::string::npos) mine.push_back(m);
            if (mine.size() >= count) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return mine;
    }
    static RsyslogFixture* rsyslog;
};
RsyslogFixture* SenderRsyslogTest::rsyslog = nullptr;

struct TransportCase {
    const char* name;
    std::vector<std::string> args;
    bool tcp;
    const char* trailer;  // what rsyslog keeps of the frame's end
};
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderRsyslogFieldsTest : public SenderRsyslogTest,
                                public testing::WithParamInterface<TransportCase> {};

TEST_P(SenderRsyslogFieldsTest, ParsesEveryRfc5424Field) {
    const TransportCase& c = GetParam();
    // The transport name in the token keeps the three parameterized runs apart on the shared
    // receiver.
    const std::string token = std::string("fields-") + c.name;
    std::vector<std::string> args = c.args;
    // The first --sd value carries a quote, a backslash and a closing bracket in its params; the
    // expected structured data below shows the bracket escaped and the second element's bare value
    // quoted.
    args.insert(args.end(),
                {"--format",
                 "rfc5424",
                 "-f",
                 "local3",
                 "-s",
                 "warning",
                 "-H",
                 "sender.example",
                 "--app-name",
                 "lumbrelle",
                 "--procid",
                 "4242",
                 "--msgid",
                 "ID47",
                 "--sd",
                 R"(ex@32473 quote="say \"hi\"" path="C:\\dir" br="a]b")",
                 "--sd",
                 "n@1 k=v",
                 "-m",
                 token + " {seq} line",
                 "-n",
                 "2",
                 "-q",
                 "127.0.0.1:" + std::to_string(c.tcp ? rsyslog->TcpPort() : rsyslog->UdpPort())});
    const ProgramResult result = Send(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // {seq} becomes 1 and 2, which the loop below expects in that order of arrival.
    const auto got = Received(token, 2);
    ASSERT_EQ(got.size(), 2u) << rsyslog->ErrorOutput();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].input, c.tcp ? "imtcp" : "imudp");
        // PRI is facility times eight plus severity: local3 is 19 and warning is 4, giving 156.
        EXPECT_EQ(got[i].pri, 19 * 8 + 4);
        EXPECT_EQ(got[i].hostname, "sender.example");
        EXPECT_EQ(got[i].appName, "lumbrelle");
        EXPECT_EQ(got[i].procId, "4242");
        EXPECT_EQ(got[i].msgId, "ID47");
        EXPECT_EQ(got[i].structuredData,
                  R"([ex@32473 quote="say \"hi\"" path="C:\\dir" br="a\]b"][n@1 k="v"])");
        EXPECT_EQ(got[i].msg, token + " " + std::to_string(i + 1) + " line" + c.trailer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SenderRsyslogFieldsTest,
    // LF framing ends each line in CR LF, as the window does; rsyslog splits
    // at the LF and keeps the CR, escaped. Octet counting leaves nothing.
    testing::Values(TransportCase{"Udp", {}, false, ""},
                    TransportCase{"TcpLf", {"--tcp"}, true, "#015"},
                    TransportCase{"TcpOctet", {"--tcp", "--framing", "octet"}, true, ""}),
    [](const testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

// With octet counting the frame's length, not an LF, ends a message, so the embedded LF stays
// inside one message.
TEST_F(SenderRsyslogTest, OctetCountingKeepsALineFeedInsideOneMessage) {
    const std::string token = "octet-lf";
    const ProgramResult result =
        Send({"--tcp", "--framing", "octet", "--format", "rfc5424", "-m", token + " a\nb", "-q",
              "127.0.0.1:" + std::to_string(rsyslog->TcpPort())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = Received(token, 1);
    ASSERT_EQ(got.size(), 1u);
    // rsyslog escapes the control character it keeps inside the message.
    EXPECT_EQ(got[0].msg, token + " a#012b");
}

TEST_F(SenderRsyslogTest, Ipv6TargetArrivesOverBothTransports) {
    // UDP first, then TCP, each with its own token, to the IPv6 loopback address written in
    // brackets before the port.
    for (const bool tcp : {false, true}) {
        const std::string token = tcp ? "ipv6-tcp" : "ipv6-udp";
        std::vector<std::string> args;
        if (tcp) args.push_back("--tcp");
        args.insert(args.end(),
                    {"--format", "rfc5424", "-m", token, "-q",
                     "[::1]:" + std::to_string(tcp ? rsyslog->TcpPort() : rsyslog->UdpPort())});
        const ProgramResult result = Send(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto got = Received(token, 1);
        ASSERT_EQ(got.size(), 1u) << token;
        EXPECT_EQ(got[0].input, tcp ? "imtcp" : "imudp");
    }
}

TEST_F(SenderRsyslogTest, HundredThousandAtTwentyThousandPerSecondArriveComplete) {
    // The process id makes the token unique to this process.
    const std::string token = "bulk-" + std::to_string(::getpid());
    const ProgramResult result =
        Send({"--tcp", "-n", "100000", "-r", "20000", "--format", "rfc5424", "-m", token + " {seq}",
              "--json", "-q", "127.0.0.1:" + std::to_string(rsyslog->TcpPort())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // --json writes a summary to standard output; its sent count must equal the requested 100000.
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sent"], 100000);
    const auto got = Received(token, 100000);
    // Indexed by sequence number directly, so slot 0 stays unused and the count below starts at
    // begin() + 1.
    std::vector<bool> seen(100001, false);
    std::size_t duplicates = 0;
    for (const auto& m : got) {
        // The sequence number follows the token and one space; stoul throws on anything else,
        // which fails the test.
        const std::size_t seq = std::stoul(m.msg.substr(token.size() + 1));
        ASSERT_GE(seq, 1u);
        ASSERT_LE(seq, 100000u);
        if (seen[seq]) ++duplicates;
        seen[seq] = true;
    }
    EXPECT_EQ(duplicates, 0u);
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), 100000);
}

TEST_F(SenderRsyslogTest, ReceiverRestartLosesOnlyWhatTcpCannotReport) {
    // The shortened run makes one restart over four seconds; the long one makes ten over a minute.
    const int restarts = LongRun() ? 10 : 1;
    const int rate = 2000;
    const int seconds = LongRun() ? 60 : 4;
    const std::string port = std::to_string(rsyslog->TcpPort());
    ProgramResult result;
    // The sender runs on its own thread so this thread can stop and start rsyslog under it; result
    // is read only after join.
    std::thread sender([&] {
        result = Send({"--tcp", "-r", std::to_string(rate), "-n", std::to_string(rate * seconds),
                       "--mark", "-m", "restart", "--json", "-q", "127.0.0.1:" + port});
    });
    for (int i = 0; i < restarts; ++i) {
        // Spreads the restarts over the run: four seconds with one restart waits 2000 ms, sixty
        // seconds with ten restarts waits 5454 ms before each.
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / (restarts + 1)));
        rsyslog->Stop();
        std::this_thread::sleep_for(200ms);
        rsyslog->Start();
    }
    sender.join();
    const auto summary = nlohmann::json::parse(result.out);
    const std::string run = summary["run"];
    const long sent = summary["sent"];
    const long failed = summary["failed"];
    // Every requested message ends up counted once, as sent or as failed.
    EXPECT_EQ(sent + failed, rate * seconds);
    // At least one new connection for each restart, on top of the first.
    EXPECT_GE(summary["connections_made"].get<int>(), restarts + 1);
    // Failed messages are the ones sent while nothing listened: refused.
    if (failed > 0) {
        EXPECT_NE(summary["first_error"].get<std::string>().find("Connection refused"),
                  std::string::npos)
            << result.err;
    }

    // Messages are matched by the mark the sender embeds with --mark, keeping only this run's id,
    // in a set so a duplicate counts once.
    std::set<std::uint64_t> arrived;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        arrived.clear();
        for (const auto& m : rsyslog->Rfc5424Messages()) {
            const MarkScanResult mark = FindMark(m.msg);
            if (mark.kind == MarkScan::kFound && FormatRunId(mark.mark.run) == run)
                arrived.insert(mark.mark.seq);
        }
        if (static_cast<long>(arrived.size()) >= sent) break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // Lost are those counted sent that never showed up; the figure goes to stdout and into a test
    // property so a long run's result is kept.
    const long lost = sent - static_cast<long>(arrived.size());
    std::cout << "restart under " << rate << " msg/s over TCP: " << restarts << " restart(s), sent "
              << sent << ", failed (refused) " << failed << ", lost after being accepted " << lost
              << "\n";
    RecordProperty("lost", static_cast<int>(lost));
    EXPECT_GE(lost, 0);
    // What the receiver's kernel held when the daemon went away.
    EXPECT_LE(lost, 50L * restarts);
}

}  // namespace
}  // namespace lumbrelle::test
