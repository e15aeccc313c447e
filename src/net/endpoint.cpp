/*
 * Parses target texts, formats and compares socket addresses, and turns host names or address
 * literals into Endpoints. ParseTarget only splits text into host and port. ResolveEndpoints and
 * NumericEndpoint build the sockaddr values, and Text, HostText and Port read them back for
 * messages. Each reader goes by the stored family and treats any family other than IPv4 and IPv6
 * as no address.
 */
#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "common/ascii.h"
#include "net/error.h"

namespace lumbrelle {

namespace {

int ParsePort(std::string_view text, std::string_view target) {
    int value = 0;
    // from_chars takes no sign or spaces and flags overflow, so "+514", " 514", "514x" and
    // "99999999999" all fail here. "-5" parses but is rejected for being below 1.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 65535) {
        throw EBadTarget("the port \"" + std::string(text) + "\" in \"" + std::string(target) +
                         "\" is not a number from 1 to 65535");
    }
    return value;
}

}  // namespace

TargetSpec ParseTarget(std::string_view text) {
    TargetSpec spec;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            throw EBadTarget("\"" + std::string(text) + "\" opens a '[' that no ']' closes");
        // "[::1]:514" gives host "::1" and rest ":514". "[::1]" leaves rest empty and the port
        // unset.
        spec.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                throw EBadTarget("\"" + std::string(text) +
                                 "\" has text after ']' that is not :PORT");
            spec.port = ParsePort(rest.substr(1), text);
        }
    } else {
        const std::size_t first = text.find(':');
        const std::size_t last = text.rfind(':');
        // Exactly one colon splits host from port, as in "host:514". Text with no colon also takes
        // the else branch and keeps the whole text as host. "host:" fails in ParsePort on an empty
        // port.
        if (first != std::string_view::npos && first == last) {
            spec.host = std::string(text.substr(0, first));
            spec.port = ParsePort(text.substr(first + 1), text);
        } else {
            // Two or more colons: an IPv6 address, which needs brackets to
            // carry a port.
            spec.host = std::string(text);
        }
    }
    // Both ":514" and "[]" reach here with an empty host.
    if (spec.host.empty()) throw EBadTarget("\"" + std::string(text) + "\" names no host");
    return spec;
}

std::string Endpoint::HostText() const {
    // INET6_ADDRSTRLEN fits the longest text of either family. The "?" stays for any other family.
    char text[INET6_ADDRSTRLEN] = "?";
    if (family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
                    sizeof text);
    } else if (family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
                    sizeof text);
    }
    return text;
}

int Endpoint::Port() const {
    // ntohs turns the network-order port into a host number. Families other than IPv4 and IPv6
    // give 0.
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

std::string Endpoint::Text() const {
    if (family() == AF_INET) return HostText() + ":" + std::to_string(Port());
    if (family() == AF_INET6) return "[" + HostText() + "]:" + std::to_string(Port());
    return "?";
}

bool Endpoint::SameAs(const Endpoint& other) const {
    if (family() != other.family() || Port() != other.Port()) return false;
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        // Only the 16 address bytes are compared; sin6_scope_id and sin6_flowinfo take no part.
        return IN6_ARE_ADDR_EQUAL(
            &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr,
            &reinterpret_cast<const sockaddr_in6*>(&other.storage)->sin6_addr);
    }
    return false;
}

std::string HostPortText(const std::string& host, int port) {
    // Any colon marks an IPv6 literal: ("::1", 514) gives "[::1]:514", and ("host", 514) gives
    // "host:514".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsAddressLiteral(const std::string& host) {
    // An in6_addr is large enough for the result of either family, and the result is discarded.
    in6_addr any{};
    return ::inet_pton(AF_INET, host.c_str(), &any) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

std::optional<Endpoint> NumericEndpoint(const std::string& address, int port) {
    // Both views overlay the same zeroed storage. length is set to the chosen family's structure,
    // not the whole storage, so calls get the size that family needs.
    Endpoint endpoint;
    auto& v4 = reinterpret_cast<sockaddr_in&>(endpoint.storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(endpoint.storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        endpoint.length = sizeof v4;
        return endpoint;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        endpoint.length = sizeof v6;
        return endpoint;
    }
    return std::nullopt;
}

std::vector<Endpoint> ResolveEndpoints(const std::string& host, int port, int socketType,
                                       ResolveFor purpose) {
    const bool listen = purpose == ResolveFor::kListen;
    const std::string name = EqualsIgnoringCase(host, "localhost") ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    // AI_NUMERICSERV applies because the service is always the port in digits. AI_PASSIVE makes a
    // null name mean the wildcard addresses for a listener.
    hints.ai_flags = AI_NUMERICSERV | (listen ? AI_PASSIVE : 0);
    addrinfo* answer = nullptr;
    const std::string service = std::to_string(port);
    // No name at all: every local address, which only a listener asks for.
    const int rc = ::getaddrinfo(name.empty() && listen ? nullptr : name.c_str(), service.c_str(),
                                 &hints, &answer);
    if (rc != 0) {
        // errno is read at once, before anything else can change it, in case the code is
        // EAI_SYSTEM.
        const int savedErrno = errno;
        throw ResolveError(ResolverError(rc, savedErrno), host);
    }
    // Frees the list on every exit from here, including the throw below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(answer, &::freeaddrinfo);
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        // Only IPv4 and IPv6 answers that fit the storage are kept. An answer with nothing usable
        // is reported as EAI_NODATA.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.storage, a->ai_addr, a->ai_addrlen);
        endpoint.length = a->ai_addrlen;
        endpoints.push_back(endpoint);
    }
    if (endpoints.empty())
        throw ResolveError(std::error_code(EAI_NODATA, ResolverCategory()), host);
    return endpoints;
}

Endpoint LocalAddressOf(int fd) {
    Endpoint address;
    // length starts at the whole storage, and the kernel lowers it to the address's real size.
    if (::getsockname(fd, address.get(), &address.length) != 0)
        throw NetError(errno, "the address of socket " + std::to_string(fd));
    return address;
}

Endpoint PeerAddressOf(int fd) {
    Endpoint address;
    if (::getpeername(fd, address.get(), &address.length) != 0)
        throw NetError(errno, "the peer of socket " + std::to_string(fd));
    return address;
}

}  // namespace lumbrelle
