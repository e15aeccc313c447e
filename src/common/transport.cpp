/*
 * Maps each Transport to its name and back through one table, so both directions always agree.
 */
#include "common/transport.h"

#include <array>
#include <utility>

namespace lumbrelle {

namespace {

constexpr std::array<std::pair<Transport, std::string_view>, 5> kNames{{
    {Transport::kUdp, "udp"},
    {Transport::kTcp, "tcp"},
    {Transport::kTls, "tls"},
    {Transport::kRelp, "relp"},
    {Transport::kRelpTls, "relp-tls"},
}};

}  // namespace

std::string_view TransportName(Transport transport) {
    for (const auto& [t, name] : kNames)
        if (t == transport) return name;
    // A value outside the table, such as a cast integer, yields "?" rather than an empty name.
    return "?";
}

std::optional<Transport> ParseTransport(std::string_view name) {
    for (const auto& [t, text] : kNames)
        if (text == name) return t;
    return std::nullopt;
}

}  // namespace lumbrelle
