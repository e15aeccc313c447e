// The run loop's books, in-process, against a scripted outlet: whatever the
// outlet reports and however the run ends, every message asked for ends as
// sent, failed or not attempted, once.

#include "cli/sender/send_run.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/common/stop_signals.h"
#include "common/exceptions.h"

namespace lumbrelle::cli {
namespace {

// Takes what it is given and answers as its script says.
class ScriptedOutlet : public Outlet {
public:
    // Called for each Send with the call's number (from 0) and the batch.
    std::function<OutletTally(int call, std::span<const std::string>)> onSend =
        [](int, std::span<const std::string> batch) {
            // By default every message of the batch is reported sent.
            OutletTally t;
            t.sent = batch.size();
            return t;
        };
    // By default closing settles nothing more.
    std::function<OutletTally()> onClose = [] { return OutletTally{}; };
    // Send checks each batch against this. At 64 the cases' numbers follow, such as 1000 messages
    // making batches of 64 with the third starting at message 129.
    std::size_t maxBatch = 64;
    std::uint64_t provisional = 0;

    // Left null, nothing is recorded; when set, messages are appended in the order Send received
    // them.
    std::vector<std::string>* seen = nullptr;  // every message, in order

    std::size_t MaxBatch() const override { return maxBatch; }
    OutletTally Send(std::span<const std::string> batch) override {
        EXPECT_LE(batch.size(), maxBatch);
        if (seen) seen->insert(seen->end(), batch.begin(), batch.end());
        // The post-increment hands the first Send call number 0.
        return onSend(calls_++, batch);
    }
    std::uint64_t Provisional() const override { return provisional; }
    OutletTally Close() override { return onClose(); }
    std::uint64_t Connects() const override { return 1; }

private:
    int calls_ = 0;
};

// A raw run whose text is "m {seq}", so message n reads "m n"; the check at the end of the test
// relies on this.
SendConfig Config(std::uint64_t count) {
    SendConfig config;
    config.raw = true;
    config.hostname = "h";
    config.message = "m {seq}";
    config.count = count;
    return config;
}

struct Books {
    std::uint64_t sent, failed, notAttempted;
};

struct RunCase {
    const char* name;
    std::function<SendConfig()> config;
    std::function<void(ScriptedOutlet&)> script;
    Books expected;
    // Tested by its first character only.
    const char* error;  // what the first error says; "" when there is none
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

OutletTally Tally(std::uint64_t sent, std::uint64_t failed, std::uint64_t notAttempted,
                  bool endRun = false, std::string error = {}) {
    OutletTally t;
    t.sent = sent;
    t.failed = failed;
    t.notAttempted = notAttempted;
    t.endRun = endRun;
    t.firstError = std::move(error);
    return t;
}

class SendRunBooksTest : public testing::TestWithParam<RunCase> {
protected:
    // Clears a stop that a case raised so that it does not end the next case's run.
    void TearDown() override { ClearStopSignal(); }
};

TEST_P(SendRunBooksTest, EveryMessageEndsInOneState) {
    const RunCase& c = GetParam();
    std::vector<std::string> seen;
    // The factory runs when the run connects, so a script that throws here stands for a target
    // that cannot be reached.
    SendRun run(c.config(), [&](std::string& target) {
        target = "fake";
        auto outlet = std::make_unique<ScriptedOutlet>();
        outlet->seen = &seen;
        if (c.script) c.script(*outlet);
        return outlet;
    });
    const SendSummary summary = run.Run();
    EXPECT_EQ(summary.sent, c.expected.sent);
    EXPECT_EQ(summary.failed, c.expected.failed);
    EXPECT_EQ(summary.notAttempted, c.expected.notAttempted);
    if (*c.error == '\0') {
        EXPECT_EQ(summary.firstError, "");
    } else {
        EXPECT_NE(summary.firstError.find(c.error), std::string::npos) << summary.firstError;
    }
    // The outlet was given each message once, in order.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], "m " + std::to_string(i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SendRunBooksTest,
    testing::Values(RunCase{"AllSent", [] { return Config(2500); }, nullptr, {2500, 0, 0}, ""},
                    RunCase{"OutletEndsTheRunInItsThirdBatch",
                            [] { return Config(1000); },
                            [](ScriptedOutlet& o) {
                                // Calls 0 and 1 send 128. The third batch of 64 sends 10 more and
                                // fails 20, leaving 34 untried. 128 + 10 = 138 sent; 34 + (1000 -
                                // 192) = 842 not attempted.
                                o.onSend = [](int call, std::span<const std::string> batch) {
                                    if (call < 2) return Tally(batch.size(), 0, 0);
                                    // 10 went, 20 failed, the rest of the batch untried.
                                    return Tally(10, 20, batch.size() - 30, true, "receiver gone");
                                };
                            },
                            {138, 20, 842},
                            "receiver gone"},
                    RunCase{"ProvisionalSettledWhenClosed",
                            [] { return Config(300); },
                            [](ScriptedOutlet& o) {
                                // Sends report nothing, so all 300 messages stay unsettled until
                                // the close settles 200 as sent and 100 as failed.
                                o.onSend = [](int, std::span<const std::string>) {
                                    return OutletTally{};
                                };
                                o.onClose = [] {
                                    return Tally(200, 100, 0, false, "not acknowledged");
                                };
                            },
                            {200, 100, 0},
                            "not acknowledged"},
                    RunCase{"RefusalAtCloseTakesBackWhatWasCounted",
                            [] { return Config(100); },
                            [](ScriptedOutlet& o) {
                                // The sends count all 100 as sent. Retracting 40 at the close
                                // moves them to failed, giving 60 sent and 40 failed.
                                o.onClose = [] {
                                    OutletTally t = Tally(0, 40, 0, false, "certificate refused");
                                    t.retracted = 40;
                                    return t;
                                };
                            },
                            {60, 40, 0},
                            "certificate refused"},
                    RunCase{"OpenTotalCountsNothingAsNotAttempted",
                            [] {
                                // With no count, the run has no total to leave untried. The 63
                                // untried messages of the fourth batch therefore count nowhere:
                                // 192 are sent and 1 fails.
                                SendConfig config = Config(1);
                                config.count.reset();
                                config.durationSeconds = 5;
                                return config;
                            },
                            [](ScriptedOutlet& o) {
                                o.onSend = [](int call, std::span<const std::string> batch) {
                                    if (call < 3) return Tally(batch.size(), 0, 0);
                                    return Tally(0, 1, batch.size() - 1, true, "gone");
                                };
                            },
                            {192, 1, 0},
                            "gone"},
                    RunCase{"MessageThatCannotBeBuiltFailsAndTheRunGoesOn",
                            [] {
                                SendConfig config = Config(5);
                                config.raw = false;
                                // Each of the 5 messages fails on its own and the run tries the
                                // next, so nothing reaches the outlet.
                                config.size = 10;  // smaller than any header
                                return config;
                            },
                            nullptr,
                            {0, 5, 0},
                            "a message cannot be made 10 bytes long"},
                    RunCase{"TargetThatCannotBeReachedTriesNothing",
                            [] { return Config(1000); },
                            [](ScriptedOutlet&) {
                                // Nothing was tried, so all 1000 are counted as not attempted.
                                throw EIdException("no-such.invalid: Name or service not known");
                            },
                            {0, 0, 1000},
                            "no-such.invalid: Name or service not known"},
                    RunCase{"StopLeavesTheRestNotAttempted",
                            [] { return Config(1000); },
                            [](ScriptedOutlet& o) {
                                // The stop is raised during the second call, and that call's batch
                                // still counts as sent. 2 × 64 = 128 are sent and the other 872
                                // are left not attempted.
                                InstallStopSignals();
                                o.onSend = [](int call, std::span<const std::string> batch) {
                                    if (call == 1) std::raise(SIGINT);
                                    return Tally(batch.size(), 0, 0);
                                };
                            },
                            {128, 0, 872},
                            ""}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumbrelle::cli
