#pragma once

// How a TLS connection opens, for the receivers that must tell a TLS client
// from a plain one by its first bytes: a plain port that meets a TLS client,
// a TLS port that meets a plain one.

#include <string_view>

namespace lumbrelle {

/// True when data opens like a TLS ClientHello (a handshake record of
/// version 3.x), for a plain TCP receiver to report a TLS client on its port
/// instead of taking the handshake for a syslog line.
bool LooksLikeTlsHandshake(std::string_view data);

/// True when the bytes seen so far cannot be the start of a TLS handshake
/// record (a plain sender's "<13>..." or "42 <13>..."). Fewer than three
/// bytes decide only as far as they go.
bool CannotBeTlsHandshake(std::string_view head);

}  // namespace lumbrelle
