#include "delivery/relp_outlet.h"

namespace lumbrelle {

RelpOutlet::RelpOutlet(std::vector<Endpoint> endpoints, std::string host, RelpClientOptions options,
                       OutletStop stop)
    : endpoints_(std::move(endpoints)),
      host_(std::move(host)),
      options_(std::move(options)),
      stop_(std::move(stop)) {}

void RelpOutlet::Settle(OutletTally& tally) {
    const std::uint64_t acknowledged = client_->Acknowledged();
    tally.sent += acknowledged - reported_;
    reported_ = acknowledged;
}

OutletTally RelpOutlet::Send(std::span<const std::string> batch) {
    OutletTally tally;
    if (!client_) {
        try {
            client_ = std::make_unique<RelpClient>(endpoints_, host_, options_);
        } catch (const std::exception& e) {
            // librelp has already waited its connect time-out; a receiver
            // that is not there would cost that again for every batch.
            if (stop_.Requested()) {
                // Stopped while the session opened: nothing was handed over.
                tally.notAttempted = batch.size();
            } else {
                tally.Fail(batch.size(), e.what());
            }
            tally.endRun = true;
            return tally;
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            client_->Send(batch[i]);
        } catch (const std::exception& e) {
            // librelp did not take this one: the receiver did not come back
            // within the time-out, or the user stopped the wait for it.
            tally.Fail(1, e.what());
            tally.notAttempted += batch.size() - i - 1;
            tally.endRun = true;
            break;
        }
    }
    Settle(tally);
    return tally;
}

std::uint64_t RelpOutlet::Provisional() const {
    return client_ && !closed_ ? client_->Submitted() - client_->Acknowledged() : 0;
}

OutletTally RelpOutlet::Close() {
    OutletTally tally;
    closed_ = true;
    if (!client_) return tally;
    // Only an answered close proves the last window's acknowledgements.
    try {
        client_->Close();
    } catch (const std::exception& e) {
        tally.firstError = e.what();
    }
    Settle(tally);
    const std::uint64_t unconfirmed = client_->Submitted() - client_->Acknowledged();
    if (unconfirmed > 0) tally.Fail(unconfirmed, "not acknowledged by the receiver");
    return tally;
}

std::uint64_t RelpOutlet::Connects() const {
    return client_ ? 1 + client_->Reconnects() : 0;
}

}  // namespace lumbrelle
