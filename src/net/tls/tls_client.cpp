#include "net/tls/tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "common/exceptions.h"
#include "common/schedule.h"
#include "net/tls/tls_detail.h"

namespace lumbrelle {

using tls_detail::FailureText;

struct TlsClient::Ssl {
    tls_detail::CtxPtr ctx;
    tls_detail::SslPtr ssl;
    // The receiver sent a CertificateRequest. Its list of authorities may
    // be empty, so OpenSSL's CA list cannot tell.
    bool certificateRequested = false;

    static int OnCertificateRequest(SSL* ssl, void*) {
        static_cast<Ssl*>(SSL_get_app_data(ssl))->certificateRequested = true;
        return 1;
    }
};

namespace {

// Longest wait for a receiver's verdict on our client certificate (a busy
// rsyslog took over half a second here); a
// receiver that sends nothing on acceptance costs this once per connect.
constexpr int kVerdictWaitMs = 2000;
// How often a blocked write asks its caller whether to give up.
constexpr int kGiveUpSliceMs = 100;

bool IsIpAddress(const std::string& host) {
    in6_addr any{};
    return ::inet_pton(AF_INET, host.c_str(), &any) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

std::string PeerName(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int RemainingMs(std::int64_t deadlineNs) {
    if (deadlineNs == 0) return -1;
    const std::int64_t left = deadlineNs - MonotonicNs();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

// The hiredis pattern: a non-blocking connect, a poll against the deadline,
// then SO_ERROR for the outcome. Every address of the name is tried in turn,
// so "localhost" works whether the receiver listens on 127.0.0.1 or ::1.
UniqueFd ConnectTcp(const std::string& host, int port, std::int64_t deadlineNs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        throw EIdSocketError(gai, "cannot resolve " + host + ": " + ::gai_strerror(gai));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int lastError = 0;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, RemainingMs(deadlineNs));
        } while (ready == -1 && errno == EINTR);
        if (ready == 0) throw EIdConnectTimeout();
        int error = 0;
        socklen_t len = sizeof error;
        if (ready == -1) {
            error = errno;
        } else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
            error = errno;
        }
        if (error == 0) return fd;
        lastError = error;
    }
    throw EIdConnectException("cannot connect to " + PeerName(host, port) + ": " +
                              std::strerror(lastError));
}

}  // namespace

std::unique_ptr<TlsClient> TlsClient::Connect(const std::string& host, int port,
                                              const TlsClientOptions& options, int timeoutMs) {
    const std::int64_t deadline =
        timeoutMs > 0 ? MonotonicNs() + std::int64_t{timeoutMs} * 1000000 : 0;
    UniqueFd fd = ConnectTcp(host, port, deadline);
    const std::int64_t leftMs = deadline == 0 ? 0 : RemainingMs(deadline);
    return std::make_unique<TlsClient>(
        std::move(fd), host, port, options,
        timeoutMs > 0 ? static_cast<int>(std::max<std::int64_t>(leftMs, 1)) : 0);
}

TlsClient::TlsClient(UniqueFd socket, const std::string& host, int port,
                     const TlsClientOptions& options, int timeoutMs)
    : socket_(std::move(socket)),
      ssl_(std::make_unique<Ssl>()),
      peer_(PeerName(host, port)),
      timeoutMs_(timeoutMs) {
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
    // Batches are written whole; Nagle would only hold the tail back.
    const int one = 1;
    ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    ERR_clear_error();
    ssl_->ctx = tls_detail::NewContext(TLS_client_method());
    SSL_CTX* ctx = ssl_->ctx.get();
    tls_detail::LoadCertificate(ctx, options.certFile, options.keyFile);
    if (!options.insecure) {
        if (options.caFile.empty()) {
            if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
                throw TlsError("cannot read the system's certificate store: " +
                               tls_detail::TakeErrors());
            }
        } else {
            tls_detail::LoadAuthorities(ctx, options.caFile);
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    ssl_->ssl.reset(SSL_new(ctx));
    if (!ssl_->ssl) throw TlsError("cannot set up TLS: " + tls_detail::TakeErrors());
    SSL* ssl = ssl_->ssl.get();
    SSL_set_fd(ssl, socket_.get());
    SSL_set_app_data(ssl, ssl_.get());
    // Called on a client only when the receiver asks for a certificate.
    SSL_set_cert_cb(ssl, &Ssl::OnCertificateRequest, nullptr);
    if (!IsIpAddress(host)) {
        // SNI lets a receiver with several names pick the right certificate.
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    if (!options.insecure) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A certificate for *.example.com must not vouch for a.b.example.com.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        if (set != 1) throw TlsError("cannot check the certificate against " + host);
    }
    Handshake();
}

TlsClient::~TlsClient() {
    if (ssl_ && ssl_->ssl && socket_) {
        SigpipeGuard quiet;
        SSL_shutdown(ssl_->ssl.get());
        ERR_clear_error();
    }
}

void TlsClient::WaitFor(int events, const char* what, const std::function<bool()>& giveUp) {
    pollfd p{socket_.get(), static_cast<short>(events), 0};
    for (;;) {
        // Slices, so a caller told to stop (a signal) is asked in time even
        // while a receiver that stopped reading holds the write.
        int slice = RemainingMs(deadlineNs_);
        if (giveUp && (slice < 0 || slice > kGiveUpSliceMs)) slice = kGiveUpSliceMs;
        const int ready = ::poll(&p, 1, slice);
        if (ready > 0) return;
        if (ready == -1 && errno != EINTR) return;  // the next SSL call reports it
        if (deadlineNs_ != 0 && RemainingMs(deadlineNs_) == 0) {
            throw TlsError(std::string(what) + " " + peer_ + " timed out after " +
                           std::to_string(timeoutMs_) + " ms");
        }
        if (giveUp && giveUp()) {
            throw TlsError(std::string(what) + " " + peer_ +
                           " given up: stopped while the receiver was not reading");
        }
    }
}

void TlsClient::Handshake() {
    deadlineNs_ = timeoutMs_ > 0 ? MonotonicNs() + std::int64_t{timeoutMs_} * 1000000 : 0;
    SSL* ssl = ssl_->ssl.get();
    SigpipeGuard quiet;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl);
        if (result == 1) {
            AwaitClientCertificateVerdict();
            return;
        }
        const int savedErrno = errno;
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            try {
                WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "TLS handshake with");
            } catch (const TlsError& e) {
                // A plain receiver reads the ClientHello as a line and waits for more.
                throw TlsError(std::string(e.what()) +
                               ": no TLS answer (the peer does not speak TLS: a plain TCP port?)");
            }
            continue;
        }
        std::string cause = FailureText(ssl, error, savedErrno);
        if (cause.find("closed the connection") != std::string::npos) {
            cause += ": a plain TCP port, or a receiver refusing this client";
        }
        throw TlsError("TLS handshake with " + peer_ + " failed: " + cause);
    }
}

