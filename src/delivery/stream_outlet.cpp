#include "delivery/stream_outlet.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/stream_connection.h"

namespace lumbrelle {

namespace {

// How long the end of a run waits for a TLS receiver's close_notify, which
// carries any refusal of what the connection carried.
constexpr auto kCloseWait = std::chrono::seconds(1);

}  // namespace

// One TCP connection, plain or with TLS over it, and its books.
class StreamOutlet::Connection {
public:
    explicit Connection(const StreamOutletOptions& options) : options_(options) {
        if (!options.tls) {
            plain_.emplace(options.endpoints, options.connectTimeout, options.writeTimeout);
        }
    }

    std::string buffer;              // this batch's frames
    std::vector<std::size_t> ends;   // where each frame of buffer ends
    std::uint64_t provisional = 0;   // written, awaiting the TLS verdict
    std::uint64_t sinceConnect = 0;  // counted sent since the connect
    std::exception_ptr openFailure;  // a parallel open's failure, not reported yet

    /// Connects when not connected; true when it made a new connection.
    bool Open() {
        if (openFailure) {
            std::exception_ptr failure;
            std::swap(failure, openFailure);
            std::rethrow_exception(failure);
        }
        bool made = false;
        if (plain_) {
            made = plain_->EnsureConnected();
        } else if (!tls_) {
            tls_ = TlsClient::Connect(options_.endpoints, options_.host, *options_.tls,
                                      static_cast<int>(options_.connectTimeout.count()));
            // Like plain TCP: without --timeout a write waits for the receiver.
            tls_->SetTimeout(static_cast<int>(options_.writeTimeout.count()));
            ++tlsConnects_;
            made = true;
        }
        if (made) sinceConnect = 0;
        return made;
    }

    bool Tls() const { return !plain_; }
    /// Connections made so far, reconnects inside a write included.
    std::uint64_t Connects() const {
        return plain_ ? static_cast<std::uint64_t>(plain_->ConnectCount()) : tlsConnects_;
    }
    bool Connected() const { return plain_ ? plain_->Handle() >= 0 : tls_ != nullptr; }

    /// Writes buffer; `written` counts what went out, also on a throw. A
    /// TLS batch is whole or nothing: a record cut short is no message the
    /// receiver can use.
    void Write(std::size_t& written, const OutletStop& stop) {
        written = 0;
        if (plain_) {
            plain_->Write(buffer, written, [&](std::size_t done) {
                if (!stop.Requested()) return false;
                // Stop between messages, never inside one, unless the
                // receiver will not take the rest of it in time.
                return done == 0 || std::binary_search(ends.begin(), ends.end(), done) ||
                       stop.Pressing();
            });
            return;
        }
        try {
            tls_->Write(buffer, [&] { return stop.Requested(); });
        } catch (...) {
            tls_.reset();
            throw;
        }
        written = buffer.size();
    }

    /// Whether the receiver may still refuse what this connection carried.
    /// Throws TlsRefused when it just did.
    bool VerdictPending() {
        if (!tls_) return false;
        try {
            return tls_->VerdictPending();
        } catch (...) {
            tls_.reset();
            throw;
        }
    }

    std::chrono::steady_clock::time_point VerdictDeadline() const {
        return tls_ ? tls_->VerdictDeadline() : std::chrono::steady_clock::time_point{};
    }

    void Drop() {
        if (plain_) plain_->Close();
        tls_.reset();
    }

