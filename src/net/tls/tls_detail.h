#pragma once

// OpenSSL seen only by this library's own sources: its headers stay out of
// every public header, so nothing above the TLS layer compiles against them.

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "common/sigpipe_guard.h"

namespace lumbrelle::tls_detail {

struct CtxFree {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

/// Empties this thread's OpenSSL error queue into one text: the reason of
/// each entry, oldest first, joined by "; ". Empty when the queue was.
std::string TakeErrors();

/// The cause of a failed SSL call, in words: OpenSSL's reason texts, the
/// certificate check's verdict when that is what failed, the system error
/// for a socket failure, and a hint when the reason means the peer does not
/// speak TLS or went away. Empties the error queue.
std::string FailureText(const SSL* ssl, int sslError, int savedErrno);

/// A context for TLS 1.2 and later. Throws TlsError when OpenSSL cannot make one.
CtxPtr NewContext(const SSL_METHOD* method);

/// Loads a certificate chain and its key into ctx; throws TlsError naming
/// the file and the reason.
void LoadCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile);

/// Trusts the authorities in caFile; throws TlsError naming the file.
void LoadAuthorities(SSL_CTX* ctx, const std::string& caFile);

/// The certificate's subject as one line, "" without a certificate.
std::string PeerSubject(const SSL* ssl);

}  // namespace lumbrelle::tls_detail
