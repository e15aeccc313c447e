#include "delivery/datagram_outlet.h"

namespace lumbrelle {

DatagramOutlet::DatagramOutlet(const Endpoint& target, std::chrono::milliseconds timeout)
    : sender_(target, timeout) {}

OutletTally DatagramOutlet::Send(std::span<const std::string> batch) {
    OutletTally tally;
    views_.assign(batch.begin(), batch.end());
    std::size_t done = 0;
    while (done < views_.size()) {
        const std::size_t sent = sender_.SendBatch(views_.data() + done, views_.size() - done);
        tally.sent += sent;
        done += sent;
        if (done == views_.size()) break;
        // sendmmsg stops at the first datagram the platform refuses without
        // saying why; sent again alone, it reports its own error.
        try {
            sender_.Send(views_[done]);
            ++tally.sent;
        } catch (const std::exception& e) {
            tally.Fail(1, e.what());
        }
        ++done;
    }
    return tally;
}

}  // namespace lumbrelle
