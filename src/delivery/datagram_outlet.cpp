#include "delivery/datagram_outlet.h"

#include "common/exceptions.h"

namespace lumbrelle {

DatagramOutlet::DatagramOutlet(const Endpoint& target, int timeoutMs)
    : sender_(target, timeoutMs) {}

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
        } catch (const EIdException& e) {
            tally.Fail(1, e.what());
        }
        ++done;
    }
    return tally;
}

}  // namespace lumbrelle
