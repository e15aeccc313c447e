#include "net/listen_address.h"

#include <netinet/in.h>

#include <cerrno>

#include "net/error.h"

namespace lumbrelle {

SocketAddress ResolveListenAddress(const std::string& host, int port) {
    return ResolveEndpoints(host, port, 0, ResolveFor::kListen).front();
}

UniqueFd OpenBoundSocket(const SocketAddress& address, int type, const std::string& context) {
    const std::string& what = context.empty() ? address.Text() : context;
    UniqueFd fd(::socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw NetError(errno, what);
    const int on = 1;
    const int off = 0;
    // A restarted listener must get its TCP port back at once, while the old
    // connections still sit in TIME_WAIT.
    if (type == SOCK_STREAM) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" means every address, IPv4 ones included, whatever the system default.
    if (address.family() == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
        if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr))
            ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd.get(), address.get(), address.length) != 0) throw NetError(errno, what);
    return fd;
}

}  // namespace lumbrelle
