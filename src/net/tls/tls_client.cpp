#include "net/tls/tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "common/exceptions.h"
#include "common/stop.h"
#include "common/wait.h"
#include "net/connect.h"
#include "net/error.h"
#include "net/tls/tls_detail.h"

namespace lumbrelle {

using tls_detail::FailureText;

struct TlsClient::Ssl {
    tls_detail::CtxPtr ctx;
    tls_detail::SslPtr ssl;
    // The receiver sent a CertificateRequest. Its list of authorities may
    // be empty, so OpenSSL's CA list cannot tell.
    bool certificateRequested = false;
    // A NewSessionTicket arrived: OpenSSL-based receivers send one once they
    // accepted the session, so it answers a pending verdict.
    bool ticketSeen = false;

    static int OnCertificateRequest(SSL* ssl, void*) {
        static_cast<Ssl*>(SSL_get_app_data(ssl))->certificateRequested = true;
        return 1;
    }
    static int OnNewSession(SSL* ssl, SSL_SESSION*) {
        static_cast<Ssl*>(SSL_get_app_data(ssl))->ticketSeen = true;
        return 0;  // not kept: each connection starts a full session
    }
};

namespace {

// How long a receiver's verdict on our client certificate may take before
// its silence counts as acceptance (a busy rsyslog took over half a second
// here; some receivers send nothing on acceptance at all).
constexpr std::chrono::milliseconds kVerdictWait{2000};

// Alerts by which a receiver refuses our certificate, and the local failure
// to verify its own: neither gets better by trying again.
bool MeansCertificateRefused(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
            return true;
        default:
            return false;
    }
}

// Throws the failure of an SSL call, as a refusal when it is one.
[[noreturn]] void ThrowFailure(const SSL* ssl, int error, int savedErrno,
                               const std::string& context) {
    const bool refused = MeansCertificateRefused(ERR_peek_error()) ||
                         (ssl != nullptr && SSL_get_verify_result(ssl) != X509_V_OK);
    const std::string text = context + tls_detail::FailureText(ssl, error, savedErrno);
    if (refused) throw TlsRefused(text);
    throw TlsError(text);
}

}  // namespace

std::unique_ptr<TlsClient> TlsClient::Connect(const std::string& host, int port,
                                              const TlsFiles& options, int timeoutMs) {
    return Connect(ResolveEndpoints(host, port, SOCK_STREAM), host, options, timeoutMs);
}

std::unique_ptr<TlsClient> TlsClient::Connect(const std::vector<Endpoint>& endpoints,
                                              const std::string& host, const TlsFiles& options,
                                              int timeoutMs) {
    // One deadline for the connect and the handshake together.
    const Deadline deadline = Deadline::In(std::chrono::milliseconds(timeoutMs));
    UniqueFd fd = ConnectWithin(endpoints, std::chrono::milliseconds(timeoutMs), StopRequestedFd());
    const int port = PeerAddressOf(fd.get()).Port();
    const int leftMs = deadline.Never() ? 0 : std::max(deadline.PollMs(), 1);
    return std::make_unique<TlsClient>(std::move(fd), host, port, options, leftMs);
}

TlsClient::TlsClient(UniqueFd socket, const std::string& host, int port,
                     const TlsClientOptions& options, int timeoutMs)
    : socket_(std::move(socket)),
      ssl_(std::make_unique<Ssl>()),
      peer_(HostPortText(host, port)),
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
    // Asked for only to learn that a session ticket arrived.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, &Ssl::OnNewSession);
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
    if (!IsAddressLiteral(host)) {
        // SNI lets a receiver with several names pick the right certificate.
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    if (!options.insecure) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A certificate for *.example.com must not vouch for a.b.example.com.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = IsAddressLiteral(host)
                            ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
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
    for (;;) {
        // Once a stop is requested a caller in the middle of a message may
        // still finish it; a pressing stop, or a caller with nothing owed,
        // ends the wait.
        const bool stopping = StopRequested();
        if (StopPressing() || (stopping && (!giveUp || giveUp()))) {
            throw ConnectError(ECANCELED, std::string(what) + " " + peer_);
        }
        switch (WaitReady(socket_.get(), static_cast<short>(events), deadline_,
                          stopping ? StopPressingFd() : StopRequestedFd())) {
            case WaitResult::kReady:
                return;
            case WaitResult::kStopped:
                continue;
            case WaitResult::kTimedOut:
                throw TlsError(std::string(what) + " " + peer_ + " timed out after " +
                               std::to_string(timeoutMs_) + " ms");
        }
    }
}

