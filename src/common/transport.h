#pragma once

// Stand-in until the shared transport table lands; same interface.

#include <optional>
#include <string_view>

namespace lumbrelle {

enum class Transport { kUdp, kTcp, kTls, kRelp, kRelpTls };

inline std::string_view TransportName(Transport transport) {
    switch (transport) {
        case Transport::kUdp:
            return "udp";
        case Transport::kTcp:
            return "tcp";
        case Transport::kTls:
            return "tls";
        case Transport::kRelp:
            return "relp";
        case Transport::kRelpTls:
            return "relp-tls";
    }
    return "udp";
}

constexpr bool IsStream(Transport t) {
    return t != Transport::kUdp;
}
constexpr bool UsesTls(Transport t) {
    return t == Transport::kTls || t == Transport::kRelpTls;
}
constexpr bool IsRelp(Transport t) {
    return t == Transport::kRelp || t == Transport::kRelpTls;
}

}  // namespace lumbrelle
