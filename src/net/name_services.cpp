/*
 * Forwards each name query to the C library and publishes the services in use through an atomic
 * pointer. CurrentNameServices reads that pointer. A ScopedNameServicesOverride swaps in other
 * services and restores the previous pointer when destroyed, so nested overrides must end in
 * reverse order of creation.
 */
#include "net/name_services.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace lumbrelle {

int NameServices::HostName(char* buffer, std::size_t size) const {
    return ::gethostname(buffer, size);
}

int NameServices::GetAddrInfo(const char* node, const addrinfo* hints, addrinfo** answer) const {
    // No service name is passed, so the answers carry addresses only and their ports stay zero.
    return ::getaddrinfo(node, nullptr, hints, answer);
}

void NameServices::FreeAddrInfo(addrinfo* answer) const {
    // A null list is accepted, so callers can free an answer whether or not the lookup filled it.
    if (answer != nullptr) ::freeaddrinfo(answer);
}

std::vector<InterfaceAddress> NameServices::InterfaceAddresses() const {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address, or with one of another family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress item;
        item.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // Copies the four address bytes as stored, in network byte order.
        std::memcpy(item.address.data(),
                    &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        result.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return result;
}

namespace {
const NameServices kSystemServices;
// Starts at the system's services, so lookups work before any override exists.
std::atomic<const NameServices*> g_services{&kSystemServices};
}  // namespace

const NameServices& CurrentNameServices() {
    return *g_services.load();
}

ScopedNameServicesOverride::ScopedNameServicesOverride(const NameServices& services)
    : previous_(g_services.exchange(&services)) {}

ScopedNameServicesOverride::~ScopedNameServicesOverride() {
    g_services.store(previous_);
}

}  // namespace lumbrelle
