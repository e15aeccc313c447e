// lumbrelle-listen as a tester of a receiver that stores: it reads back what
// rsyslog wrote with omfile and says which of a sender's messages are
// missing, after the run or while it runs; and a script learns the
// listener's ports from its ready file.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/sender/run_program.h"  // tests/cli/sender
#include "delivery/mark.h"
#include "support/rsyslog_fixture.h"

namespace lumbrelle {
namespace {

using namespace std::chrono_literals;
using test::ProgramResult;
using test::ProgramRun;

// Runs lumbrelle-listen with the given arguments and standard input; both helpers cap the child's
// run at two minutes.
ProgramResult Listen(std::vector<std::string> args, std::string input = {}) {
    ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.limit = 2min;
    return test::RunProgram(LUMBRELLE_LISTEN_PROGRAM, run);
}

ProgramResult Send(std::vector<std::string> args) {
    ProgramRun run;
    run.args = std::move(args);
    run.limit = 2min;
    return test::RunProgram(LUMBRELLE_SEND_PROGRAM, run);
}

// A unique directory made by mkdtemp, removed with everything in it when the object goes, so
// fixture and output files never outlive a test.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/lumbrelle-store-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // Writes the text in binary mode, so bytes go exactly as given, replacing any earlier file of
    // that name, and returns the full path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << text;
        return path_ + "/" + name;
    }
    // Only builds the path and creates nothing, for files the program under test is to make.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Lines without their '\n'; a file that cannot be opened gives an empty vector, which callers see
// as no lines yet.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "0000abcd:1 0000beef:0": each counted run's missing_count, in report order.
std::string MissingByRun(const nlohmann::json& report) {
    // Runs are separated by one space, in the order the report lists them.
    std::string text;
    for (const auto& run : report["runs"]) {
        if (!text.empty()) text += ' ';
        text +=
            run["run"].get<std::string>() + ":" + std::to_string(run["missing_count"].get<int>());
    }
    return text;
}

// One lumbrelle-listen invocation against kStore, with the exit code and report it must give; the
// table shows exit 1 for loss, 2 for bad arguments and 3 for files that cannot be read.
struct ReadCase {
    const char* name;
    std::vector<std::string> args;  // STORE and SUMMARY stand for the fixture files
    std::string input;
    int exitCode;
    const char* missingByRun;  // nullptr: no report expected
    const char* error;         // part of the error line, when exitCode is 2 or 3
};
// gtest prints a parameter through PrintTo, so failure messages show only the case's name.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadTable : public testing::TestWithParam<ReadCase> {};

// A store as a daemon writes it: two runs, one with a gap, older lines, and
// a line of another program.
const std::string kStore =
    "Dec 13 05:20:48 host load[12]: a lbr=0000abcd.1.1765569600000000\n"
    "Dec 13 05:20:48 host load[12]: b lbr=0000abcd.2.1765569600000000\n"
    "<13>Dec 13 05:20:49 host load[12]: d lbr=0000abcd.4.1765569600000000\n"
    "2026-12-13T05:20:49.123456+00:00 host load[13]: x lbr=0000beef.1.1765569600000000\n"
    "{\"msg\":\"y lbr=0000beef.2.1765569600000000\"}\n"
    "Dec 13 05:20:50 host cron[1]: nothing of ours\n"
    "Dec 13 05:20:50 host load[12]: e lbr=0000abcd.5.1765569600000000\n";

// Every case reads the same store: run 0000abcd holds sequences 1, 2, 4 and 5 and run 0000beef
// holds 1 and 2, with one unmarked cron line.
TEST_P(ReadTable, AccountsTheStoreAndExitsAsForTheNetwork) {
    const ReadCase& c = GetParam();
    TempFolder folder;
    const std::string store = folder.Write("store.log", kStore);
    // A case whose name contains "steps" gets the per-step summary, where 0000abcd sent 5 with
    // none failed, so the absent 3 is a loss; the others get one summary line per run, where
    // 0000abcd sent 4 and failed 1, so the absent 3 is the failure and not a loss.
    const std::string summary = folder.Write(
        "summary.json",
        std::string(c.name).find("steps") != std::string::npos
            ? R"({"steps":[{"run":"0000abcd","rate":10,"sent":5,"failed":0,"seconds":1},)"
              R"({"run":"0000beef","rate":20,"sent":2,"failed":0,"seconds":1}]})"
            : R"({"run":"0000abcd","sent":4,"failed":1})"
              "\n"
              R"({"run":"0000beef","sent":2,"failed":0})");
    // Text that is not JSON, for the case that checks --expect-from rejects it.
    folder.Write("not-json", "sent 5\n");
    // The placeholders in a case's arguments become paths in this test's folder; every other
    // argument passes through as written.
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "STORE") a = store;
        if (a == "SUMMARY") a = summary;
        if (a == "NOT_JSON") a = folder.File("not-json");
        args.push_back(a);
    }
    const ProgramResult result = Listen(args, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (c.missingByRun != nullptr) {
        const auto report = nlohmann::json::parse(result.out);
        EXPECT_EQ(MissingByRun(report), c.missingByRun);
        // Lines read from a file carry no arrival time, so each run's latency must be null.
        for (const auto& run : report["runs"])
            EXPECT_TRUE(run["latency_us"].is_null()) << "read time says nothing of delivery";
    }
    if (c.error != nullptr) {
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTable,
    testing::Values(
        // The sender's failure sits among 1..6; 3 lacks: that is the failure, no loss.
        ReadCase{"expect_from_both_runs",
                 {"--read", "STORE", "--expect-from", "SUMMARY", "--json"},
                 "",
                 0,
                 "0000abcd:0 0000beef:0",
                 nullptr},
        ReadCase{"expect_from_steps_tail_lost",
                 {"--read", "STORE", "--expect-from", "SUMMARY", "--json"},
                 "",
                 1,
                 "0000abcd:1 0000beef:0",
                 nullptr},
        ReadCase{"run_picks_one_run_of_the_summary",
                 {"--read", "STORE", "--expect-from", "SUMMARY", "--run", "0000beef", "--json"},
                 "",
                 0,
                 "0000beef:0",
                 nullptr},
        ReadCase{"run_with_expect",
                 {"--read", "STORE", "--run", "0000abcd", "--expect", "5", "--json"},
                 "",
                 1,
                 "0000abcd:1",
                 nullptr},
        ReadCase{"standard_input",
                 {"--read", "-", "--run", "0000beef", "--expect", "2", "--json"},
                 kStore,
                 0,
                 "0000beef:0",
                 nullptr},
        ReadCase{"unreadable_file",
                 {"--read", "/nonexistent/store.log"},
                 "",
                 3,
                 nullptr,
                 "--read /nonexistent/store.log: No such file or directory"},
        ReadCase{"summary_missing",
                 {"--read", "STORE", "--expect-from", "/nonexistent/s.json"},
                 "",
                 3,
                 nullptr,
                 "--expect-from /nonexistent/s.json: No such file or directory"},
        ReadCase{"summary_not_json",
                 {"--read", "STORE", "--expect-from", "NOT_JSON"},
                 "",
                 3,
                 nullptr,
                 "not the --json summary of lumbrelle-send"},
        ReadCase{"run_not_in_summary",
                 {"--read", "STORE", "--expect-from", "SUMMARY", "--run", "00000001"},
                 "",
                 2,
                 nullptr,
                 "--run: 00000001 is not a run of"},
        ReadCase{"run_not_an_id", {"--read", "STORE", "--run", "abc"}, "", 2, nullptr, "--run"},
        ReadCase{"follow_needs_read", {"--tcp", "0", "--follow"}, "", 2, nullptr, "--follow"},
        ReadCase{"expect_and_expect_from",
                 {"--read", "STORE", "--expect", "2", "--expect-from", "SUMMARY"},
                 "",
                 2,
                 nullptr,
                 "--expect"}),
    [](const auto& info) { return info.param.name; });

// Every line of the store is written, including the cron line without a mark, so seven lines come
// out; transport is "read" and the peer is the file's path.
TEST(ReadJsonl, AStoredLineIsWrittenAsReadFromItsFile) {
    TempFolder folder;
    const std::string store = folder.Write("store.log", kStore);
    const std::string jsonl = folder.File("lines.jsonl");
    const ProgramResult result = Listen({"--read", store, "--jsonl", jsonl, "-q"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = FileLines(jsonl);
    ASSERT_EQ(lines.size(), 7u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["transport"], "read");
    EXPECT_EQ(first["peer"], store);
    EXPECT_EQ(first["mark"]["seq"], 1);
    EXPECT_EQ(nlohmann::json::parse(lines[3])["format"], "raw");  // a daemon's line: text
}

// A script waits for the ready file and sends at once: no message may be
// lost for having been sent too early, and port 0 is resolved.
TEST(ReadyFile, ListsTheRealPortsBeforeTheFirstMessageCanBeLost) {
    TempFolder folder;
    const std::string ready = folder.File("ready.json");
    ProgramResult listened;
    std::thread listener([&] {
        // Both ports 0, so the ready file must hold the ports the system chose; --count 500 ends
        // the listener after the 500 messages sent below.
        listened = Listen({"--tcp", "0", "--udp", "0", "--ready-file", ready, "--count", "500",
                           "--idle", "20", "--json", "-q"});
    });
    // Polls every 2 ms for up to 10 s; past the deadline the parse below fails instead of the test
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    std::ifstream in(ready);
    const auto written = nlohmann::json::parse(in);  // whole, the moment it exists
    ASSERT_EQ(written["listeners"].size(), 2u);
    // Listeners are listed UDP first, then TCP.
    EXPECT_EQ(written["listeners"][0]["transport"], "udp");
    EXPECT_EQ(written["listeners"][1]["transport"], "tcp");
    EXPECT_EQ(written["listeners"][1]["address"], "127.0.0.1");
    const int port = written["listeners"][1]["port"];
    EXPECT_GT(port, 0);
    const ProgramResult sent =
        Send({"--tcp", "-n", "500", "--mark", "-q", "--port", std::to_string(port), "127.0.0.1"});
    listener.join();
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(listened.exitCode, 0) << listened.err;
    const auto report = nlohmann::json::parse(listened.out);
    // The final report lists the same listeners as the ready file, so the ports it announced are
    // the ones that took the messages.
    EXPECT_EQ(report["listeners"], written["listeners"]);
    EXPECT_EQ(report["received"], 500);
    // substr(8) skips the eight hex digits of a run id this test does not know, leaving only that
    // run's missing_count of 0.
    EXPECT_EQ(MissingByRun(report).substr(8), ":0");
}

// Distinct sequences of one run in a file, found without the listener's own
// scanner, to check its count by other means.
std::set<std::uint64_t> SequencesByRegex(const std::string& path, const std::string& run,
                                         std::size_t& lines) {
    // Captures the decimal sequence between "lbr=<run>." and the next dot; lines counts every
    // matching line, duplicates included, while the set keeps each sequence once.
    const std::regex mark("lbr=" + run + "\\.([0-9]+)\\.");
    std::set<std::uint64_t> seqs;
    lines = 0;
    for (const std::string& line : FileLines(path)) {
        std::smatch m;
        if (!std::regex_search(line, m, mark)) continue;
        ++lines;
        seqs.insert(std::stoull(m[1]));
    }
    return seqs;
}

// Waits until the store stops growing (rsyslog writes in batches).
void WaitForQuietStore(const std::string& path, std::size_t atLeast) {
    // Returns once the file is unchanged for over 500 ms and holds at least atLeast lines; after
    // 30 s it returns without failing, leaving the caller's checks to show what is missing.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::uintmax_t size = 0;
    auto lastChange = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        const std::uintmax_t now =
            std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
        // Any change in size restarts the quiet period; lines are counted only while the size
        // holds still, which saves rereading a growing file.
        if (now != size) {
            size = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (FileLines(path).size() >= atLeast &&
                   std::chrono::steady_clock::now() - lastChange > 500ms) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Starts a fresh rsyslog per test in SetUp, with a temporary folder for summaries and cut copies
// of its store.
class StoreTest : public testing::Test {
protected:
    void SetUp() override { rsyslog.Start(); }
    std::string TcpTarget() const { return "127.0.0.1:" + std::to_string(rsyslog.TcpPort()); }
    test::RsyslogFixture rsyslog;
    TempFolder folder;
};

TEST_F(StoreTest, AHundredThousandOverTcpAreAllInTheFileAndTenCutOutAreNamed) {
    constexpr int kMessages = 100000;
    const ProgramResult sent = Send({"--tcp", "-n", std::to_string(kMessages), "-r", "50000",
                                     "--mark", "--json", "-q", TcpTarget()});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const std::string summary = folder.Write("summary.json", sent.out);
    // Waits for all 100,000 lines, since rsyslog may still be writing after the sender exits.
    WaitForQuietStore(rsyslog.StorePath(), kMessages);

    const ProgramResult all =
        Listen({"--read", rsyslog.StorePath(), "--expect-from", summary, "--json"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    const auto report = nlohmann::json::parse(all.out);
    ASSERT_EQ(report["runs"].size(), 1u);
    EXPECT_EQ(report["runs"][0]["received"], kMessages) << rsyslog.ErrorOutput();
    EXPECT_EQ(report["runs"][0]["missing_count"], 0);
    // A fixed file ends the read at end of input.
    EXPECT_EQ(report["stopped"], "end of input");

    // Ten lines cut out of the file, as a lossy store would leave it.
    std::vector<std::string> lines = FileLines(rsyslog.StorePath());
    std::set<std::uint64_t> cut;
    std::string kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i % 9973 == 500 && cut.size() < 10) {
            cut.insert(FindMark(lines[i]).mark.seq);
            continue;
        }
        kept += lines[i] + "\n";
    }
    ASSERT_EQ(cut.size(), 10u);
    std::string missing;
    // Each cut sequence is listed alone, joined by ", ", which matches the report while no two cut
    // sequences are adjacent.
    for (const std::uint64_t seq : cut)
        missing += (missing.empty() ? "" : ", ") + std::to_string(seq);
    const ProgramResult lossy =
        Listen({"--read", folder.Write("cut.log", kept), "--expect-from", summary, "--json"});
    // Exit 1 marks a loss against the summary.
    EXPECT_EQ(lossy.exitCode, 1);
    const auto lossyReport = nlohmann::json::parse(lossy.out);
    EXPECT_EQ(lossyReport["runs"][0]["missing_count"], 10);
    EXPECT_EQ(lossyReport["runs"][0]["missing"], missing);
}

TEST_F(StoreTest, FollowEndsSoonAfterTheLastLineWithTheLatencyIntoTheStore) {
    constexpr int kMessages = 3000;
    ProgramResult followed;
    std::chrono::steady_clock::time_point followEnded;
    // Started before the receiver made its file: it waits for it.
    ASSERT_FALSE(std::filesystem::exists(rsyslog.StorePath()));
    // --follow keeps reading as the file grows and --expect ends the read once all 3,000 are in,
    // which is why the stop reason is "expect met"; --idle 30 bounds a wait that never ends.
    std::thread follower([&] {
        followed = Listen({"--read", rsyslog.StorePath(), "--follow", "--expect",
                           std::to_string(kMessages), "--idle", "30", "--json", "-q"});
        followEnded = std::chrono::steady_clock::now();
    });
    // Gives the follower time to start waiting on the absent file before anything is written.
    std::this_thread::sleep_for(300ms);
    const ProgramResult sent =
        Send({"--tcp", "-n", std::to_string(kMessages), "-r", "1000", "--mark", "-q", TcpTarget()});
    const auto sendEnded = std::chrono::steady_clock::now();
    follower.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(followed.exitCode, 0) << followed.err << rsyslog.ErrorOutput();
    const auto report = nlohmann::json::parse(followed.out);
    EXPECT_EQ(report["stopped"], "expect met");
    EXPECT_EQ(report["runs"][0]["missing_count"], 0);
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(followEnded - sendEnded);
    std::cout << "follow ended " << after.count() << " ms after the sender; latency into the store "
              << report["runs"][0]["latency_us"] << " us\n";
    // The follower must end within 2 s of the sender's exit, so it notices the last line promptly
    // rather than waiting out its idle limit.
    EXPECT_LT(after, 2s);
    EXPECT_LT(report["runs"][0]["latency_us"]["p50"].get<long>(), 300000);
}

// A restart of the receiver under a paced run: what the store lost is what
// the report says, by the count of another reader of the same file.
class StoreRestartTest : public StoreTest, public testing::WithParamInterface<bool> {
protected:
    // RELP must be enabled before StoreTest::SetUp starts rsyslog, hence the order.
    void SetUp() override {
        if (GetParam()) rsyslog.EnableRelp();
        StoreTest::SetUp();
    }
};

// At 2000 messages a second, 8000 take about four seconds; rsyslog stops 1.5 s in, stays down 200
// ms and comes back while the sender still runs.
TEST_P(StoreRestartTest, TheReportShowsExactlyWhatTheStoreLost) {
    const bool relp = GetParam();
    const std::string target =
        "127.0.0.1:" + std::to_string(relp ? rsyslog.RelpPort() : rsyslog.TcpPort());
    ProgramResult sent;
    std::thread sender([&] {
        sent = Send({relp ? "--relp" : "--tcp", "-r", "2000", "-n", "8000", "--mark", "--json",
                     "-q", target});
    });
    std::this_thread::sleep_for(1500ms);
    rsyslog.Stop();
    std::this_thread::sleep_for(200ms);
    rsyslog.Start();
    sender.join();
    const auto summary = nlohmann::json::parse(sent.out);
    const long sentCount = summary["sent"];
    const long failed = summary["failed"];
    const std::string run = summary["run"];
    // At least one line is enough here, since how much the store holds is what is measured.
    WaitForQuietStore(rsyslog.StorePath(), 1);

    const ProgramResult read = Listen({"--read", rsyslog.StorePath(), "--expect-from",
                                       folder.Write("summary.json", sent.out), "--json"});
    const auto report = nlohmann::json::parse(read.out);
    ASSERT_EQ(report["runs"].size(), 1u);
    const auto& account = report["runs"][0];

    std::size_t lines = 0;
    const std::set<std::uint64_t> seqs = SequencesByRegex(rsyslog.StorePath(), run, lines);
    // Distinct sequences within the run's span of sent plus failed; for example, 7950 sent, 50
    // failed and 7900 of the first 8000 present give a loss of 50 sent messages never stored,
    // floored at zero.
    const long inSpan = std::count_if(seqs.begin(), seqs.end(), [&](std::uint64_t s) {
        return s >= 1 && s <= static_cast<std::uint64_t>(sentCount + failed);
    });
    const long lost = std::max(0L, sentCount - inSpan);
    std::cout << (relp ? "relp" : "tcp") << " restart: sent " << sentCount << ", failed " << failed
              << ", in the store " << seqs.size() << " distinct of " << lines << " lines, lost "
              << lost << "\n";
    // received counts every marked line, duplicates included, so duplicated is lines less distinct
    // sequences.
    EXPECT_EQ(account["received"], lines);
    EXPECT_EQ(account["duplicated"], lines - seqs.size());
    EXPECT_EQ(account["missing_count"], lost);
    // Exit 1 exactly when something was lost, 0 otherwise.
    EXPECT_EQ(read.exitCode, lost > 0 ? 1 : 0) << read.err;
    if (relp) {
        EXPECT_EQ(lost, 0) << "RELP counts as sent only what was acknowledged";
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, StoreRestartTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "relp" : "tcp"; });

// Waiting on input is a wait like any other: Ctrl-C ends it with a report.
TEST(ReadWait, CtrlCEndsAWaitForInputWithAReport) {
    TempFolder folder;
    // Three waits: standard input read to its end, standard input followed, and a file not yet
    // made, followed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--read", "-", "--json"},
          std::vector<std::string>{"--read", "-", "--follow", "--json"},
          std::vector<std::string>{"--read", folder.File("not-yet.log"), "--follow", "--json"}}) {
        ProgramRun run;
        run.args = args;
        run.input = "one lbr=0000abcd.1.1765569600000000\n";
        // Input stays open after its one line, so the program is still waiting when interruptWhen
        // turns true 300 ms in.
        run.keepInputOpen = true;
        const auto start = std::chrono::steady_clock::now();
        run.interruptWhen = [&] { return std::chrono::steady_clock::now() - start > 300ms; };
        run.limit = 10s;
        const ProgramResult result = test::RunProgram(LUMBRELLE_LISTEN_PROGRAM, run);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.exitCode, 0) << args[1] << ": " << result.err;
        // The program must end well within 1.5 s of the start, which shows the interrupt ended the
        // wait rather than a timeout.
        EXPECT_LT(took, 1500ms) << args[1];
        const auto report = nlohmann::json::parse(result.out);
        EXPECT_EQ(report["stopped"], "interrupted");
        // Standard input gave its one marked line; the file never existed, so nothing was read
        // from it.
        EXPECT_EQ(report["read"], args[1] == "-" ? 1 : 0);
    }
}

}  // namespace
}  // namespace lumbrelle
