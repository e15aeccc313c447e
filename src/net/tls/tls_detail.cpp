#include "net/tls/tls_detail.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "common/exceptions.h"

namespace lumbrelle::tls_detail {

namespace {

// Reasons OpenSSL gives when the bytes that came back are not TLS records:
// the peer is a plain receiver that answered, or echoed, something else.
bool MeansPlainPeer(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_RECORD_LENGTH_MISMATCH:
            return true;
        default:
            return false;
    }
}

bool MeansPeerGone(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_SSL &&
           ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

std::string ReasonText(unsigned long error) {
    const char* reason = ERR_reason_error_string(error);
    if (reason != nullptr) return reason;
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

std::string TakeErrors() {
    std::string text;
    while (const unsigned long error = ERR_get_error()) {
        if (!text.empty()) text += "; ";
        text += ReasonText(error);
    }
    return text;
}

std::string FailureText(const SSL* ssl, int sslError, int savedErrno) {
    const unsigned long first = ERR_peek_error();
    const bool plainPeer = MeansPlainPeer(first);
    const bool peerGone = MeansPeerGone(first);
    std::string text = TakeErrors();
    if (ssl != nullptr) {
        const long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK) {
            text += text.empty() ? "" : ": ";
            text += X509_verify_cert_error_string(verdict);
        }
    }
    if (sslError == SSL_ERROR_SYSCALL && text.empty()) {
        text = savedErrno != 0 ? std::strerror(savedErrno) : "the peer closed the connection";
    }
    if (sslError == SSL_ERROR_ZERO_RETURN) text = "the peer ended the TLS session";
    if (plainPeer) text += " (the peer does not speak TLS: a plain TCP port?)";
    if (peerGone) text += " (the peer closed the connection)";
    if (text.empty()) text = "unknown TLS failure";
    return text;
}

CtxPtr NewContext(const SSL_METHOD* method) {
    CtxPtr ctx(SSL_CTX_new(method));
    if (!ctx) throw TlsError("cannot set up TLS: " + TakeErrors());
    // TLS 1.0 and 1.1 are deprecated (RFC 8996); receivers built today refuse them.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // AES-128-GCM first: as strong as log transport needs, and a third
    // faster than AES-256 here; the others stay allowed for peers that
    // insist.
    SSL_CTX_set_ciphersuites(ctx.get(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                             "TLS_CHACHA20_POLY1305_SHA256");
    // Without read-ahead OpenSSL reads a record's 5-byte header and its body
    // with two system calls; a receiver taking a stream of full records
    // spends most of its time there.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_default_read_buffer_len(ctx.get(), 64 * 1024);
    return ctx;
}

void LoadCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile) {
    if (certFile.empty() != keyFile.empty()) {
        throw TlsError("a certificate needs its key and a key its certificate: give both");
    }
    if (certFile.empty()) return;
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        throw TlsError("cannot read the certificate " + certFile + ": " + TakeErrors());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // OpenSSL compares the key with the certificate while loading it.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            throw TlsError("the key " + keyFile + " does not belong to the certificate " +
                           certFile + ": " + TakeErrors());
        }
        throw TlsError("cannot read the key " + keyFile + ": " + TakeErrors());
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        throw TlsError("the key " + keyFile + " does not belong to the certificate " + certFile +
                       ": " + TakeErrors());
    }
}

void LoadAuthorities(SSL_CTX* ctx, const std::string& caFile) {
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        throw TlsError("cannot read the CA file " + caFile + ": " + TakeErrors());
    }
}

std::string PeerSubject(const SSL* ssl) {
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (cert == nullptr) return {};
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
    return buffer;
}

}  // namespace lumbrelle::tls_detail
