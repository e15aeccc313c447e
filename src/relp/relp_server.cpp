#include "relp/relp_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "common/exceptions.h"
#include "common/sigpipe_guard.h"
#include "common/unique_fd.h"
#include "relp/relp_engine.h"

namespace lumbrelle {

namespace {

char* Chars(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

void WakeListener(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
    }
    ::freeaddrinfo(found);
}

// librelp binds the port it is given, has no way to tell which one it got
// for 0, and words a port in use as its own error number. The port is bound
// here first and held, without listening, until librelp has bound the same
// one beside it (both ask for SO_REUSEADDR): a port in use fails here in the
// system's words, and for 0 no other socket is handed the port in between.
UniqueFd ReservePort(const std::string& address, int& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc =
        ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw RelpError(address + ": " + ::gai_strerror(rc));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "bind");
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return fd;
}

}  // namespace

struct RelpServer::Engine {
    explicit Engine(bool tls) : handle(tls) {}
    relp_detail::EngineHandle handle;
    Handler handler;
    std::string wakeAddress;
    int port = 0;
    std::thread loop;
    bool stopped = false;
    ProblemHandler onProblem;
    // Set before the stop's own wake-up connection, which is no problem.
    int stopping = 0;
    // librelp clears its own stop flag when its loop starts, so a stop
    // asked for before that would be lost; this one it only reads.
    int shutdown = 0;

    static relpRetVal OnSyslog(void* user, unsigned char* /*host*/, unsigned char* ip,
                               unsigned char* message, size_t length) {
        auto* self = static_cast<Engine*>(static_cast<relp_detail::EngineHandle*>(user)->owner);
        const std::string_view text(reinterpret_cast<const char*>(message), length);
        const std::string_view peer(ip != nullptr ? reinterpret_cast<const char*>(ip) : "");
        // librelp acknowledges the message whatever this returns, so a
        // failure of the handler is kept for the owner to report.
        try {
            self->handler(text, peer);
        } catch (const std::exception& error) {
            self->handle.SetError(std::string("handling a RELP message failed: ") + error.what());
        }
        return RELP_RET_OK;
    }
};

RelpServer::RelpServer(const std::string& address, int port, Handler handler,
                       const RelpServerTls* tls, ProblemHandler onProblem)
    : engine_(std::make_unique<Engine>(tls != nullptr)) {
    Engine& e = *engine_;
    const UniqueFd reserved = ReservePort(address, port);
    e.handler = std::move(handler);
    e.onProblem = std::move(onProblem);
    if (e.onProblem) {
        e.handle.onReport = [&e](const std::string& text) {
            if (__atomic_load_n(&e.stopping, __ATOMIC_SEQ_CST) == 0) e.onProblem(text);
        };
    }
    e.handle.owner = &e;
    e.handle.listening = true;
    e.port = port;
    // Any address means the loopback one is among those listened on.
    e.wakeAddress = address.empty() || address == "0.0.0.0" ? "127.0.0.1"
                    : address == "::"                       ? "::1"
                                                            : address;
    relpEngine_t* engine = e.handle.get();
    relpEngineSetSyslogRcv2(engine, &Engine::OnSyslog);
    relpEngineSetShutdownImmdtPtr(engine, &e.shutdown);
    relpSrv_t* server = nullptr;
    if (relpEngineListnerConstruct(engine, &server) != RELP_RET_OK) {
        throw RelpError("cannot set up a RELP listener");
    }
    const std::string portText = std::to_string(port);
    relpSrvSetUsrPtr(server, &e.handle);
    relpSrvSetLstnPort(server, reinterpret_cast<unsigned char*>(Chars(portText)));
    if (!address.empty()) {
        relpSrvSetLstnAddr(server, reinterpret_cast<unsigned char*>(Chars(address)));
    }
    if (tls != nullptr) {
        if (relpSrvEnableTLS2(server) != RELP_RET_OK) {
            throw RelpError("librelp cannot do TLS: " + e.handle.LastError());
        }
        relpSrvSetOwnCert(server, Chars(tls->certFile));
        relpSrvSetPrivKey(server, Chars(tls->keyFile));
        if (!tls->caFile.empty()) {
            relpSrvSetCACert(server, Chars(tls->caFile));
            relpSrvSetAuthMode(server, const_cast<char*>("certvalid"));
        }
    }
    const relpRetVal finalized = relpEngineListnerConstructFinalize(engine, server);
    if (finalized != RELP_RET_OK) {
        const std::string detail = e.handle.LastError();
        throw RelpError("cannot listen for RELP on " + (address.empty() ? "*" : address) + ":" +
                        portText + ": " + relp_detail::CodeText(finalized) +
                        (detail.empty() ? "" : ": " + detail));
    }
    e.loop = std::thread([engine] {
        SigpipeGuard quiet;
        relpEngineRun(engine);
    });
}

int RelpServer::Port() const {
    return engine_->port;
}

RelpServer::~RelpServer() {
    Stop();
}

void RelpServer::Stop() {
    if (engine_->stopped) return;
    engine_->stopped = true;
    // librelp's loop waits in epoll without a time-out and looks at the
    // stop flag only after an event; a connection of our own is that event.
    __atomic_store_n(&engine_->stopping, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&engine_->shutdown, 1, __ATOMIC_SEQ_CST);
    relpEngineSetStop(engine_->handle.get());
    WakeListener(engine_->wakeAddress, engine_->port);
    if (engine_->loop.joinable()) engine_->loop.join();
}

std::string RelpServer::LastError() const {
    return engine_->handle.LastError();
}

}  // namespace lumbrelle
