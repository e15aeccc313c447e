#include "relp/relp_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/exceptions.h"
#include "common/sigpipe_guard.h"
#include "common/stop.h"
#include "common/wait.h"
#include "net/connect.h"
#include "net/error.h"
#include "relp/relp_engine.h"

namespace lumbrelle {

namespace {

unsigned char* Text(const std::string& s) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(s.c_str()));
}

char* Chars(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

int WholeSeconds(int ms) {
    return std::max(1, (ms + 999) / 1000);
}

// Codes after which librelp has marked the session broken and a reconnect
// (with the unacknowledged messages sent again) is the way on.
bool SessionBroken(relpRetVal code) {
    return code == RELP_RET_SESSION_BROKEN || code == RELP_RET_TIMED_OUT ||
           code == RELP_RET_IO_ERR || code == RELP_RET_SESSION_CLOSED;
}

// How long a connect may take to prove that the receiver is there, after
// librelp timed out opening the session.
constexpr std::chrono::milliseconds kTimedOutProbe{1000};

// The pause between two attempts, cut short by a stop request.
void Pause(int ms) {
    WaitReady(StopRequestedFd(), POLLIN, Deadline::In(std::chrono::milliseconds(ms)), -1);
}

}  // namespace

struct RelpClient::Engine {
    explicit Engine(bool tls) : handle(tls) {}
    ~Engine() {
        // Destroying a client sends "close", maybe to a receiver long gone.
        SigpipeGuard quiet;
        if (client != nullptr) relpEngineCltDestruct(handle.get(), &client);
    }
    relp_detail::EngineHandle handle;
    relpClt_t* client = nullptr;
    std::string host;     // the name the receiver's certificate must bear
    std::string address;  // what librelp connects to: the resolved address
    std::string port;
};

RelpClient::RelpClient(const std::string& host, int port, const RelpClientOptions& options)
    : RelpClient(ResolveEndpoints(host, port, SOCK_STREAM), host, options) {}

RelpClient::RelpClient(const std::vector<Endpoint>& endpoints, const std::string& host,
                       const RelpClientOptions& options)
    : engine_(std::make_unique<Engine>(options.tls)),
      peer_(HostPortText(host, endpoints.empty() ? 0 : endpoints.front().Port())),
      options_(options) {
    if (options_.window < 1) throw RelpError("the RELP window must be at least 1");
    if (endpoints.empty()) throw RelpError("no address to reach " + host + " at");
    endpoint_ = endpoints.front();
    engine_->host = host;
    // librelp resolves a name itself; handing it the address already found
    // keeps the run to one resolution and the probe below on the same address.
    engine_->address = endpoint_.HostText();
    engine_->port = std::to_string(endpoint_.Port());
    if (options_.abandon != nullptr) {
        // Nothing is owed while the session opens: the first stop request ends it.
        relpEngineSetShutdownImmdtPtr(engine_->handle.get(), StopRequestedFlag());
    }
    opening_ = true;
    const relpRetVal connected = Open();
    if (Abandoned()) ThrowAbandoned("opening the session");
    opening_ = false;
    if (options_.abandon != nullptr) {
        relpEngineSetShutdownImmdtPtr(engine_->handle.get(), options_.abandon);
    }
    if (connected != RELP_RET_OK) ThrowOpenFailure(connected);
}

void RelpClient::ThrowOpenFailure(int code) {
    const auto connected = static_cast<relpRetVal>(code);
    if (connected == RELP_RET_IO_ERR || connected == RELP_RET_TIMED_OUT) {
        // librelp connects by itself and keeps no errno: one plain connect to
        // the same address learns why, in the words every transport uses.
        // After a time-out librelp cannot say whether the connect or the
        // answer to the open was missing; a short probe tells them apart
        // without making the user wait the whole time-out again.
        const auto budget =
            connected == RELP_RET_TIMED_OUT
                ? std::min(kTimedOutProbe, std::chrono::milliseconds(options_.timeoutMs))
                : std::chrono::milliseconds(options_.timeoutMs);
        try {
            ConnectWithin({endpoint_}, budget, StopRequestedFd());
        } catch (const ConnectError& e) {
            if (e.Stopped()) ThrowAbandoned("opening the session");
            throw;
        }
    }
    // librelp's report of a plain connect failure only repeats the code.
    const std::string detail =
        connected == RELP_RET_IO_ERR ? std::string() : engine_->handle.LastError();
    throw RelpError("cannot open a RELP session with " + peer_ + ": " +
                    relp_detail::CodeText(connected) + (detail.empty() ? "" : ": " + detail));
}

