#pragma once

#include <netdb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumbrelle {

/// One IPv4 address of a network interface of this machine.
struct InterfaceAddress {
    std::string interfaceName;
    bool up = false;
    bool loopback = false;
    std::array<std::uint8_t, 4> address{};
};

/// What the socket layer asks the system about names: the own host name,
/// the resolver, and the interface addresses. Every name lookup of the layer
/// goes through the services in use, so tests can count lookups, make them
/// fail, or give the machine another name.
class NameServices {
public:
    virtual ~NameServices() = default;
    /// gethostname()'s contract.
    virtual int HostName(char* buffer, std::size_t size) const;
    /// getaddrinfo()'s contract: 0 and a list to be given to FreeAddrInfo,
    /// or an EAI_* code (EAI_SYSTEM with errno set).
    virtual int GetAddrInfo(const char* node, const addrinfo* hints, addrinfo** answer) const;
    virtual void FreeAddrInfo(addrinfo* answer) const;
    /// The IPv4 addresses of the interfaces, in the system's order; empty
    /// when they cannot be read.
    virtual std::vector<InterfaceAddress> InterfaceAddresses() const;
};

/// The services in use; the system's unless a test replaced them.
const NameServices& CurrentNameServices();

/// Replaces the services in use until the returned guard is destroyed.
class ScopedNameServicesOverride {
public:
    explicit ScopedNameServicesOverride(const NameServices& services);
    ~ScopedNameServicesOverride();
    ScopedNameServicesOverride(const ScopedNameServicesOverride&) = delete;
    ScopedNameServicesOverride& operator=(const ScopedNameServicesOverride&) = delete;

private:
    const NameServices* previous_;
};

}  // namespace lumbrelle