    /// Ends the connection in order. The receiver's refusal of what it
    /// carried (TLS only), "" when none.
    std::string Close(std::chrono::steady_clock::time_point deadline) {
        if (plain_) {
            plain_->Close();
            return {};
        }
        if (!tls_) return {};
        std::string refusal;
        try {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            tls_->Close(static_cast<int>(std::max<std::int64_t>(1, left.count())));
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        tls_.reset();
        return refusal;
    }

private:
    const StreamOutletOptions& options_;
    std::optional<StreamConnection> plain_;
    std::unique_ptr<TlsClient> tls_;
    std::uint64_t tlsConnects_ = 0;
};

StreamOutlet::StreamOutlet(StreamOutletOptions options, OutletStop stop)
    : options_(std::move(options)), stop_(std::move(stop)) {
    for (int i = 0; i < std::max(1, options_.connections); ++i) {
        connections_.push_back(std::make_unique<Connection>(options_));
    }
}

StreamOutlet::~StreamOutlet() = default;

void StreamOutlet::OpenAll() {
    // A TLS handshake costs round trips and CPU on both sides: several
    // connections open side by side rather than one after another. A
    // failure is kept for the connection's first messages, so each
    // connection is tried once.
    std::vector<std::thread> openers;
    for (auto& connection : connections_) {
        openers.emplace_back([c = connection.get()] {
            try {
                c->Open();
            } catch (...) {
                c->openFailure = std::current_exception();
            }
        });
    }
    for (std::thread& opener : openers) opener.join();
}

OutletTally StreamOutlet::Send(std::span<const std::string> batch) {
    OutletTally tally;
    for (auto& connection : connections_) {
        connection->buffer.clear();
        connection->ends.clear();
    }
    for (const std::string& message : batch) {
        Connection& connection = *connections_[next_];
        next_ = (next_ + 1) % connections_.size();
        AppendFrame(connection.buffer, message, options_.framing);
        connection.ends.push_back(connection.buffer.size());
    }
    if (!opened_) {
        opened_ = true;
        if (connections_.size() > 1) OpenAll();
    }
    for (auto& connection : connections_) {
        if (!connection->ends.empty()) Deliver(*connection, tally);
    }
    // Verdicts that came in meanwhile for connections this batch left alone.
    for (auto& connection : connections_) {
        if (connection->provisional == 0) continue;
        try {
            if (connection->VerdictPending()) continue;
            tally.sent += connection->provisional;
            connection->sinceConnect += connection->provisional;
        } catch (const TlsRefused& e) {
            tally.Fail(connection->provisional + connection->sinceConnect, e.what());
            tally.retracted += connection->sinceConnect;
            connection->sinceConnect = 0;
            ended_ = true;
        }
        connection->provisional = 0;
    }
    tally.endRun = ended_;
    return tally;
}

void StreamOutlet::Deliver(Connection& c, OutletTally& tally) {
    const std::uint64_t count = c.ends.size();
    if (ended_ || stop_.Requested()) {
        tally.notAttempted += count;
        return;
    }
    try {
        c.Open();
    } catch (const TlsRefused& e) {
        tally.Fail(count, e.what());
        ended_ = true;
        return;
    } catch (const std::exception& e) {
        // A connect the user stopped tried nothing.
        if (stop_.Requested()) {
            tally.notAttempted += count;
        } else {
            tally.Fail(count, e.what());
        }
        return;
    }
    std::size_t written = 0;
    bool pending = false;
    std::string error;
    try {
        c.Write(written, stop_);
        pending = c.VerdictPending();
    } catch (const TlsRefused& e) {
        // The receiver threw away everything this session carried.
        tally.Fail(count + c.provisional + c.sinceConnect, e.what());
        tally.retracted += c.sinceConnect;
        c.provisional = 0;
        c.sinceConnect = 0;
        ended_ = true;
        return;
    } catch (const WriteTimeout& e) {
        // The receiver stopped reading: waiting on would only time out
        // again for every later message.
        error = e.what();
        ended_ = true;
        c.Drop();
    } catch (const std::exception& e) {
        error = e.what();
    }
    const auto whole = static_cast<std::uint64_t>(
        std::upper_bound(c.ends.begin(), c.ends.end(), written) - c.ends.begin());
    if (pending) {
        c.provisional += whole;
    } else {
        tally.sent += whole + c.provisional;
        c.sinceConnect += whole + c.provisional;
        c.provisional = 0;
    }
    if (!error.empty()) {
        tally.Fail(count - whole, error);
        // Written before a verdict on a session that broke: no receiver is
        // known to have taken them.
        if (!c.Connected() && c.provisional > 0) {
            tally.Fail(c.provisional, error);
            c.provisional = 0;
        }
    } else if (whole < count) {
        // Stopped by the user: the message cut short is lost, the ones after
        // it were never tried.
        const bool cut = written > 0 && !std::binary_search(c.ends.begin(), c.ends.end(), written);
        if (cut) {
            tally.Fail(1,
                       "interrupted while the receiver was not reading: a message was cut short");
            c.Drop();
        }
        tally.notAttempted += count - whole - (cut ? 1 : 0);
    }
}

std::uint64_t StreamOutlet::Provisional() const {
    std::uint64_t total = 0;
    for (const auto& connection : connections_) total += connection->provisional;
    return total;
}

std::uint64_t StreamOutlet::Connects() const {
    std::uint64_t total = 0;
    for (const auto& connection : connections_) total += connection->Connects();
    return total;
}

OutletTally StreamOutlet::Close() {
    OutletTally tally;
    // One wait for all: the close_notify answers, and the verdicts still
    // pending, which ran side by side since the connections opened.
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (const auto& connection : connections_) {
        if (connection->provisional > 0) {
            deadline = std::max(deadline, connection->VerdictDeadline());
        }
    }
    for (auto& connection : connections_) {
        const std::string refusal = connection->Close(deadline);
        if (!refusal.empty()) {
            tally.Fail(connection->provisional + connection->sinceConnect, refusal);
            tally.retracted += connection->sinceConnect;
        } else {
            tally.sent += connection->provisional;
        }
        connection->provisional = 0;
        connection->sinceConnect = 0;
    }
    return tally;
}

}  // namespace lumbrelle