// librelp's client destructor closes the session and waits for the
// receiver's answer within the time-out.
RelpClient::~RelpClient() = default;

relpRetVal RelpClient::Open() {
    Engine& e = *engine_;
    if (e.client != nullptr) relpEngineCltDestruct(e.handle.get(), &e.client);
    e.handle.ClearError();
    if (relpEngineCltConstruct(e.handle.get(), &e.client) != RELP_RET_OK) {
        throw RelpError("cannot set up a RELP client");
    }
    relpCltSetUsrPtr(e.client, &e.handle);
    relpCltSetWindowSize(e.client, options_.window);
    relpCltSetTimeout(e.client, static_cast<unsigned>(WholeSeconds(options_.timeoutMs)));
    relpCltSetConnTimeout(e.client, WholeSeconds(options_.timeoutMs));
    if (options_.tls) {
        if (relpCltEnableTLS(e.client) != RELP_RET_OK) {
            throw RelpError("librelp cannot do TLS: " + e.handle.LastError());
        }
        const TlsFiles& files = options_.files;
        if (!files.caFile.empty()) relpCltSetCACert(e.client, Chars(files.caFile));
        if (!files.certFile.empty()) relpCltSetOwnCert(e.client, Chars(files.certFile));
        if (!files.keyFile.empty()) relpCltSetPrivKey(e.client, Chars(files.keyFile));
        if (!files.insecure && IsAddressLiteral(e.host)) {
            // librelp matches only DNS names and the common name, never an
            // IP address entry: for an address, the chain alone is checked.
            relpCltSetAuthMode(e.client, const_cast<char*>("certvalid"));
        } else if (!files.insecure) {
            // "name": the chain must be valid and a name in the certificate
            // must be the host we were asked to reach.
            relpCltSetAuthMode(e.client, const_cast<char*>("name"));
            relpCltAddPermittedPeer(e.client, Chars(e.host));
        }
    }
    SigpipeGuard quiet;
    return relpCltConnect(e.client, 0, Text(e.port), Text(e.address));
}

void RelpClient::Reconnect(const std::string& why) {
    const Deadline deadline = Deadline::In(std::chrono::milliseconds(options_.timeoutMs));
    for (;;) {
        if (Abandoned()) ThrowAbandoned("reconnecting (" + why + ")");
        const relpRetVal result = relpCltReconnect(engine_->client);
        // An abandoned open can read as a success: librelp skips the wait
        // for the receiver's answer and carries on as if it had come.
        if (Abandoned()) ThrowAbandoned("reconnecting (" + why + ")");
        if (result == RELP_RET_OK) {
            ++reconnects_;
            engine_->handle.ClearError();
            return;
        }
        if (options_.giveUp && options_.giveUp()) {
            throw RelpError("RELP session with " + peer_ + " lost (" + why +
                            "); stopped while reconnecting");
        }
        if (deadline.Passed()) {
            const std::string detail = engine_->handle.LastError();
            throw RelpError(
                "RELP session with " + peer_ + " lost (" + why +
                ") and not re-established within " + std::to_string(options_.timeoutMs) +
                " ms: " + relp_detail::CodeText(result) + (detail.empty() ? "" : ": " + detail));
        }
        Pause(options_.retryMs);
    }
}

