#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/exceptions.h"
#include "net/stack.h"

namespace lumbrelle {

namespace {

int ParsePort(std::string_view text, std::string_view target) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 65535) {
        throw EBadTarget("the port \"" + std::string(text) + "\" in \"" + std::string(target) +
                         "\" is not a number from 1 to 65535");
    }
    return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

TargetSpec ParseTarget(std::string_view text) {
    TargetSpec spec;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            throw EBadTarget("\"" + std::string(text) + "\" opens a '[' that no ']' closes");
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
        if (first != std::string_view::npos && first == last) {
            spec.host = std::string(text.substr(0, first));
            spec.port = ParsePort(text.substr(first + 1), text);
        } else {
            // Two or more colons: an IPv6 address, which needs brackets to
            // carry a port.
            spec.host = std::string(text);
        }
    }
    if (spec.host.empty()) throw EBadTarget("\"" + std::string(text) + "\" names no host");
    return spec;
}

std::string Endpoint::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(sin6->sin6_port));
    }
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
}

std::vector<Endpoint> ResolveEndpoints(const std::string& host, int port, int socketType) {
    const std::string name = EqualsIgnoringCase(host, "localhost") ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* answer = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &answer);
    if (rc != 0) {
        const int savedErrno = errno;
        CheckSocketError(rc == EAI_SYSTEM ? WsaCodeFromErrno(savedErrno)
                                          : WsaCodeFromResolverError(rc));
    }
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, a->ai_addr, a->ai_addrlen);
        endpoint.length = a->ai_addrlen;
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(answer);
    if (endpoints.empty()) CheckSocketError(wsa::kNO_DATA);
    return endpoints;
}

}  // namespace lumbrelle