void TlsClient::Handshake() {
    deadline_ = Deadline::In(std::chrono::milliseconds(timeoutMs_));
    SSL* ssl = ssl_->ssl.get();
    SigpipeGuard quiet;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl);
        if (result == 1) {
            // Under TLS 1.3 the client's handshake ends before the receiver
            // has judged a certificate it asked for; its verdict comes one
            // round trip later, as an alert or (from OpenSSL-based
            // receivers) as session tickets. Writes need not wait for it:
            // what they carry stays provisional until it comes.
            verdictPending_ = SSL_version(ssl) == TLS1_3_VERSION && ssl_->certificateRequested;
            verdictDeadline_ = std::chrono::steady_clock::now() + kVerdictWait;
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
        if (MeansCertificateRefused(ERR_peek_error()) || SSL_get_verify_result(ssl) != X509_V_OK) {
            ThrowFailure(ssl, error, savedErrno, "TLS handshake with " + peer_ + " failed: ");
        }
        std::string cause = FailureText(ssl, error, savedErrno);
        if (cause.find("closed the connection") != std::string::npos) {
            cause += ": a plain TCP port, or a receiver refusing this client";
        }
        throw TlsError("TLS handshake with " + peer_ + " failed: " + cause);
    }
}

bool TlsClient::VerdictPending() {
    if (!verdictPending_) return false;
    if (socket_) DrainIncoming();
    if (ssl_->ticketSeen || std::chrono::steady_clock::now() >= verdictDeadline_) {
        verdictPending_ = false;
    }
    return verdictPending_;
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
        ThrowFailure(ssl, error, savedErrno, "TLS session with " + peer_ + " failed: ");
    }
}

void TlsClient::Write(std::string_view data, const std::function<bool()>& giveUp) {
    if (!socket_) throw EIdNotConnected();
    DrainIncoming();
    deadline_ = Deadline::In(std::chrono::milliseconds(timeoutMs_));
    SSL* ssl = ssl_->ssl.get();
    SigpipeGuard quiet;
    while (!data.empty()) {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        // A retry after WANT_WRITE repeats the same call on the same bytes,
        // as OpenSSL requires of a non-blocking write.
        if (SSL_write_ex(ssl, data.data(), data.size(), &written) == 1) {
            wrote_ = true;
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

bool TlsClient::AwaitingVerdict() const {
    return verdictPending_ && wrote_ && !ssl_->ticketSeen &&
           std::chrono::steady_clock::now() < verdictDeadline_;
}

void TlsClient::Close(int timeoutMs) {
    if (!socket_) return;
    struct Closer {
        UniqueFd& fd;
        ~Closer() { fd.reset(); }
    } closer{socket_};
    SigpipeGuard quiet;
    SSL* ssl = ssl_->ssl.get();
    deadline_ = Deadline::In(std::chrono::milliseconds(timeoutMs));
    const std::string context = "TLS session with " + peer_ + " failed: ";
    // What we wrote is only delivered once the receiver accepted the
    // certificate it asked for; a session ending before that says nothing
    // of it, so it is not taken as delivery.
    const auto endedUndecided = [&](const std::string& how) {
        if (!AwaitingVerdict()) return;
        throw TlsError(context + how + " before accepting this client's certificate");
    };
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_shutdown(ssl);
        if (result == 1) {
            // A repeated shutdown reads on, and a fatal alert ends that read
            // as if close_notify had come: only the error queue tells.
            if (ERR_peek_error() != 0) ThrowFailure(ssl, SSL_ERROR_SSL, 0, context);
            return;  // both close_notify exchanged
        }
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
                // A receiver need not answer close_notify; a pressing stop
                // does not wait for it either.
                const WaitResult waited = WaitReady(
                    socket_.get(),
                    static_cast<short>(readError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT),
                    deadline_, StopPressingFd());
                if (waited == WaitResult::kTimedOut) {
                    endedUndecided("no answer within " + std::to_string(timeoutMs) + " ms");
                    return;
                }
                if (waited == WaitResult::kStopped) {
                    endedUndecided("stopped waiting");
                    return;
                }
                continue;
            }
            // End of stream without close_notify: the receiver read what we
            // sent and hung up, which many syslog receivers do.
            if (readError == SSL_ERROR_SYSCALL && readErrno == 0 && ERR_peek_error() == 0) {
                endedUndecided("the receiver closed the connection");
                return;
            }
            if (readError == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                endedUndecided("the receiver closed the connection");
                return;
            }
            ThrowFailure(ssl, readError, readErrno, context);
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
