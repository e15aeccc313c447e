#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/sender/send_options.h"
#include "delivery/outlet.h"

namespace lumbrelle::cli {

/// What a run did. Every message asked for is in exactly one of sent,
/// failed and notAttempted.
struct SendSummary {
    std::string run;                 ///< the run id of {run} and the marks
    std::string target;              ///< the address sent to, "127.0.0.1:514"
    std::uint64_t sent = 0;          ///< a receiver could have taken them
    std::uint64_t failed = 0;        ///< tried, and did not get there
    std::uint64_t notAttempted = 0;  ///< the run ended before trying them; 0 for an open total
    std::uint64_t connects = 0;      ///< connections made, reconnects included
    double seconds = 0;              ///< wall time from start to the end of the run
    std::string firstError;          ///< text of the first failure, empty when none
    int stopSignal = 0;              ///< the signal that stopped the run, 0 when none
    double Rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
};

/// A snapshot for the progress line.
struct SendProgress {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    double elapsed = 0;
    double remaining = -1;  ///< seconds, -1 when unknown
};

/// Makes the run's outlet and names its target ("127.0.0.1:514"). Throws
/// when the target cannot be reached at all (a name that does not resolve).
using OutletFactory = std::function<std::unique_ptr<Outlet>(std::string& target)>;

/// Paces, builds messages, hands them to the outlet of the configured
/// transport and keeps the books. Stops early at a message boundary when
/// StopSignal() is set.
class SendRun {
public:
    explicit SendRun(SendConfig config);
    /// Sends through the outlet makeOutlet returns instead.
    SendRun(SendConfig config, OutletFactory makeOutlet);

    /// Called about once a second while the run goes (from the run's thread).
    std::function<void(const SendProgress&)> onProgress;

    /// Runs to the end. A failure that ends the run before anything could
    /// be tried (a host that does not resolve, no own address for the host
    /// field) leaves every message not attempted, with its text in
    /// firstError.
    SendSummary Run();

private:
    SendConfig config_;
    OutletFactory makeOutlet_;
};

}  // namespace lumbrelle::cli
