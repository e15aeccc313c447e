// The RELP outlet over a real session on loopback: a message counts as sent
// only once the receiver acknowledged it, and one librelp never took is not
// sent at all, however the session ends.

#include "delivery/relp_outlet.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relp/relp_server.h"
#include "support/loopback_sinks.h"

namespace lumbrelle {
namespace {

// Acknowledges the first `acknowledged` messages, then holds the next one
// until it is destroyed: librelp answers a message once its handler returned.
class HoldingRelpReceiver {
public:
    explicit HoldingRelpReceiver(int acknowledged, std::function<void()> onHold)
        : acknowledged_(acknowledged),
          onHold_(std::move(onHold)),
          port_(test::FreeLoopbackPort(SOCK_STREAM)),
          server_("127.0.0.1", port_, [this](std::string_view, std::string_view) { Take(); }) {}
    ~HoldingRelpReceiver() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
        server_.Stop();
    }
    int Port() const { return port_; }

private:
    void Take() {
        std::unique_lock lock(mutex_);
        if (++seen_ <= acknowledged_) return;
        if (seen_ == acknowledged_ + 1) onHold_();
        releasedChanged_.wait(lock, [this] { return released_; });
    }
    const int acknowledged_;
    const std::function<void()> onHold_;
    const int port_;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    int seen_ = 0;
    bool released_ = false;
    RelpServer server_;  // last: its thread calls Take
};

TEST(RelpOutletTest, CountsOnlyAcknowledgedMessagesAndNeverOneLibrelpDidNotTake) {
    constexpr int kAcknowledged = 3;
    int abandon = 0;
    // The user gives up once the receiver holds a message; librelp notices
    // when its wait for room in the window times out.
    HoldingRelpReceiver receiver(
        kAcknowledged, [&] { std::atomic_ref<int>(abandon).store(1, std::memory_order_relaxed); });
    RelpClientOptions options;
    options.window = 2;
    options.timeoutMs = 1000;
    options.abandon = &abandon;
    RelpOutlet outlet(ResolveEndpoints("127.0.0.1", receiver.Port(), SOCK_STREAM), "127.0.0.1",
                      options, {});
    const std::vector<std::string> batch(10, "<13>held");

    OutletTally tally = outlet.Send(batch);
    // The message that found no room in the window was given up: failed,
    // and the ones after it never tried.
    EXPECT_TRUE(tally.endRun);
    EXPECT_EQ(tally.failed, 1u);
    EXPECT_GE(tally.notAttempted, 1u);
    EXPECT_LE(tally.sent, static_cast<std::uint64_t>(kAcknowledged));
    EXPECT_EQ(tally.sent + outlet.Provisional() + tally.failed + tally.notAttempted, 10u);

    const OutletTally closed = outlet.Close();
    EXPECT_LE(tally.sent + closed.sent, static_cast<std::uint64_t>(kAcknowledged));
    EXPECT_EQ(tally.sent + closed.sent + tally.failed + closed.failed + tally.notAttempted, 10u);
    EXPECT_EQ(outlet.Provisional(), 0u);
}

TEST(RelpOutletTest, ReceiverThatCannotBeReachedFailsTheFirstBatchAndEndsTheRun) {
    test::RefusingPort refusing;
    RelpClientOptions options;
    options.timeoutMs = 1000;
    RelpOutlet outlet(ResolveEndpoints("127.0.0.1", refusing.Port(), SOCK_STREAM), "127.0.0.1",
                      options, {});
    const OutletTally tally = outlet.Send(std::vector<std::string>(3, "<13>x"));
    EXPECT_EQ(tally.failed, 3u);
    EXPECT_EQ(tally.sent, 0u);
    EXPECT_TRUE(tally.endRun);
    EXPECT_NE(tally.firstError.find("Connection refused"), std::string::npos) << tally.firstError;
    EXPECT_EQ(outlet.Close().failed, 0u);
    EXPECT_EQ(outlet.Connects(), 0u);
}

}  // namespace
}  // namespace lumbrelle