void TlsClient::AwaitClientCertificateVerdict() {
    SSL* ssl = ssl_->ssl.get();
    // Under TLS 1.3 the client's handshake ends before the receiver has
    // judged a certificate it asked for; its verdict comes one round trip
    // later, as an alert or as the session tickets OpenSSL-based receivers
    // send on acceptance. Waiting for that first record lets a refused
    // certificate fail the connect, before any message counts as sent.
    if (SSL_version(ssl) != TLS1_3_VERSION || !ssl_->certificateRequested) return;
    int waitMs = kVerdictWaitMs;
    if (deadlineNs_ != 0) waitMs = std::min(waitMs, RemainingMs(deadlineNs_));
    pollfd p{socket_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, waitMs);
    } while (ready == -1 && errno == EINTR);
    if (ready == 1) DrainIncoming();
}

void TlsClient::DrainIncoming() {
    SSL* ssl = ssl_->ssl.get();
    char discard[4096];
    for (;;) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        if (SSL_read_ex(ssl, discard, sizeof discard, &got) == 1)
            continue;  // syslog has no replies
        const int savedErrno = errno;
        const int error = SSL_get_error(ssl, 0);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
        throw TlsError("TLS session with " + peer_ +
                       " failed: " + FailureText(ssl, error, savedErrno));
    }
}

void TlsClient::Write(std::string_view data, const std::function<bool()>& giveUp) {
    if (!socket_) throw EIdNotConnected();
    DrainIncoming();
    deadlineNs_ = timeoutMs_ > 0 ? MonotonicNs() + std::int64_t{timeoutMs_} * 1000000 : 0;
    SSL* ssl = ssl_->ssl.get();
    SigpipeGuard quiet;
    while (!data.empty()) {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        // A retry after WANT_WRITE repeats the same call on the same bytes,
        // as OpenSSL requires of a non-blocking write.
        if (SSL_write_ex(ssl, data.data(), data.size(), &written) == 1) {
            data.remove_prefix(written);
            continue;
        }
        const int savedErrno = errno;
        const int error = SSL_get_error(ssl, 0);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "writing to", giveUp);
            continue;
        }
        throw TlsError("TLS write to " + peer_ + " failed: " + FailureText(ssl, error, savedErrno));
    }
}

void TlsClient::Close(int timeoutMs) {
    if (!socket_) return;
    struct Closer {
        UniqueFd& fd;
        ~Closer() { fd.reset(); }
    } closer{socket_};
    SigpipeGuard quiet;
    SSL* ssl = ssl_->ssl.get();
    deadlineNs_ = timeoutMs > 0 ? MonotonicNs() + std::int64_t{timeoutMs} * 1000000 : 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_shutdown(ssl);
        if (result == 1) return;  // both close_notify exchanged
        const int savedErrno = errno;
        const int error = SSL_get_error(ssl, result);
        if (result == 0 || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Ours is out; read on until theirs, end of stream, or the time-out.
            char discard[4096];
            std::size_t got = 0;
            ERR_clear_error();
            errno = 0;
            if (SSL_read_ex(ssl, discard, sizeof discard, &got) == 1) continue;
            const int readErrno = errno;
            const int readError = SSL_get_error(ssl, 0);
            if (readError == SSL_ERROR_ZERO_RETURN) return;
            if (readError == SSL_ERROR_WANT_READ || readError == SSL_ERROR_WANT_WRITE) {
                pollfd p{socket_.get(),
                         static_cast<short>(readError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT),
                         0};
                int ready;
                do {
                    ready = ::poll(&p, 1, RemainingMs(deadlineNs_));
                } while (ready == -1 && errno == EINTR);
                if (ready == 0) return;  // a receiver need not answer close_notify
                continue;
            }
            // End of stream without close_notify: the receiver read what we
            // sent and hung up, which many syslog receivers do.
            if (readError == SSL_ERROR_SYSCALL && readErrno == 0) {
                ERR_clear_error();
                return;
            }
            if (readError == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return;
            }
            throw TlsError("TLS session with " + peer_ +
                           " failed: " + FailureText(ssl, readError, readErrno));
        }
        throw TlsError("closing the TLS session with " + peer_ +
                       " failed: " + FailureText(ssl, error, savedErrno));
    }
}

std::string TlsClient::Protocol() const {
    return SSL_get_version(ssl_->ssl.get());
}

std::string TlsClient::PeerSubject() const {
    return tls_detail::PeerSubject(ssl_->ssl.get());
}

}  // namespace lumbrelle
