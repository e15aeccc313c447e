#pragma once

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/name_services.h"

namespace lumbrelle::test {

/// Name services for tests: counts resolver calls, and can make them fail
/// with a chosen EAI_* code (and errno), give the machine another name, or
/// another list of interfaces. Whatever is not replaced is the system's.
class FakeNameServices : public NameServices {
public:
    /// Every resolver call fails with this code; errno is set to failErrno.
    std::optional<int> failWith;
    int failErrno = 0;
    /// The machine's name, in place of gethostname(); failing when set to
    /// an empty text.
    std::optional<std::string> hostName;
    std::optional<std::vector<InterfaceAddress>> interfaces;

    int Lookups() const { return lookups_.load(); }

    int HostName(char* buffer, std::size_t size) const override {
        if (!hostName) return NameServices::HostName(buffer, size);
        if (hostName->empty()) {
            errno = EFAULT;
            return -1;
        }
        std::strncpy(buffer, hostName->c_str(), size);
        return 0;
    }
    int GetAddrInfo(const char* node, const addrinfo* hints, addrinfo** answer) const override {
        ++lookups_;
        if (failWith) {
            errno = failErrno;
            return *failWith;
        }
        return NameServices::GetAddrInfo(node, hints, answer);
    }
    std::vector<InterfaceAddress> InterfaceAddresses() const override {
        return interfaces ? *interfaces : NameServices::InterfaceAddresses();
    }

private:
    mutable std::atomic<int> lookups_{0};
};

}  // namespace lumbrelle::test
