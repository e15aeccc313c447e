/*
 * Tests the process-wide stop. A first RequestStop records its signal and raises the requested
 * level, a later one raises the pressing level, and PressStop raises both. Each level shows as a
 * flag and as a descriptor that polls readable until ResetStop clears it. WaitReady, Deadline's
 * poll arithmetic and the transport names are checked alongside.
 */
#include "common/stop.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "common/transport.h"
#include "common/wait.h"

namespace lumbrelle {
namespace {

// A zero timeout makes poll return at once; the result is true when it reports the descriptor with
// any event.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The stop is process-wide: every test leaves it as it found it.
class StopTest : public ::testing::Test {
protected:
    void TearDown() override { ResetStop(); }
};

TEST_F(StopTest, FirstRequestAsksForTheGraceSecondPressesAtOnce) {
    EXPECT_FALSE(StopRequested());
    EXPECT_FALSE(Readable(StopRequestedFd()));
    // Only the first request returns true, and StopSignal keeps its signal.
    EXPECT_TRUE(RequestStop(SIGTERM));
    EXPECT_EQ(StopSignal(), SIGTERM);
    EXPECT_TRUE(StopRequested());
    EXPECT_FALSE(StopPressing());
    EXPECT_EQ(*StopRequestedFlag(), 1);
    EXPECT_EQ(*StopPressingFlag(), 0);
    // Readable for every poll that looks, not only the first.
    EXPECT_TRUE(Readable(StopRequestedFd()));
    EXPECT_TRUE(Readable(StopRequestedFd()));
    EXPECT_FALSE(Readable(StopPressingFd()));

    EXPECT_FALSE(RequestStop(SIGINT));
    EXPECT_EQ(StopSignal(), SIGTERM);
    EXPECT_TRUE(StopPressing());
    EXPECT_EQ(*StopPressingFlag(), 1);
    EXPECT_TRUE(Readable(StopPressingFd()));

    // Resetting in mid-test, and not only in TearDown, shows that both descriptors stop polling
    // readable once cleared.
    ResetStop();
    EXPECT_FALSE(StopRequested());
    EXPECT_FALSE(StopPressing());
    EXPECT_FALSE(Readable(StopRequestedFd()));
    EXPECT_FALSE(Readable(StopPressingFd()));
}

TEST_F(StopTest, TheEndOfTheGracePressesAndImpliesTheRequest) {
    PressStop();
    EXPECT_TRUE(StopPressing());
    EXPECT_TRUE(StopRequested());
    EXPECT_TRUE(Readable(StopRequestedFd()));
    EXPECT_TRUE(Readable(StopPressingFd()));
}

TEST_F(StopTest, AWaitEndsOnTheStopAndAtItsDeadline) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // An empty pipe with a 30 ms deadline times out. With the stop raised and no deadline, the
    // stop descriptor ends the wait. Once data is written, the pressing descriptor is not raised,
    // so the pipe's readiness ends the wait.
    const Deadline soon = Deadline::In(std::chrono::milliseconds(30));
    EXPECT_EQ(WaitReady(pipeFds[0], POLLIN, soon, StopRequestedFd()), WaitResult::kTimedOut);
    EXPECT_TRUE(soon.Passed());
    RequestStop(SIGINT);
    EXPECT_EQ(WaitReady(pipeFds[0], POLLIN, Deadline(), StopRequestedFd()), WaitResult::kStopped);
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(WaitReady(pipeFds[0], POLLIN, Deadline(), StopPressingFd()), WaitResult::kReady);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(DeadlineTest, PollTimeIsRoundedUpAndNeverMeansNoLimit) {
    EXPECT_EQ(Deadline().PollMs(), -1);
    EXPECT_EQ(Deadline::In(std::chrono::milliseconds(0)).PollMs(), -1);
    // The deadline is read a moment after it is set, so 5 ms rounds up to 5, or to 4 if a whole
    // millisecond has already passed.
    const int left = Deadline::In(std::chrono::milliseconds(5)).PollMs();
    // Rounded up: a wait of what is left never wakes before the deadline.
    EXPECT_GE(left, 4);
    EXPECT_LE(left, 5);
    const Deadline later = Deadline::In(std::chrono::seconds(10));
    const Deadline sooner = Deadline::In(std::chrono::milliseconds(10));
    // EarlierOf gives the sooner deadline, and an unlimited Deadline() combined with a limited one
    // gives the limited one.
    EXPECT_LE(later.EarlierOf(sooner).PollMs(), 10);
    EXPECT_LE(Deadline().EarlierOf(sooner).PollMs(), 10);
}

TEST(TransportTest, EveryTransportHasOneNameBothWays) {
    for (const Transport t :
         {Transport::kUdp, Transport::kTcp, Transport::kTls, Transport::kRelp, Transport::kRelpTls})
        EXPECT_EQ(ParseTransport(TransportName(t)), t) << TransportName(t);
    // The RELP-over-TLS name is spelled with a hyphen, and the plus form is refused.
    EXPECT_EQ(TransportName(Transport::kRelpTls), "relp-tls");
    EXPECT_EQ(ParseTransport("relp+tls"), std::nullopt);
}

}  // namespace
}  // namespace lumbrelle
