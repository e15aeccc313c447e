#pragma once

#include <string>

namespace lumbrelle {

/// Source of this machine's address for the HOSTNAME field of a syslog
/// message. The syslog layer asks the source in use and knows nothing of how
/// it is found; the network layer installs its own lookup as the default.
class LocalAddressSource {
public:
    virtual ~LocalAddressSource() = default;
    /// Dotted IPv4 text, never empty.
    virtual std::string Address() const = 0;
};

/// The source in use: a test's override, else the installed default. A
/// program without the network layer has nothing to look up and gets
/// "127.0.0.1", the address the lookup itself falls back to.
const LocalAddressSource& CurrentLocalAddress();

/// Makes source the default (the network layer does this for its lookup).
/// source must outlive every later CurrentLocalAddress() call.
void InstallDefaultLocalAddress(const LocalAddressSource& source);

/// Replaces the source in use until the guard is destroyed.
class ScopedLocalAddressOverride {
public:
    explicit ScopedLocalAddressOverride(const LocalAddressSource& source);
    ~ScopedLocalAddressOverride();
    ScopedLocalAddressOverride(const ScopedLocalAddressOverride&) = delete;
    ScopedLocalAddressOverride& operator=(const ScopedLocalAddressOverride&) = delete;

private:
    const LocalAddressSource* previous_;
};

}  // namespace lumbrelle
