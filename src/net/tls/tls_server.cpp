/*
 * Serves the receiving side of TLS. TlsServerContext builds one server context with the receiver's
 * certificate and, when a CA file is given, a demand for client certificates. Each
 * TlsServerSession makes its own SSL from that context over an accepted socket and never blocks:
 * it reports progress as TlsIo values. The caller repeats Handshake until kDone and polls the
 * socket as each kWant value asks, then repeats Read until kClosed. Close, which the destructor
 * also calls, sends close_notify once and releases the socket.
 */
#include "net/tls/tls_server.h"

#include <sys/socket.h>

#include <cctype>
#include <cerrno>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "common/exceptions.h"
#include "net/tls/client_hello.h"
#include "net/tls/tls_detail.h"

namespace lumbrelle {

using tls_detail::FailureText;

struct TlsServerContext::Ctx {
    tls_detail::CtxPtr ctx;
};

struct TlsServerSession::Ssl {
    tls_detail::SslPtr ssl;
};

TlsServerContext::TlsServerContext(const std::string& certFile, const std::string& keyFile,
                                   const std::string& caFile)
    : ctx_(std::make_unique<Ctx>()), requireClient_(!caFile.empty()) {
    ERR_clear_error();
    // LoadCertificate accepts neither file, but a receiver cannot do without one, so this check
    // comes first.
    if (certFile.empty() || keyFile.empty()) {
        throw TlsError("a TLS receiver needs a certificate and its key");
    }
    ctx_->ctx = tls_detail::NewContext(TLS_server_method());
    SSL_CTX* ctx = ctx_->ctx.get();
    tls_detail::LoadCertificate(ctx, certFile, keyFile);
    if (requireClient_) {
        tls_detail::LoadAuthorities(ctx, caFile);
        // Tells clients which authorities' certificates we take.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str());
        if (names == nullptr) {
            throw TlsError("cannot read the CA file " + caFile + ": " + tls_detail::TakeErrors());
        }
        SSL_CTX_set_client_CA_list(ctx, names);
        // Without FAIL_IF_NO_PEER_CERT, a client that shows no certificate would still complete
        // the handshake, as an anonymous client.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
}

TlsServerContext::~TlsServerContext() = default;

TlsServerSession::TlsServerSession(const TlsServerContext& context, UniqueFd socket,
                                   std::string peer)
    : socket_(std::move(socket)), ssl_(std::make_unique<Ssl>()), peer_(std::move(peer)) {
    ERR_clear_error();
    ssl_->ssl.reset(SSL_new(context.ctx_->ctx.get()));
    if (!ssl_->ssl) throw TlsError("cannot set up TLS: " + tls_detail::TakeErrors());
    SSL_set_fd(ssl_->ssl.get(), socket_.get());
}

TlsServerSession::~TlsServerSession() {
    Close();
}

TlsIo TlsServerSession::Handshake() {
    if (!sawFirstByte_) {
        // Looking before OpenSSL does turns its "wrong version number" for
        // a plain sender into what actually happened.
        char head[32];
        // MSG_PEEK leaves the bytes in the socket for SSL_accept to read. sawFirstByte_ limits
        // this look to the first call that sees any data.
        const ssize_t n = ::recv(socket_.get(), head, sizeof head, MSG_PEEK);
        // No data has arrived yet on the non-blocking socket: the caller waits for it to become
        // readable and calls again.
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TlsIo::kWantRead;
        if (n > 0) {
            sawFirstByte_ = true;
            const std::string_view seen(head, static_cast<std::size_t>(n));
            if (CannotBeTlsHandshake(seen)) {
                std::string shown;
                // Only the first line is shown, with unprintable bytes as '?': "<13>hi\n" appears
                // as "<13>hi".
                for (const char c : seen) {
                    if (c == '\n' || c == '\r') break;
                    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
                }
                throw TlsError("TLS handshake from " + peer_ +
                               " failed: the client sent plain text, not TLS (a plain TCP "
                               "sender on the TLS port?): \"" +
                               shown + "\"");
            }
        }
        // n == 0 or an error: OpenSSL's own call below reports it.
    }
    SSL* ssl = ssl_->ssl.get();
    ERR_clear_error();
    errno = 0;
    SigpipeGuard quiet;
    const int result = SSL_accept(ssl);
    if (result == 1) return TlsIo::kDone;
    const int savedErrno = errno;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return TlsIo::kWantRead;
    if (error == SSL_ERROR_WANT_WRITE) return TlsIo::kWantWrite;
    throw TlsError("TLS handshake from " + peer_ +
                   " failed: " + FailureText(ssl, error, savedErrno));
}

TlsIo TlsServerSession::Read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    SSL* ssl = ssl_->ssl.get();
    ERR_clear_error();
    errno = 0;
    SigpipeGuard quiet;
    // got was zeroed first, so on every result but kDone the caller sees 0 bytes.
    if (SSL_read_ex(ssl, buffer, size, &got) == 1) return TlsIo::kDone;
    const int savedErrno = errno;
    const int error = SSL_get_error(ssl, 0);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            return TlsIo::kWantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsIo::kWantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return TlsIo::kClosed;
        case SSL_ERROR_SYSCALL:
            // An empty error queue and no errno here mean a plain end of stream without
            // close_notify.
            if (savedErrno == 0 && ERR_peek_error() == 0) return TlsIo::kClosed;
            break;
        case SSL_ERROR_SSL:
            // Senders that hang up without close_notify are common among
            // syslog clients; what they sent before that has been read.
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return TlsIo::kClosed;
            }
            break;
        default:
            break;
    }
    throw TlsError("TLS session from " + peer_ + " failed: " + FailureText(ssl, error, savedErrno));
}

bool TlsServerSession::HasPending() const {
    // Records decrypted ahead of time wait inside OpenSSL, where a poll on the socket cannot see
    // them.
    return SSL_pending(ssl_->ssl.get()) > 0;
}

void TlsServerSession::Close() {
    if (!socket_) return;
    // close_notify is sent only after a completed handshake, and without waiting for the peer's
    // reply. The reset below makes any later Close return at once.
    if (SSL_is_init_finished(ssl_->ssl.get())) {
        SigpipeGuard quiet;
        SSL_shutdown(ssl_->ssl.get());
    }
    ERR_clear_error();
    socket_.reset();
}

std::string TlsServerSession::Protocol() const {
    return SSL_get_version(ssl_->ssl.get());
}

std::string TlsServerSession::PeerSubject() const {
    return tls_detail::PeerSubject(ssl_->ssl.get());
}

}  // namespace lumbrelle
