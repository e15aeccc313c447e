#include "cli/sender/send_run.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "cli/common/stop_signals.h"
#include "cli/sender/message_builder.h"
#include "cli/sender/message_source.h"
#include "common/exceptions.h"
#include "common/local_address.h"
#include "common/pacer.h"
#include "common/schedule.h"
#include "delivery/datagram_outlet.h"
#include "delivery/mark.h"
#include "delivery/relp_outlet.h"
#include "delivery/stream_outlet.h"
#include "net/endpoint.h"

namespace lumbrelle::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The window waits this long for a TCP connect.
constexpr int kConnectTimeoutMs = 5000;
// A RELP receiver that went away gets this long to come back when --timeout
// does not say; librelp's own default.
constexpr int kRelpDefaultTimeoutMs = 90000;

// The pacer and the schedule count nanoseconds of CLOCK_MONOTONIC, which is
// what steady_clock reads on Linux.
std::int64_t Ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
Clock::time_point FromNs(std::int64_t ns) {
    return Clock::time_point(std::chrono::nanoseconds(ns));
}

void SleepUntil(Clock::time_point deadline) {
    const auto ns = Ns(deadline);
    timespec when{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // EINTR (a stop signal) returns early; the loop looks at the flag.
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

std::string OwnHostName() {
    // The window's TCP header: the name as the platform reports it, at most
    // 100 characters, empty when it cannot be read.
    char name[101] = {};
    if (::gethostname(name, sizeof name) != 0) return {};
    name[100] = '\0';
    return name;
}

std::string HostField(const SendConfig& config) {
    if (config.hostname) return *config.hostname;
    // The window's datagram header: its own name's first IPv4 address.
    if (!config.raw && config.format == MessageFormat::kRfc3164 &&
        config.transport == Transport::kUdp)
        return CurrentLocalAddress().Address();
    return OwnHostName();
}

std::uint32_t NewRunId() {
    std::random_device source;
    return static_cast<std::uint32_t>(source());
}

OutletStop UserStop() {
    return {[] { return StopRequested(); }, [] { return StopPressing(); }};
}

RelpClientOptions RelpOptions(const SendConfig& config) {
    RelpClientOptions options;
    options.timeoutMs = config.timeoutMs > 0 ? config.timeoutMs : kRelpDefaultTimeoutMs;
    options.tls = UsesTls(config.transport);
    options.files = config.tls;
    // Ctrl-C ends the wait for a receiver that went away at once, and the
    // wait for acknowledgements once the grace is over.
    options.giveUp = [] { return StopSignal() != 0; };
    options.abandon = StopPressingFlag();
    return options;
}

// Everything that does not change per message is found once: the target's
// addresses (the window looks them up anew for every datagram).
std::unique_ptr<Outlet> MakeOutlet(const SendConfig& config, std::string& target) {
    const std::vector<Endpoint> endpoints = ResolveEndpoints(
        config.host, config.port, IsStream(config.transport) ? SOCK_STREAM : SOCK_DGRAM);
    target = endpoints.front().Text();
    if (config.transport == Transport::kUdp) {
        return std::make_unique<DatagramOutlet>(endpoints.front(),
                                                std::chrono::milliseconds(config.timeoutMs));
    }
    if (IsRelp(config.transport)) {
        return std::make_unique<RelpOutlet>(endpoints, config.host, RelpOptions(config),
                                            UserStop());
    }
    StreamOutletOptions options;
    options.endpoints = endpoints;
    options.host = config.host;
    if (UsesTls(config.transport)) options.tls = config.tls;
    options.framing = config.framing;
    options.connections = config.connections;
    options.connectTimeout =
        std::chrono::milliseconds(config.timeoutMs > 0 ? config.timeoutMs : kConnectTimeoutMs);
    options.writeTimeout = std::chrono::milliseconds(config.timeoutMs);
    return std::make_unique<StreamOutlet>(std::move(options), UserStop());
}

// How many messages may go now; the run's pace.
class Pace {
public:
    Pace(const SendConfig& config, Clock::time_point start)
        : mode_(config.rate         ? Mode::kRate
                : config.intervalMs ? Mode::kInterval
                                    : Mode::kFree),
          pacer_(config.rate.value_or(1.0), Ns(start)),
          interval_(Ns(start),
                    std::max<std::int64_t>(1, std::llround(config.intervalMs.value_or(1.0) * 1e6))),
          nextTickNs_(interval_.Deadline(1)) {}

    /// Messages due now (at most `most`); 0 means wait until Wake().
    std::uint64_t Due(Clock::time_point now, std::uint64_t most) {
        switch (mode_) {
            case Mode::kRate:
                return std::min(pacer_.Due(Ns(now)), most);
            case Mode::kInterval:
                return Ns(now) >= nextTickNs_ ? std::min<std::uint64_t>(1, most) : 0;
            case Mode::kFree:
                break;
        }
        return most;
    }

    void Took(std::uint64_t count, Clock::time_point now) {
        if (mode_ == Mode::kRate) pacer_.Take(count, Ns(now));
        if (mode_ == Mode::kInterval && count > 0) {
            // The window's timer: missed ticks are not made up.
            nextTickNs_ = interval_.NextAfterTick(interval_.PassedBy(Ns(now)), Ns(now));
        }
    }

    Clock::time_point Wake() const {
        return FromNs(mode_ == Mode::kRate ? pacer_.NextNs() : nextTickNs_);
    }

private:
    enum class Mode { kFree, kRate, kInterval };
    Mode mode_;
    Pacer pacer_;
    Schedule interval_;
    std::int64_t nextTickNs_;
};

}  // namespace

SendRun::SendRun(SendConfig config) : SendRun(std::move(config), nullptr) {}

SendRun::SendRun(SendConfig config, OutletFactory makeOutlet)
    : config_(std::move(config)), makeOutlet_(std::move(makeOutlet)) {
    if (!makeOutlet_) {
        makeOutlet_ = [this](std::string& target) { return MakeOutlet(config_, target); };
    }
}

SendSummary SendRun::Run() {
    SendSummary summary;
    const std::uint32_t runId = NewRunId();
    summary.run = FormatRunId(runId);
    // Without --count or --duration: one message, or each line of the file
    // once. A duration or a file read once leaves the total open.
    const bool openTotal = !config_.count && (config_.durationSeconds || config_.file);
    const std::uint64_t asked = config_.count ? *config_.count : openTotal ? UINT64_MAX : 1;
    const auto account = [&summary](const OutletTally& t) {
        summary.sent += t.sent;
        summary.sent -= t.retracted;
        summary.failed += t.failed;
        summary.notAttempted += t.notAttempted;
        if (summary.firstError.empty()) summary.firstError = t.firstError;
    };
    const auto fail = [&](const std::string& text) { account({0, 1, 0, 0, text, false}); };

    std::unique_ptr<MessageSource> source;
    if (config_.file) {
        const bool cycle = config_.count || config_.durationSeconds;
        source = std::make_unique<MessageSource>(*config_.file, config_.expand, cycle, runId);
    } else {
        source = std::make_unique<MessageSource>(config_.message, runId);
    }

    std::unique_ptr<Outlet> outlet;
    std::string hostField;
    try {
        outlet = makeOutlet_(summary.target);
        hostField = HostField(config_);
    } catch (const std::exception& e) {
        // Nothing could be tried.
        summary.notAttempted = openTotal ? 0 : asked;
        summary.firstError = e.what();
        summary.stopSignal = StopSignal();
        return summary;
    }
    MessageBuilder builder(config_, runId, hostField);

    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        config_.durationSeconds
            ? start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(*config_.durationSeconds))
            : Clock::time_point::max();
    // A wait for a line from a pipe ends with the run.
    const Deadline untilEnd =
        config_.durationSeconds
            ? Deadline::In(std::chrono::ceil<std::chrono::milliseconds>(end - start))
            : Deadline();
    Pace pace(config_, start);
    // A paced wake-up later than the pacer's bucket allows costs rate (see
    // pacer.h); the default timer slack adds 50 us to every sleep.
    if (config_.rate || config_.intervalMs) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Without a progress line there is nothing to wake up for between messages.
    Clock::time_point nextProgress = onProgress ? start + 1s : Clock::time_point::max();
    std::uint64_t seq = 0;  // the last message built (or that could not be)

    const auto progress = [&](Clock::time_point now) {
        if (now < nextProgress) return;
        nextProgress = now + 1s;
        const std::chrono::duration<double> elapsed = now - start;
        SendProgress p{summary.sent, summary.failed, elapsed.count(), -1};
        if (config_.durationSeconds) {
            p.remaining = std::max(0.0, std::chrono::duration<double>(end - now).count());
        } else if (!openTotal && seq > 0) {
            const double rate = config_.rate ? *config_.rate : seq / std::max(p.elapsed, 1e-9);
            p.remaining = static_cast<double>(asked - seq) / rate;
        }
        onProgress(p);
    };

    std::vector<std::string> batch;
    bool exhausted = false;
    bool ended = false;
    while (!exhausted && !ended && seq < asked && StopSignal() == 0) {
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        progress(now);
        const std::uint64_t most = std::min<std::uint64_t>(asked - seq, outlet->MaxBatch());
        const std::uint64_t due = pace.Due(now, most);
        if (due == 0) {
            SleepUntil(std::min({pace.Wake(), end, nextProgress}));
            continue;
        }
        std::uint64_t built = 0;
        std::size_t ready = 0;
        std::size_t bytes = 0;
        while (built < due && bytes < outlet->MaxBatchBytes()) {
            // Lines from a pipe go out as they come, not once a batch is full.
            if (built > 0 && !source->Ready()) break;
            if (batch.size() <= ready) batch.emplace_back();
            try {
                if (!builder.Build(*source, seq + 1, batch[ready], untilEnd)) {
                    exhausted = true;
                    break;
                }
            } catch (const EIdException& e) {
                // --size cannot hold it: this message fails, the next may fit.
                ++seq;
                ++built;
                fail(e.what());
                continue;
            } catch (const ETemplateError& e) {
                // A line whose placeholders do not expand.
                ++seq;
                ++built;
                fail(e.what());
                continue;
            }
            ++seq;
            ++built;
            bytes += batch[ready].size();
            ++ready;
        }
        if (ready > 0) {
            const OutletTally tally = outlet->Send(std::span(batch.data(), ready));
            account(tally);
            ended = tally.endRun;
        }
        pace.Took(built, Clock::now());
    }

    account(outlet->Close());
    summary.connects = outlet->Connects();
    if (openTotal) {
        // An open total asked for what was tried.
        summary.notAttempted = 0;
    } else {
        summary.notAttempted += asked - seq;
    }
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.stopSignal = StopSignal();
    return summary;
}

}  // namespace lumbrelle::cli
