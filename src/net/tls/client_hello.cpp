/*
 * Tests whether a stream's first bytes can open a TLS handshake record; CannotBeTlsHandshake rules
 * out even a short prefix, while LooksLikeTlsHandshake needs all three bytes.
 */
#include "net/tls/client_hello.h"

namespace lumbrelle {

namespace {

// Record type 22 (handshake), then the record version 3.0 to 3.4.
bool FitsAt(std::size_t i, unsigned char byte) {
    switch (i) {
        case 0:
            return byte == 0x16;
        case 1:
            return byte == 0x03;
        default:
            return byte <= 0x04;
    }
}

}  // namespace

bool LooksLikeTlsHandshake(std::string_view data) {
    return data.size() >= 3 && !CannotBeTlsHandshake(data);
}

// A head shorter than three bytes, even an empty one, returns false: it can still turn into a
// handshake as more bytes arrive.
bool CannotBeTlsHandshake(std::string_view head) {
    for (std::size_t i = 0; i < head.size() && i < 3; ++i)
        if (!FitsAt(i, static_cast<unsigned char>(head[i]))) return true;
    return false;
}

}  // namespace lumbrelle