void RelpClient::SendOne(std::string_view message) {
    for (;;) {
        const relpRetVal result = relpCltSendSyslog(
            engine_->client, reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
            message.size());
        if (result == RELP_RET_OK) return;
        if (Abandoned()) {
            // librelp marked the session broken on the way out of its wait.
            broken_ = true;
            ThrowAbandoned("waiting for acknowledgements");
        }
        if (!SessionBroken(result)) {
            throw RelpError("RELP send to " + peer_ + " failed: " + relp_detail::CodeText(result));
        }
        // librelp did not take this message (it joins the unacknowledged
        // list only once written whole); the reconnect resends that list,
        // then this message goes after it.
        broken_ = true;
        Reconnect(relp_detail::CodeText(result));
        broken_ = false;
    }
}

void RelpClient::Send(std::string_view message) {
    if (closed_) throw RelpError("the RELP session with " + peer_ + " is closed");
    SigpipeGuard quiet;
    SendOne(message);
    ++submitted_;
    // The last window's worth may still lack an acknowledgement; kept for
    // a close that goes unanswered.
    if (recent_.size() == static_cast<std::size_t>(options_.window)) recent_.pop_front();
    recent_.emplace_back(message);
}

void RelpClient::Close() {
    if (closed_) return;
    closed_ = true;
    if (Abandoned()) ThrowAbandoned("closing");
    SigpipeGuard quiet;
    if (broken_) {
        // librelp destroys a broken session without a close, which would
        // read as a clean end: the session must be re-established (and the
        // unacknowledged sent again) before its close can prove anything.
        try {
            Reconnect("closing");
            broken_ = false;
        } catch (const RelpError& e) {
            throw RelpError(std::string(e.what()) + "; up to " + std::to_string(recent_.size()) +
                            " messages may lack an acknowledgement");
        }
    }
    const Deadline deadline = Deadline::In(std::chrono::milliseconds(options_.timeoutMs));
    for (;;) {
        // Destroying the client sends "close" and waits for its answer,
        // which the receiver gives after those of all earlier messages. The
        // outcome is not returned; librelp reports a failure through the
        // error callback, so a clean error record means all acknowledged.
        engine_->handle.ClearError();
        relpEngineCltDestruct(engine_->handle.get(), &engine_->client);
        engine_->client = nullptr;
        const std::string failure = engine_->handle.LastError();
        if (failure.empty()) {
            allAcknowledged_ = true;
            recent_.clear();
            return;
        }
        // An abandoned wait reports a failure too; it proves nothing either way.
        if (Abandoned()) ThrowAbandoned("waiting for the answer to the close");
        // librelp dropped its unacknowledged list with the client: a new
        // session carries the last window again. What the receiver already
        // had arrives twice, which RELP allows; nothing goes missing.
        for (;;) {
            if (deadline.Passed()) {
                throw RelpError("RELP session with " + peer_ + " did not close in order; up to " +
                                std::to_string(recent_.size()) +
                                " messages may lack an acknowledgement: " + failure);
            }
            if (Abandoned()) ThrowAbandoned("reopening the session to close it");
            if (Open() == RELP_RET_OK && !Abandoned()) break;
            if (options_.giveUp && options_.giveUp()) {
                throw RelpError("RELP session with " + peer_ +
                                " did not close in order and the sender was stopped; up to " +
                                std::to_string(recent_.size()) +
                                " messages may lack an acknowledgement: " + failure);
            }
            Pause(options_.retryMs);
        }
        ++reconnects_;
        for (const std::string& message : recent_) SendOne(message);
    }
}

bool RelpClient::Abandoned() const {
    if (options_.abandon == nullptr) return false;
    return std::atomic_ref<int>(opening_ ? *StopRequestedFlag() : *options_.abandon).load() != 0;
}

void RelpClient::ThrowAbandoned(const std::string& during) const {
    throw RelpError("RELP session with " + peer_ + ": stopped while " + during + "; up to " +
                    std::to_string(recent_.size()) + " messages may lack an acknowledgement");
}

std::uint64_t RelpClient::Acknowledged() const {
    if (allAcknowledged_) return submitted_;
    return submitted_ - recent_.size();
}

std::string RelpClient::LastError() const {
    return engine_->handle.LastError();
}

}  // namespace lumbrelle
