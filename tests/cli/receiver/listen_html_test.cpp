// lumbrelle-listen --html: the page holds what the JSON report says, an
// output that cannot be written stops the listener before it takes a
// message, and a receiver restarted under load shows as a dip, a gap and a
// latency spike.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/receiver/report.h"
#include "cli/sender/run_program.h"  // tests/cli/sender
#include "report/svg_test_util.h"    // tests/report
#include "support/loopback_sinks.h"
#include "support/rsyslog_fixture.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
namespace rt = report::test;

const std::string kListen = LUMBRELLE_LISTEN_PROGRAM;
const std::string kSend = LUMBRELLE_SEND_PROGRAM;
constexpr std::int64_t kT0 = 1765569600000000;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TempFolder {
    TempFolder() {
        char name[] = "/tmp/lumbrelle_listen_html_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The per-second values of the throughput chart of the page's first run,
// read back from where the browser draws them.
std::vector<double> DrawnValues(const std::string& svg, const std::string& series) {
    const rt::PlotScale scale = rt::PlotScaleOf(svg);
    std::vector<double> values;
    for (const auto& line : rt::SeriesPoints(svg, series))
        for (const auto& [x, y] : line) values.push_back(scale.ValueAt(x, y).second);
    return values;
}

TEST(ListenHtml, ThePageDrawsThePointsOfTheJsonSeries) {
    // Two runs, one losing a stretch and taking longer for some messages.
    DeliveryLedger ledger;
    for (std::uint64_t seq = 1; seq <= 3000; ++seq) {
        const std::int64_t sent = kT0 + static_cast<std::int64_t>(seq) * 2000;
        if (seq % 3 == 0) ledger.Record({0x22222222, seq / 3, sent}, sent + 50);
        if (seq > 1000 && seq < 1400) continue;
        // The first run was paced and fell behind: its marks carry a lag.
        ledger.Record({0x11111111, seq, sent, seq < 1600 ? 200000u : 0u},
                      sent + (seq < 1600 ? 400000 : 300));
    }
    ReceiverStats stats;
    const auto json = nlohmann::json::parse(ReportJson(ledger, stats, {}, StopReason::kIdle));
    const std::string html = ReportHtml(ledger, stats, {}, StopReason::kIdle, {"tcp 127.0.0.1:1"});
    const auto svgs = rt::Svgs(html);
    ASSERT_EQ(json["runs"].size(), 2u);
    ASSERT_EQ(svgs.size(), 6u) << "three charts per run";
    for (std::size_t r = 0; r < 2; ++r) {
        const auto& series = json["runs"][r]["series"];
        const std::string& rate = svgs[r * 3];
        const std::string& latency = svgs[r * 3 + 1];
        for (const auto& [name, key] : {std::pair{"arrived/s", "arrivals"}, {"sent/s", "sends"}}) {
            const auto drawn = DrawnValues(rate, name);
            ASSERT_EQ(drawn.size(), series[key].size()) << r << " " << key;
            const double tolerance = rt::PlotScaleOf(rate).yMax / 200;
            for (std::size_t i = 0; i < drawn.size(); ++i)
                EXPECT_NEAR(drawn[i], series[key][i].get<double>(), tolerance) << key << " " << i;
        }
        EXPECT_EQ(series.contains("due_p99"), r == 0);
        for (const auto& [name, key] : {std::pair{"p50", "p50"},
                                        {"p99", "p99"},
                                        {"max", "max"},
                                        {"p99 from due time", "due_p99"}}) {
            if (!series.contains(key)) continue;
            std::vector<double> want;
            for (const auto& v : series[key])
                if (!v.is_null()) want.push_back(v.get<double>());
            const auto drawn = DrawnValues(latency, name);
            ASSERT_EQ(drawn.size(), want.size()) << r << " " << key;
            for (std::size_t i = 0; i < drawn.size(); ++i)
                EXPECT_NEAR(std::log10(drawn[i]), std::log10(want[i]), 0.01) << key << " " << i;
        }
    }
    // The first run's loss, in the JSON and in the strip.
    EXPECT_EQ(json["runs"][0]["missing"], "1001-1399");
    const auto missing = rt::Elements(svgs[2], "rect", "missing");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(rt::Attr(missing[0], "data-first"), "1001");
    EXPECT_EQ(rt::Attr(missing[0], "data-last"), "1399");
    EXPECT_TRUE(rt::Elements(svgs[5], "rect", "missing").empty());
}

struct UnwritableCase {
    const char* name;
    const char* path;  // relative to a fresh folder
    const char* reason;
};

class ListenHtmlUnwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(ListenHtmlUnwritable, StopsBeforeTakingAMessageNamingTheFileAndTheReason) {
    const UnwritableCase& c = GetParam();
    TempFolder folder;
    std::filesystem::create_directory(folder / "a_folder");
    test::ProgramRun run;
    run.args = {"--tcp", "0", "--idle", "30", "--html", folder / c.path};
    run.limit = 10s;
    const test::ProgramResult result = test::RunProgram(kListen, run);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("open " + (folder / c.path) + ": " + c.reason), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, ListenHtmlUnwritable,
                         testing::Values(UnwritableCase{"no_such_folder", "missing/report.html",
                                                        "No such file or directory"},
                                         UnwritableCase{"a_folder", "a_folder", "Is a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListenHtml, AFullDiskAtTheEndIsStatus3AfterTheReportWasPrinted) {
    // /dev/full opens, and every write to it fails as on a full disk.
    test::ProgramRun run;
    run.args = {"--tcp", "0", "--idle", "0.2", "--html", "/dev/full"};
    run.limit = 10s;
    const test::ProgramResult result = test::RunProgram(kListen, run);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("write /dev/full: No space left on device"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("stopped (idle)"), std::string::npos) << result.out;
}

TEST(ListenHtml, AListenerThatCannotStartLeavesAnEarlierReportAsItWas) {
    TempFolder folder;
    const std::string page = folder / "report.html";
    std::ofstream(page) << "the report of yesterday's run";
    // The port is taken, so the listener cannot start.
    const UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    socklen_t size = sizeof at;
    ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&at), &size);
    test::ProgramRun run;
    run.args = {"--tcp", std::to_string(ntohs(at.sin_port)), "--html", page};
    run.limit = 10s;
    const test::ProgramResult result = test::RunProgram(kListen, run);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(ReadAll(page), "the report of yesterday's run");
}

// A receiver restarted under load, as the page shows it: lumbrelle-send
// over TCP and over RELP at once to rsyslog, which relays to
// lumbrelle-listen --html; rsyslog is stopped for 1.5 s in the middle. Plain
// TCP loses what was sent while it was down (a dip and a gap); RELP holds
// its messages and delivers them late (a latency spike).
TEST(ListenHtml, AReceiverRestartShowsAsADipAGapAndALatencySpike) {
    TempFolder folder;
    const std::string page = folder / "report.html";
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    test::RsyslogFixture rsyslog;
    rsyslog.ForwardTo(port);
    rsyslog.EnableRelp();
    rsyslog.Start();

    test::ProgramResult listened;
    std::thread listener([&] {
        test::ProgramRun run;
        run.args = {"--tcp", std::to_string(port), "--idle", "4", "--json", "-q", "--html", page};
        run.limit = 60s;
        listened = test::RunProgram(kListen, run);
    });
    std::this_thread::sleep_for(300ms);
    std::vector<test::ProgramResult> sent(2);
    std::vector<std::thread> senders;
    for (const bool relp : {false, true}) {
        senders.emplace_back([&, relp] {
            test::ProgramRun run;
            run.args = {relp ? "--relp" : "--tcp",
                        "--port",
                        std::to_string(relp ? rsyslog.RelpPort() : rsyslog.TcpPort()),
                        "--rate",
                        "1000",
                        "-n",
                        "8000",
                        "--mark",
                        "--json",
                        "-q",
                        "-m",
                        "restart",
                        "127.0.0.1"};
            run.limit = 60s;
            sent[relp] = test::RunProgram(kSend, run);
        });
    }
    std::this_thread::sleep_for(3s);
    rsyslog.Stop();
    std::this_thread::sleep_for(1500ms);
    rsyslog.Start();
    for (auto& s : senders) s.join();
    listener.join();
    ASSERT_EQ(listened.exitCode, 0) << listened.err;
    const auto report = nlohmann::json::parse(listened.out);
    ASSERT_EQ(report["runs"].size(), 2u) << listened.out;
    const auto runOf = [&](const test::ProgramResult& sender) {
        const std::string id = nlohmann::json::parse(sender.out)["run"];
        for (std::size_t i = 0; i < 2; ++i)
            if (report["runs"][i]["run"] == id) return i;
        ADD_FAILURE() << "run " << id << " is not in the report";
        return std::size_t{0};
    };
    const std::size_t tcp = runOf(sent[0]);
    const std::size_t relp = runOf(sent[1]);
    for (const std::size_t r : {tcp, relp}) {
        const auto& series = report["runs"][r]["series"];
        std::printf("%s: missing %s\n  arrivals %s\n  sends    %s\n  max      %s\n",
                    r == tcp ? "tcp" : "relp",
                    report["runs"][r]["missing"].get<std::string>().c_str(),
                    series["arrivals"].dump().c_str(), series["sends"].dump().c_str(),
                    series["max"].dump().c_str());
    }

    // TCP: the gap is what the sender could not deliver while rsyslog was
    // down, and the dip a second in which next to nothing arrived while the
    // sender went on.
    const auto& lossy = report["runs"][tcp];
    EXPECT_GT(lossy["missing_count"].get<int>(), 100);
    bool dip = false;
    for (std::size_t i = 1; i + 1 < lossy["series"]["arrivals"].size(); ++i)
        if (lossy["series"]["arrivals"][i].get<double>() <
            0.2 * lossy["series"]["sends"][i].get<double>())
            dip = true;
    EXPECT_TRUE(dip);
    // RELP: the messages held over the restart arrive a second or more late.
    const auto& held = report["runs"][relp];
    std::uint64_t worst = 0;
    for (const auto& v : held["series"]["max"])
        if (!v.is_null()) worst = std::max(worst, v.get<std::uint64_t>());
    EXPECT_GT(worst, 500000u);
    EXPECT_GT(worst, 10 * held["latency_us"]["p50"].get<std::uint64_t>());

    // The page: two runs of three charts, the TCP run's gap in its strip,
    // and no capacity charts, for runs side by side are not rate steps.
    const std::string html = ReadAll(page);
    const auto svgs = rt::Svgs(html);
    ASSERT_EQ(svgs.size(), 6u);
    EXPECT_FALSE(rt::Elements(svgs[tcp * 3 + 2], "rect", "missing").empty());
    if (const char* keep = std::getenv("LUMBRELLE_KEEP_HTML"))
        std::filesystem::copy_file(page, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace lumbrelle
