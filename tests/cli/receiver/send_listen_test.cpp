// lumbrelle-send against the receiver on loopback: every transport, framing
// and format the sender offers arrives complete and is accounted to the
// sender's own run; and a listener restarted under a paced TCP run shows
// exactly which sequences plain TCP lost.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/receiver/receiver.h"
#include "cli/sender/run_program.h"  // tests/cli/sender
#include "delivery/ledger.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {
namespace {

const std::string kSend = LUMBRELLE_SEND_PROGRAM;

struct EndToEndCase {
    const char* name;
    std::vector<std::string> sendArgs;  // transport, framing, format
    const char* bind;
    const char* target;
    bool tcp;
    SyslogFormat format;
};

std::uint32_t RunOf(const nlohmann::json& line) {
    return static_cast<std::uint32_t>(
        std::stoul(line["mark"]["run"].get<std::string>(), nullptr, 16));
}

class SendListen : public testing::TestWithParam<EndToEndCase> {};

TEST_P(SendListen, EveryMarkedMessageArrivesAndCountsToTheSendersRun) {
    const EndToEndCase& c = GetParam();
    constexpr int kCount = 3000;
    ReceiverOptions options;
    (c.tcp ? options.tcpPort : options.udpPort) = 0;
    options.bind = c.bind;
    options.expect = kCount;
    options.count = kCount;
    options.idleSeconds = 10;  // bounded: a sender that never comes ends it
    char jsonl[] = "/tmp/lumbrelle-e2e-XXXXXX";
    const UniqueFd jsonlFile(::mkstemp(jsonl));
    options.jsonlPath = jsonl;
    Receiver receiver(options);
    const int port = (c.tcp ? receiver.TcpAddress() : receiver.UdpAddress())->Port();
    StopReason reason{};
    std::thread listening([&] { reason = receiver.Run(); });

    test::ProgramRun run;
    run.args = c.sendArgs;
    for (const std::string& a :
         {std::string("--port"), std::to_string(port), std::string("--count"),
          std::to_string(kCount), std::string("--rate"), std::string("20000"),
          std::string("--mark"), std::string("--json"), std::string("-m"),
          std::string("end to end"), std::string(c.target)})
        run.args.push_back(a);
    const test::ProgramResult sent = test::RunProgram(kSend, run);
    listening.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const auto summary = nlohmann::json::parse(sent.out);

    EXPECT_EQ(reason, StopReason::kCount);
    const auto runs = receiver.Ledger().Report();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(FormatRunId(runs[0].run), summary["run"].get<std::string>());
    EXPECT_EQ(runs[0].received, static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(runs[0].missing, "");
    EXPECT_EQ(runs[0].duplicated, 0u);
    // One stream keeps the order; four connections interleave, which the
    // report shows as late arrivals, not as loss.
    if (std::find(c.sendArgs.begin(), c.sendArgs.end(), "--connections") == c.sendArgs.end()) {
        EXPECT_EQ(runs[0].outOfOrder, 0u);
    }
    EXPECT_GT(runs[0].latencyMaxUs, 0u);
    EXPECT_EQ(
        c.format == SyslogFormat::kRfc5424 ? receiver.Stats().rfc5424 : receiver.Stats().rfc3164,
        static_cast<std::uint64_t>(kCount));

    // Each message's text is exactly what was sent: no framing byte (the CR
    // of a CR LF line) left on it, nothing cut. A tag without a colon is the
    // first word of an RFC 3164 message, as receivers read it.
    std::ifstream in(jsonl);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto j = nlohmann::json::parse(line);
        const std::string mark = FormatMark({RunOf(j), j["mark"]["seq"].get<std::uint64_t>(),
                                             j["mark"]["time_us"].get<std::int64_t>()});
        if (c.format == SyslogFormat::kRfc3164) {
            ASSERT_EQ(j["app_name"], "end") << line;
            ASSERT_EQ(j["text"], "to end " + mark) << line;
        } else {
            ASSERT_EQ(j["text"], "end to end " + mark) << line;
        }
    }
    ::unlink(jsonl);
    EXPECT_EQ(lines, static_cast<std::size_t>(kCount));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SendListen,
    testing::Values(
        EndToEndCase{
            "udp_rfc3164", {"--udp"}, "127.0.0.1", "127.0.0.1", false, SyslogFormat::kRfc3164},
        EndToEndCase{"udp_rfc5424_ipv6",
                     {"--udp", "--format", "rfc5424"},
                     "::1",
                     "::1",
                     false,
                     SyslogFormat::kRfc5424},
        EndToEndCase{
            "tcp_lf_rfc3164", {"--tcp"}, "127.0.0.1", "127.0.0.1", true, SyslogFormat::kRfc3164},
        EndToEndCase{"tcp_octet_rfc5424",
                     {"--tcp", "--framing", "octet", "--format", "rfc5424"},
                     "127.0.0.1",
                     "127.0.0.1",
                     true,
                     SyslogFormat::kRfc5424},
        EndToEndCase{"tcp_octet_four_connections",
                     {"--tcp", "--framing", "octet", "--connections", "4", "--format", "rfc5424"},
                     "::",
                     "::1",
                     true,
                     SyslogFormat::kRfc5424}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::pair<std::uint64_t, std::uint64_t>> ParseRanges(const std::string& text) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(", ", at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        const auto dash = part.find('-');
        const std::uint64_t first = std::stoull(part.substr(0, dash));
        ranges.emplace_back(first,
                            dash == std::string::npos ? first : std::stoull(part.substr(dash + 1)));
        at = end + 2;
    }
    return ranges;
}

// The restart case of plain TCP, measured: the listener stopped (Ctrl-C's
// way) part-way through a paced run and started again at once on the same
// port. Full length (100,000 messages) with LUMBRELLE_FAULTS=long.
TEST(SendListenRestart, TheTwoReportsTogetherNameExactlyTheSequencesLost) {
    const bool full = std::getenv("LUMBRELLE_FAULTS") != nullptr &&
                      std::string(std::getenv("LUMBRELLE_FAULTS")) == "long";
    const std::uint64_t total = full ? 100000 : 30000;
    ReceiverOptions options;
    options.tcpPort = 0;
    auto first = std::make_unique<Receiver>(options);
    const int port = first->TcpAddress()->Port();
    const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    std::thread listening([&] { first->Run(stop.get()); });

    test::ProgramResult sent;
    std::thread sender([&] {
        test::ProgramRun run;
        run.args = {"--tcp",
                    "--port",
                    std::to_string(port),
                    "--count",
                    std::to_string(total),
                    "--rate",
                    "20000",
                    "--mark",
                    "--json",
                    "--timeout",
                    "10",
                    "-m",
                    "restart",
                    "127.0.0.1"};
        sent = test::RunProgram(kSend, run);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop.get(), &one, sizeof one), 8);
    listening.join();
    // The first listener's report, then its sockets go, as with a process that ends.
    const auto before = first->Ledger().Report();
    first.reset();
    options.tcpPort = port;
    options.idleSeconds = 2;
    options.expect = total;
    Receiver second(options);
    second.Run();
    sender.join();

    const auto summary = nlohmann::json::parse(sent.out);
    const std::uint64_t reportedSent = summary["sent"];
    const std::uint64_t reportedFailed = summary["failed"];
    ASSERT_EQ(reportedSent + reportedFailed, total) << sent.err;
    const auto after = second.Ledger().Report();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(before[0].run, after[0].run);
    EXPECT_EQ(before[0].duplicated + after[0].duplicated, 0u);
    // Before the stop the listener saw an unbroken start of the run.
    EXPECT_EQ(before[0].missing, "");
    const std::uint64_t firstPart = before[0].expected;
    std::uint64_t lost = 0;
    std::string lostText;
    for (auto [from, to] : ParseRanges(after[0].missing)) {
        from = std::max(from, firstPart + 1);
        if (from > to) continue;
        lost += to - from + 1;
        lostText += (lostText.empty() ? "" : ", ") + std::to_string(from) +
                    (from == to ? "" : "-" + std::to_string(to));
    }
    const std::uint64_t arrived = before[0].received + after[0].received;
    EXPECT_EQ(arrived + lost, total);
    // Nothing arrives that the sender did not count as sent; what it counted
    // sent but never arrived is the loss plain TCP cannot report.
    EXPECT_LE(arrived, reportedSent);
    EXPECT_GE(lost, reportedFailed);
    std::printf(
        "restart under %llu messages at 20,000/s: sender reported %llu sent, %llu failed; "
        "listeners received %llu (%llu + %llu); lost %llu: %s; reported sent yet lost: %llu\n",
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(reportedSent),
        static_cast<unsigned long long>(reportedFailed), static_cast<unsigned long long>(arrived),
        static_cast<unsigned long long>(before[0].received),
        static_cast<unsigned long long>(after[0].received), static_cast<unsigned long long>(lost),
        lostText.c_str(), static_cast<unsigned long long>(reportedSent - arrived));
    testing::Test::RecordProperty("sent_yet_lost", std::to_string(reportedSent - arrived));
}

}  // namespace
}  // namespace lumbrelle
