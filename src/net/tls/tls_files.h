#pragma once

#include <string>

namespace lumbrelle {

/// The files a TLS peer proves itself and checks the other side with, as
/// both programs take them (--ca, --cert, --key, --insecure).
struct TlsFiles {
    /// PEM file of the certificate authorities to trust. A client with none
    /// uses the system's store; a receiver with one requires clients to show
    /// a certificate from those authorities.
    std::string caFile;
    /// PEM certificate (chain) and its private key: both or neither. A
    /// client shows them when the receiver asks.
    std::string certFile;
    std::string keyFile;
    /// A client skips verifying the receiver's certificate and name.
    /// Callers tell the user each time they use it; the layers show nothing.
    bool insecure = false;
};

}  // namespace lumbrelle
