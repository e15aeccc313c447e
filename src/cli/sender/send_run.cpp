#include "cli/sender/send_run.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "cli/common/stop_signals.h"
#include "cli/sender/message_source.h"
#include "common/exceptions.h"
#include "common/local_address.h"
#include "common/pacer.h"
#include "common/schedule.h"
#include "delivery/mark.h"
#include "net/datagram_sender.h"
#include "net/endpoint.h"
#include "net/stream_connection.h"
#include "net/tls/tls_client.h"
#include "relp/relp_client.h"
#include "syslog/rfc3164.h"
#include "syslog/rfc5424.h"

namespace lumbrelle::cli {

namespace {

// The window waits this long for a TCP connect.
constexpr int kConnectTimeoutMs = 5000;
// Unpaced batches: enough to amortise a system call, small enough to notice
// a signal or the end of a duration quickly.
constexpr std::size_t kUdpBatch = 64;
constexpr std::size_t kTcpBatch = 1024;
constexpr std::size_t kTcpBatchBytes = 256 * 1024;
constexpr char kPadding = 'x';

std::int64_t RealtimeUs(bool precise) {
    // The coarse clock (a tick old at most) costs a third of the precise
    // one; an RFC 3164 header shows whole seconds only.
    timespec now{};
    ::clock_gettime(precise ? CLOCK_REALTIME : CLOCK_REALTIME_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void SleepUntil(std::int64_t deadlineNs) {
    timespec when{static_cast<time_t>(deadlineNs / 1000000000),
                  static_cast<long>(deadlineNs % 1000000000)};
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

std::uint32_t NewRunId() {
    std::random_device source;
    return static_cast<std::uint32_t>(source());
}

// Builds the wire text of each message: the template or line, the mark, the
// header, the size. One per run; its buffers are reused for every message.
class MessageBuilder {
public:
    MessageBuilder(const SendConfig& config, std::uint32_t run, std::string hostField)
        : config_(config), run_(FormatRunId(run)) {
        if (config.raw) return;
        if (config.format == MessageFormat::kRfc5424) {
            Rfc5424Fields fields = config.fields;
            fields.hostname = std::move(hostField);
            rfc5424_.emplace(config.facility, config.severity, fields);
        } else {
            rfc3164_.emplace(config.facility, config.severity, std::move(hostField),
                             config.transport == Transport::kUdp);
        }
        if (config.size) {
            target_ = config.transport != Transport::kTcp
                          ? *config.size
                          : *MessageLengthForFrame(*config.size, config.framing);
        } else if (config.mark && rfc3164_ && rfc3164_->datagram()) {
            // The datagram's 1024-byte cut would take the mark off a long
            // text; the text is cut before the mark instead.
            limit_ = Rfc3164Formatter::kMaxDatagram;
        }
    }

    /// The message (without framing) for seq into out. False when the
    /// source ran out. Throws EIdException when --size cannot hold it.
    bool Build(MessageSource& source, std::uint64_t seq, std::string& out) {
        const bool precise = config_.mark || rfc5424_ || source.UsesTime();
        const std::int64_t timeUs = RealtimeUs(precise);
        // A constant text in a header that shows whole seconds gives the same
        // bytes all second long: build them once per second.
        const bool constant = !precise && source.Constant();
        if (constant && timeUs / 1000000 == constantSecond_) {
            out = constant_;
            return true;
        }
        text_.clear();
        if (!source.Next(text_, seq, timeUs)) return false;
        const std::size_t bodyLength = text_.size();
        if (config_.mark) {
            text_ += ' ';
            text_ += kMarkPrefix;
            text_ += run_;
            text_ += '.';
            text_ += std::to_string(seq);
            text_ += '.';
            text_ += std::to_string(timeUs);
        }
        if (target_) {
            Fit(bodyLength, *target_, true);
        } else if (limit_ && Length() > *limit_) {
            Fit(bodyLength, *limit_, false);
        }
        out.clear();
        if (rfc5424_) {
            rfc5424_->Append(out, timeUs, text_);
        } else if (rfc3164_) {
            rfc3164_->Append(out, timeUs, text_);
        } else {
            out += text_;
        }
        if (constant) {
            constant_ = out;
            constantSecond_ = timeUs / 1000000;
        }
        return true;
    }

private:
    std::size_t Length() const {
        return rfc5424_   ? rfc5424_->Length(text_)
               : rfc3164_ ? rfc3164_->Length(text_)
                          : text_.size();
    }

    // Pads (pad) or cuts the body, the text before the mark, until the
    // message is exactly `length` bytes. The colon rule of datagrams can add
    // a byte as the body changes, hence a few rounds.
    void Fit(std::size_t bodyLength, std::size_t length, bool pad) {
        for (int round = 0; round < 4; ++round) {
            const std::size_t now = Length();
            if (now == length) return;
            if (now < length) {
                if (!pad) return;
                text_.insert(bodyLength, length - now, kPadding);
                bodyLength += length - now;
                continue;
            }
            const std::size_t cut = std::min(now - length, bodyLength);
            if (cut == 0) break;
            text_.erase(bodyLength - cut, cut);
            bodyLength -= cut;
        }
        if (Length() != length)
            throw EIdException("a message cannot be made " + std::to_string(length) +
                               " bytes long: its header" + (config_.mark ? " and mark" : "") +
                               " alone take " + std::to_string(Length() - bodyLength) + " bytes");
    }

    const SendConfig& config_;
    std::string run_;
    std::optional<Rfc3164Formatter> rfc3164_;
    std::optional<Rfc5424Formatter> rfc5424_;
    std::optional<std::size_t> target_;
    std::optional<std::size_t> limit_;
    std::string text_;
    std::string constant_;
    std::int64_t constantSecond_ = -1;
};

// How many messages may go now; the run's pace.
class Pace {
public:
    Pace(const SendConfig& config, std::int64_t startNs)
        : mode_(config.rate         ? Mode::kRate
                : config.intervalMs ? Mode::kInterval
                                    : Mode::kFree),
          pacer_(config.rate.value_or(1.0), startNs),
          interval_(startNs,
                    std::max<std::int64_t>(1, std::llround(config.intervalMs.value_or(1.0) * 1e6))),
          nextTickNs_(interval_.Deadline(1)) {}

    /// Messages due now (at most `most`); 0 means wait until WakeNs().
    std::uint64_t Due(std::int64_t nowNs, std::uint64_t most) {
        switch (mode_) {
            case Mode::kRate:
                return std::min(pacer_.Due(nowNs), most);
            case Mode::kInterval:
                return nowNs >= nextTickNs_ ? std::min<std::uint64_t>(1, most) : 0;
            case Mode::kFree:
                break;
        }
        return most;
    }

    void Took(std::uint64_t count, std::int64_t nowNs) {
        if (mode_ == Mode::kRate) pacer_.Take(count, nowNs);
        if (mode_ == Mode::kInterval && count > 0) {
            // The window's timer: missed ticks are not made up.
            nextTickNs_ = interval_.NextAfterTick(interval_.PassedBy(nowNs), nowNs);
        }
    }

    std::int64_t WakeNs() const { return mode_ == Mode::kRate ? pacer_.NextNs() : nextTickNs_; }

private:
    enum class Mode { kFree, kRate, kInterval };
    Mode mode_;
    Pacer pacer_;
    Schedule interval_;
    std::int64_t nextTickNs_;
};

// A receiver that went away gets this long to come back when --timeout
// does not say; librelp's own default.
constexpr int kRelpDefaultTimeoutMs = 90000;

RelpClientOptions RelpOptions(const SendConfig& config) {
    RelpClientOptions options;
    options.timeoutMs = config.timeoutMs > 0 ? config.timeoutMs : kRelpDefaultTimeoutMs;
    options.tls = config.tls;
    options.files = {config.caFile, config.certFile, config.keyFile, config.insecure};
    // Ctrl-C ends the wait for a receiver that went away at once, and the
    // wait for acknowledgements once the grace is over.
    options.giveUp = [] { return StopSignal() != 0; };
    options.abandon = StopPressingFlag();
    return options;
}

// One outgoing byte stream of the run: plain TCP, or TLS over it.
class OutStream {
public:
    virtual ~OutStream() = default;
    /// Connects when not connected; true when it made a new connection.
    virtual bool EnsureConnected() = 0;
    /// Writes all of bytes; `written` counts what went out, also on a throw.
    virtual void Write(std::string_view bytes, std::size_t& written,
                       const std::function<bool(std::size_t)>& giveUp) = 0;
    /// Ends the stream in order. The text of a refusal the receiver sent
    /// about what this connection carried (TLS only), "" when none.
    virtual std::string Close() = 0;
};

class PlainStream : public OutStream {
public:
    PlainStream(std::vector<Endpoint> endpoints, int connectTimeoutMs, int writeTimeoutMs)
        : connection_(std::move(endpoints), std::chrono::milliseconds(connectTimeoutMs),
                      std::chrono::milliseconds(writeTimeoutMs)) {}
    bool EnsureConnected() override { return connection_.EnsureConnected(); }
    void Write(std::string_view bytes, std::size_t& written,
               const std::function<bool(std::size_t)>& giveUp) override {
        connection_.Write(bytes, written, giveUp);
    }
    std::string Close() override {
        connection_.Close();
        return {};
    }

private:
    StreamConnection connection_;
};

// TLS writes each batch whole or fails it whole: a record cut short is not
// a message the receiver can use, so nothing of a failed batch counts.
class TlsStream : public OutStream {
public:
    TlsStream(const SendConfig& config, std::vector<Endpoint> endpoints, int connectTimeoutMs)
        : host_(config.host),
          endpoints_(std::move(endpoints)),
          connectTimeoutMs_(connectTimeoutMs) {
        options_.caFile = config.caFile;
        options_.certFile = config.certFile;
        options_.keyFile = config.keyFile;
        options_.insecure = config.insecure;
        writeTimeoutMs_ = config.timeoutMs;
    }
    bool EnsureConnected() override {
        if (client_) return false;
        client_ = TlsClient::Connect(endpoints_, host_, options_, connectTimeoutMs_);
        // Like plain TCP: without --timeout a write waits for the receiver.
        client_->SetTimeout(writeTimeoutMs_);
        return true;
    }
    void Write(std::string_view bytes, std::size_t& written,
               const std::function<bool(std::size_t)>& giveUp) override {
        written = 0;
        try {
            // A TLS batch is whole or nothing: asked with nothing written.
            client_->Write(bytes, [&giveUp] { return giveUp && giveUp(0); });
        } catch (...) {
            client_.reset();
            throw;
        }
        written = bytes.size();
    }
    std::string Close() override {
        if (!client_) return {};
        std::string refusal;
        try {
            client_->Close(kCloseWaitMs);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        client_.reset();
        return refusal;
    }

private:
    // How long the end of a run waits for the receiver's close_notify.
    static constexpr int kCloseWaitMs = 1000;
    std::string host_;
    std::vector<Endpoint> endpoints_;
    int connectTimeoutMs_;
    int writeTimeoutMs_ = 0;
    TlsClientOptions options_;
    std::unique_ptr<TlsClient> client_;
};

}  // namespace

SendRun::SendRun(SendConfig config) : config_(std::move(config)) {}

SendSummary SendRun::Run() {
    SendSummary summary;
    const std::uint32_t runId = NewRunId();
    summary.run = FormatRunId(runId);
    const bool tcp = config_.transport == Transport::kTcp;
    const bool relpRun = config_.transport == Transport::kRelp;
    const auto fail = [&summary](std::uint64_t count, const std::string& text) {
        summary.failed += count;
        if (summary.firstError.empty()) summary.firstError = text;
    };

    // Everything that does not change per message is found once: the
    // target's addresses and the host field (the window looks both up anew
    // for every datagram).
    std::vector<Endpoint> endpoints;
    std::string hostField;
    try {
        endpoints =
            ResolveEndpoints(config_.host, config_.port, tcp || relpRun ? SOCK_STREAM : SOCK_DGRAM);
        summary.target = endpoints.front().Text();
        if (config_.hostname) {
            hostField = *config_.hostname;
        } else if (!config_.raw && config_.format == MessageFormat::kRfc3164 &&
                   config_.transport == Transport::kUdp) {
            // The message object's source: the own name's first IPv4 address.
            hostField = CurrentLocalAddress().Address();
        } else {
            hostField = OwnHostName();
        }
    } catch (const std::exception& e) {
        fail(0, e.what());
        return summary;
    }

    std::unique_ptr<MessageSource> source;
    const bool more = config_.count || config_.durationSeconds;
    if (config_.file) {
        source = std::make_unique<MessageSource>(*config_.file, config_.expand, more, runId);
    } else {
        source = std::make_unique<MessageSource>(config_.message, runId);
    }
    MessageBuilder builder(config_, runId, hostField);

    std::unique_ptr<DatagramSender> datagrams;
    std::vector<std::unique_ptr<OutStream>> streams;
    std::unique_ptr<RelpClient> relp;
    const int connectTimeoutMs = config_.timeoutMs > 0 ? config_.timeoutMs : kConnectTimeoutMs;
    try {
        if (relpRun) {
            relp = std::make_unique<RelpClient>(endpoints, config_.host, RelpOptions(config_));
            ++summary.connects;
        } else if (tcp && config_.tls) {
            for (int i = 0; i < config_.connections; ++i) {
                streams.push_back(
                    std::make_unique<TlsStream>(config_, endpoints, connectTimeoutMs));
            }
        } else if (tcp) {
            for (int i = 0; i < config_.connections; ++i) {
                streams.push_back(
                    std::make_unique<PlainStream>(endpoints, connectTimeoutMs, config_.timeoutMs));
            }
        } else {
            datagrams = std::make_unique<DatagramSender>(
                endpoints.front(), std::chrono::milliseconds(config_.timeoutMs));
        }
    } catch (const std::exception& e) {
        // A RELP session is opened before the first message; when it cannot
        // be, the messages asked for are failed, as a refused TCP connect
        // fails its batch.
        fail(relpRun && config_.count && !config_.file ? *config_.count : 0, e.what());
        return summary;
    }

    // Without --count or --duration: one message, or each line of the file once.
    const std::uint64_t total = config_.count                             ? *config_.count
                                : config_.durationSeconds || config_.file ? UINT64_MAX
                                                                          : 1;
    const std::int64_t startNs = MonotonicNs();
    const std::int64_t endNs =
        config_.durationSeconds
            ? startNs + static_cast<std::int64_t>(*config_.durationSeconds * 1e9)
            : INT64_MAX;
    Pace pace(config_, startNs);
    // The bucket holds half a millisecond of messages; a wake-up later than
    // that costs rate. The default timer slack adds 50 us to every sleep.
    if (config_.rate || config_.intervalMs) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::uint64_t seq = 0;  // the last message built
    bool exhausted = false;
    std::int64_t nextProgressNs = startNs + 1'000'000'000;

    std::string message;
    std::vector<std::string> datagramBatch;
    std::vector<std::string_view> datagramViews;
    std::vector<std::string> tcpBuffers(streams.size());
    // Messages each stream carried since its connect, for a TLS receiver
    // that refuses the session only when it ends.
    std::vector<std::uint64_t> sinceConnect(streams.size());
    std::vector<std::vector<std::size_t>> frameEnds(streams.size());

    const auto progress = [&](std::int64_t nowNs) {
        if (!onProgress || nowNs < nextProgressNs) return;
        nextProgressNs = nowNs + 1'000'000'000;
        SendProgress p{summary.sent, summary.failed, (nowNs - startNs) / 1e9, -1};
        if (config_.durationSeconds) {
            p.remaining = std::max(0.0, (endNs - nowNs) / 1e9);
        } else if (config_.count && seq > 0) {
            const double rate = config_.rate ? *config_.rate : seq / std::max(p.elapsed, 1e-9);
            p.remaining = static_cast<double>(total - seq) / rate;
        }
        onProgress(p);
    };

    // Builds message seq + 1 into `into`. One that cannot be built counts as
    // failed and is skipped; the end of the input ends the run.
    enum class Built { kReady, kSkipped, kNoMore };
    const auto buildNext = [&](std::string& into) {
        try {
            if (!builder.Build(*source, seq + 1, into)) {
                exhausted = true;
                return Built::kNoMore;
            }
        } catch (const EIdException& e) {
            ++seq;
            fail(1, e.what());
            return Built::kSkipped;
        }
        ++seq;
        return Built::kReady;
    };

    bool givenUp = false;
    while (!exhausted && !givenUp && seq < total && StopSignal() == 0) {
        std::int64_t nowNs = MonotonicNs();
        if (nowNs >= endNs) break;
        progress(nowNs);
        const std::uint64_t most =
            std::min<std::uint64_t>(total - seq, tcp ? kTcpBatch : kUdpBatch);
        const std::uint64_t due = pace.Due(nowNs, most);
        if (due == 0) {
            SleepUntil(std::min({pace.WakeNs(), endNs, nextProgressNs}));
            continue;
        }

        std::uint64_t built = 0;
        if (relpRun) {
            for (; built < due && !givenUp; ++built) {
                const Built b = buildNext(message);
                if (b == Built::kNoMore) break;
                if (b == Built::kSkipped) continue;
                try {
                    relp->Send(message);
                } catch (const std::exception& e) {
                    // The receiver did not come back within the time-out.
                    fail(1, e.what());
                    givenUp = true;
                }
            }
            summary.sent = relp->Acknowledged();
        } else if (!tcp) {
            // Built first, then handed to the kernel in one sendmmsg; a
            // datagram it refuses is sent again alone to learn why.
            std::size_t ready = 0;
            for (; built < due; ++built) {
                if (datagramBatch.size() <= ready) datagramBatch.emplace_back();
                const Built b = buildNext(datagramBatch[ready]);
                if (b == Built::kNoMore) break;
                if (b == Built::kReady) ++ready;
            }
            datagramViews.assign(datagramBatch.begin(),
                                 datagramBatch.begin() + static_cast<std::ptrdiff_t>(ready));
            std::size_t done = 0;
            while (done < ready) {
                const std::size_t sent =
                    datagrams->SendBatch(datagramViews.data() + done, ready - done);
                summary.sent += sent;
                done += sent;
                if (done == ready) break;
                try {
                    datagrams->Send(datagramViews[done]);
                    ++summary.sent;
                } catch (const std::exception& e) {
                    fail(1, e.what());
                }
                ++done;
            }
        } else {
            for (auto& buffer : tcpBuffers) buffer.clear();
            for (auto& ends : frameEnds) ends.clear();
            std::size_t bytes = 0;
            for (; built < due && bytes < kTcpBatchBytes; ++built) {
                const Built b = buildNext(message);
                if (b == Built::kNoMore) break;
                if (b == Built::kSkipped) continue;
                const std::size_t index = (seq - 1) % streams.size();
                AppendFrame(tcpBuffers[index], message, config_.framing);
                frameEnds[index].push_back(tcpBuffers[index].size());
                bytes += FramedLength(message.size(), config_.framing);
            }
            for (std::size_t i = 0; i < streams.size(); ++i) {
                const std::vector<std::size_t>& ends = frameEnds[i];
                if (ends.empty()) continue;
                OutStream& stream = *streams[i];
                try {
                    if (stream.EnsureConnected()) {
                        ++summary.connects;
                        sinceConnect[i] = 0;
                    }
                } catch (const std::exception& e) {
                    fail(ends.size(), e.what());
                    continue;
                }
                std::size_t written = 0;
                std::string error;
                try {
                    if (givenUp)
                        throw WriteTimeout(summary.target,
                                           std::chrono::milliseconds(config_.timeoutMs));
                    // Asked once a stop is requested: stop between messages,
                    // never inside one, unless the stop is pressing.
                    stream.Write(tcpBuffers[i], written, [&](std::size_t done) {
                        return done == 0 || std::binary_search(ends.begin(), ends.end(), done);
                    });
                } catch (const WriteTimeout& e) {
                    // The receiver stopped reading: waiting on would only
                    // time out again for every later message.
                    error = e.what();
                    givenUp = true;
                    stream.Close();
                } catch (const std::exception& e) {
                    error = e.what();
                }
                const auto whole = static_cast<std::uint64_t>(
                    std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
                summary.sent += whole;
                sinceConnect[i] += whole;
                if (!error.empty()) {
                    fail(ends.size() - whole, error);
                } else if (whole < ends.size()) {
                    // Stopped by a signal: the message cut short is lost,
                    // the ones after it were never tried.
                    const bool cut =
                        written > 0 && !std::binary_search(ends.begin(), ends.end(), written);
                    if (cut) {
                        fail(1,
                             "interrupted while the receiver was not reading: a message was cut "
                             "short");
                        stream.Close();
                    }
                }
            }
        }
        pace.Took(built, MonotonicNs());
    }

    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string refusal = streams[i]->Close();
        if (!refusal.empty()) {
            summary.sent -= sinceConnect[i];
            fail(sinceConnect[i], refusal);
        }
    }
    if (relp) {
        // Only an answered close proves the last window's acknowledgements.
        try {
            relp->Close();
        } catch (const std::exception& e) {
            if (summary.firstError.empty()) summary.firstError = e.what();
        }
        summary.sent = relp->Acknowledged();
        summary.connects += relp->Reconnects();
        const std::uint64_t unconfirmed = relp->Submitted() - relp->Acknowledged();
        if (unconfirmed > 0) fail(unconfirmed, "not acknowledged by the receiver");
    }
    summary.seconds = (MonotonicNs() - startNs) / 1e9;
    summary.stopSignal = StopSignal();
    return summary;
}

}  // namespace lumbrelle::cli
