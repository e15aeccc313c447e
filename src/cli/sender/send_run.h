#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/sender/send_options.h"

namespace lumbrelle::cli {

/// What a run did.
struct SendSummary {
    std::string run;             ///< the run id of {run} and the marks
    std::string target;          ///< the address sent to, "127.0.0.1:514"
    std::uint64_t sent = 0;      ///< accepted by the platform
    std::uint64_t failed = 0;    ///< tried and refused (their errors counted)
    std::uint64_t connects = 0;  ///< TCP connections made, reconnects included
    double seconds = 0;          ///< wall time from start to the last send
    std::string firstError;      ///< text of the first failure, empty when none
    int stopSignal = 0;          ///< the signal that stopped the run, 0 when none
    double Rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
};

/// A snapshot for the progress line.
struct SendProgress {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    double elapsed = 0;
    double remaining = -1;  ///< seconds, -1 when unknown
};

/// Sends what the configuration asks for and accounts for every message.
/// Stops early at a message boundary when StopSignal() is set.
class SendRun {
public:
    explicit SendRun(SendConfig config);

    /// Called about once a second while the run goes (from the run's thread).
    std::function<void(const SendProgress&)> onProgress;

    /// Runs to the end. A failure that stops the whole run before anything
    /// could be sent (a host that does not resolve, no own address for the
    /// host field) is in firstError, with nothing sent.
    SendSummary Run();

private:
    SendConfig config_;
};

}  // namespace lumbrelle::cli
