// Ctrl-C while lumbrelle-send waits: every wait ends within half a second of
// the first SIGINT where nothing is owed to the receiver, and at once on the
// second; the exit code is 130 either way.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_program.h"
#include "support/loopback_sinks.h"

namespace lumbrelle::test {
namespace {

using Clock = std::chrono::steady_clock;

// Well under the 0.5 s promise would be flaky on a loaded machine; the
// faults this guards against wait for seconds (a connect or handshake
// time-out, the 2 s grace).
constexpr auto kPromptly = 500ms;

struct Timed {
    ProgramResult result;
    Clock::duration afterLastSignal{};
};

// Runs the program, sends SIGINT after `first`, and a second one `second`
// later when given; measures from the last signal sent to the end.
Timed RunAndInterrupt(const std::vector<std::string>& args, Clock::duration first,
                      std::optional<Clock::duration> second = std::nullopt,
                      bool keepInputOpen = false) {
    ProgramRun run;
    run.args = args;
    run.keepInputOpen = keepInputOpen;
    run.limit = 20s;
    const auto start = Clock::now();
    Clock::time_point lastSignal{};
    run.interruptWhen = [&] {
        if (Clock::now() - start < first) return false;
        lastSignal = Clock::now();
        return true;
    };
    if (second) {
        run.interruptAgainWhen = [&] {
            if (Clock::now() - lastSignal < *second) return false;
            lastSignal = Clock::now();
            return true;
        };
    }
    Timed timed;
    timed.result = RunProgram(LUMBRELLE_SEND_PROGRAM, run);
    timed.afterLastSignal = Clock::now() - lastSignal;
    return timed;
}

std::string Ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

class ConnectStopTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ConnectStopTest, CtrlCEndsAConnectThatHangs) {
    FullBacklogListener listener;
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"--timeout", "30", "-n", "5", "--json", "-q",
                             "127.0.0.1:" + std::to_string(listener.Port())});
    const Timed t = RunAndInterrupt(args, 300ms);
    EXPECT_EQ(t.result.exitCode, 130) << t.result.err;
    EXPECT_LT(t.afterLastSignal, kPromptly) << Ms(t.afterLastSignal);
    ASSERT_FALSE(t.result.out.empty()) << t.result.err;
    const auto summary = nlohmann::json::parse(t.result.out);
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    EXPECT_EQ(summary["sent"], 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectStopTest,
                         testing::Values(std::vector<std::string>{"--tcp"},
                                         std::vector<std::string>{"--tls", "--insecure"},
                                         std::vector<std::string>{"--relp"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.param[0].substr(2);
                         });

TEST(SenderStopTest, CtrlCEndsATlsHandshakeThatStalls) {
    // The kernel completes the connection; nobody ever answers the ClientHello.
    QuietListener listener;
    const Timed t = RunAndInterrupt({"--tls", "--insecure", "--timeout", "30", "-n", "5", "--json",
                                     "-q", "127.0.0.1:" + std::to_string(listener.Port())},
                                    500ms);
    EXPECT_EQ(t.result.exitCode, 130) << t.result.err;
    EXPECT_LT(t.afterLastSignal, kPromptly) << Ms(t.afterLastSignal);
    ASSERT_FALSE(t.result.out.empty()) << t.result.err;
    EXPECT_EQ(nlohmann::json::parse(t.result.out)["sent"], 0);
}

TEST(SenderStopTest, SecondCtrlCEndsAWriteToAReceiverThatStoppedReading) {
    // Never accepted, never read: the buffers fill and the write waits.
    QuietListener listener;
    const Timed t =
        RunAndInterrupt({"--tcp", "--size", "1000", "-n", "100000000", "--timeout", "30", "--json",
                         "-q", "127.0.0.1:" + std::to_string(listener.Port())},
                        1s, 100ms);
    EXPECT_EQ(t.result.exitCode, 130) << t.result.err;
    EXPECT_LT(t.afterLastSignal, kPromptly) << Ms(t.afterLastSignal);
}

TEST(SenderStopTest, CtrlCEndsAWaitForInputOnAPipeThatStaysOpen) {
    UdpSink sink;
    const Timed t =
        RunAndInterrupt({"--file", "-", "--json", "-q", "127.0.0.1:" + std::to_string(sink.Port())},
                        300ms, std::nullopt, true);
    EXPECT_EQ(t.result.exitCode, 130) << t.result.err;
    EXPECT_LT(t.afterLastSignal, kPromptly) << Ms(t.afterLastSignal);
}

}  // namespace
}  // namespace lumbrelle::test
