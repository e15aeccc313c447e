#include "ui/precise_timer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "common/unique_fd.h"

namespace lumbrelle {
namespace {

TEST(PreciseTimerTest, TicksWhileEnabledAndNeverAfterStop) {
    PreciseTimer timer;
    timer.setInterval(5);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.start();
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 5000));
    // A deadline that passed just before stop must not tick afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    timer.stop();
    const auto counted = ticks.count();
    QCoreApplication::processEvents();
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(QTest::qWaitFor([&] { return ticks.count() > counted; }, 100));
}

TEST(PreciseTimerTest, MissedDeadlinesGiveOneTickNotABurst) {
    PreciseTimer timer;
    timer.setInterval(2);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.start();
    // The thread is busy (a blocking send, say) for some fifty deadlines.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 1);
    timer.stop();
}

TEST(PreciseTimerTest, ALateTickIsNotFollowedCloselyByTheNext) {
    PreciseTimer timer;
    timer.setInterval(40);
    std::vector<std::chrono::steady_clock::time_point> at;
    QObject::connect(&timer, &PreciseTimer::timeout,
                     [&] { at.push_back(std::chrono::steady_clock::now()); });
    timer.start();
    // Busy until 30 ms past the first deadline: on the plain schedule the
    // next tick would come 10 ms after this late one.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    ASSERT_TRUE(QTest::qWaitFor([&] { return at.size() >= 2; }, 5000));
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(15));
    timer.stop();
}

TEST(PreciseTimerTest, IntervalZeroIsEnabledButNeverFires) {
    PreciseTimer timer;
    timer.setInterval(0);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.start();
    EXPECT_TRUE(timer.isActive());
    EXPECT_FALSE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 200));
}

TEST(PreciseTimerTest, NegativeIntervalIsAVeryLongUnsignedOne) {
    PreciseTimer timer;
    timer.setInterval(static_cast<std::uint32_t>(std::int32_t{-1}));
    EXPECT_EQ(timer.interval(), 4294967295u);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.start();
    EXPECT_TRUE(timer.isActive());
    EXPECT_FALSE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 100));
}

TEST(PreciseTimerTest, RestartingBeginsAFullIntervalLater) {
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the timer's own clock
    PreciseTimer timer;
    timer.setInterval(60000);
    std::vector<Clock::time_point> at;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] { at.push_back(Clock::now()); });
    timer.start();
    // Long enough that a restart counting from the first start would tick
    // well before a full interval from the restart.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    timer.stop();
    timer.setInterval(50);
    const auto restarted = Clock::now();
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !at.empty(); }, 5000));
    EXPECT_GE(at.front() - restarted, std::chrono::milliseconds(50));
    EXPECT_LT(at.front() - restarted, std::chrono::milliseconds(2000));
}

// The thread can lose the CPU for longer than an interval at any point,
// including right after the kernel timer is armed; the timer must tick all
// the same, however it was (re)armed.
struct ArmCase {
    const char* name;
    void (*arm)(PreciseTimer&);
};

void PrintTo(const ArmCase& c, std::ostream* os) {
    *os << c.name;
}

class PreciseTimerArmTest : public ::testing::TestWithParam<ArmCase> {};

TEST_P(PreciseTimerArmTest, TicksAfterTheThreadWasHeldRightAfterArming) {
    PreciseTimer timer;
    timer.setInterval(20);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    {
        ScopedArmDelay held(std::chrono::milliseconds(60));
        GetParam().arm(timer);
    }
    ASSERT_TRUE(timer.isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 5000));
    timer.stop();
}

INSTANTIATE_TEST_SUITE_P(Arming, PreciseTimerArmTest,
                         ::testing::Values(ArmCase{"Start", [](PreciseTimer& t) { t.start(); }},
                                           ArmCase{"RestartAfterStop",
                                                   [](PreciseTimer& t) {
                                                       t.start();
                                                       t.stop();
                                                       t.start();
                                                   }},
                                           ArmCase{"NewIntervalWhileEnabled",
                                                   [](PreciseTimer& t) {
                                                       t.start();
                                                       t.setInterval(30);
                                                   }}),
                         [](const ::testing::TestParamInfo<ArmCase>& info) {
                             return std::string(info.param.name);
                         });

// Start and Stop in quick succession at 1 ms, as a user clicking or a script
// driving the window does: every start is followed by ticks.
TEST(PreciseTimerTest, EveryStartIsFollowedByTicks) {
    PreciseTimer timer;
    timer.setInterval(1);
    int ticks = 0;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] { ++ticks; });
    int dead = 0;
    for (int i = 0; i < 300; ++i) {
        ticks = 0;
        timer.start();
        if (!QTest::qWaitFor([&] { return ticks > 0; }, 1000)) ++dead;
        timer.stop();
    }
    EXPECT_EQ(dead, 0);
}

// Holds the process's descriptor limit at the lowest free number, so that the
// next descriptor the process asks for is refused.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = UniqueFd(::dup(0)).get();  // closed again at once
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~DescriptorsExhausted() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST(PreciseTimerTest, RefusedTimerIsReportedAndLeavesTheTimerOff) {
    PreciseTimer timer;
    timer.setInterval(10);
    {
        DescriptorsExhausted exhausted;
        try {
            timer.start();
            FAIL() << "start succeeded without a free descriptor";
        } catch (const ETimerUnavailable& e) {
            EXPECT_STREQ(e.what(), "Not enough timers available");
        }
    }
    EXPECT_FALSE(timer.isActive());
    // Once the platform has timers again, the same object starts.
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 1; }, 5000));
}

}  // namespace
}  // namespace lumbrelle
