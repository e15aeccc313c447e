#pragma once

// Where a sender's messages go: one interface over the datagram, stream (TCP
// and TLS) and RELP transports, so the run that feeds it only paces, builds
// and keeps the books.
//
// A message handed to an outlet ends in exactly one of four states:
//  - sent: a receiver could have taken it (the platform accepted its last
//    byte, or a RELP receiver acknowledged it);
//  - failed: it was tried and did not get there;
//  - not attempted: the outlet gave up before trying it;
//  - provisional: written, but its fate is not known yet (RELP waits for an
//    acknowledgement, TLS for the receiver's verdict on our certificate).
// Send and Close report what changed; the provisional ones are settled by a
// later Send or at the latest by Close.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lumbrelle {

/// What changed in one call.
struct OutletTally {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    std::uint64_t notAttempted = 0;
    /// Of `failed`, how many an earlier call had reported sent: a TLS
    /// receiver that refuses a session when it ends refuses what it carried.
    std::uint64_t retracted = 0;
    std::string firstError;  ///< the first failure's text, "" when none
    /// The outlet cannot go on (a refused certificate, a receiver that
    /// stopped reading, a RELP receiver that did not come back): the run
    /// should end; later messages would meet the same fault.
    bool endRun = false;

    void Fail(std::uint64_t count, const std::string& error) {
        failed += count;
        if (firstError.empty()) firstError = error;
    }
};

/// Asked while an outlet waits for a receiver: whether the user asked the
/// run to stop, and whether that stop is pressing (the grace for what is
/// owed to the receiver is over). Either may be empty.
struct OutletStop {
    std::function<bool()> requested;
    std::function<bool()> pressing;
    bool Requested() const { return requested && requested(); }
    bool Pressing() const { return pressing && pressing(); }
};

class Outlet {
public:
    virtual ~Outlet() = default;

    /// Most messages, and most bytes of messages, one Send takes. The
    /// caller builds no more than this for one call.
    virtual std::size_t MaxBatch() const = 0;
    virtual std::size_t MaxBatchBytes() const { return SIZE_MAX; }

    /// Hands the messages (unframed) over, in order. Returns the settled
    /// outcome of these and of earlier provisional ones; every message of
    /// the batch is in the result or in Provisional() afterwards. Does not
    /// throw for a delivery failure: that is a failed count and its text.
    virtual OutletTally Send(std::span<const std::string> batch) = 0;

    /// Messages written but not settled yet.
    virtual std::uint64_t Provisional() const = 0;

    /// Ends every connection in order and settles what is provisional
    /// (within the outlet's own bounded waits). Called once.
    virtual OutletTally Close() = 0;

    /// Connections (or sessions) made so far, reconnects included.
    virtual std::uint64_t Connects() const = 0;
};

}  // namespace lumbrelle
