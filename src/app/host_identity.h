#pragma once

#include <cstddef>
#include <string>

namespace lumbrelle {

// Determines the local host name and keeps it in LocalHostName(). True when
// the name was read; on failure the stored name is left as it was (empty
// unless an earlier call succeeded) and nothing is reported.
bool GetLocalHostIdentity();

// The host name exactly as the platform reports it (8-bit text, at most 100
// characters); empty until GetLocalHostIdentity() has succeeded.
const std::string& LocalHostName();

// The call that reads the name, with gethostname()'s contract: 0 on success,
// the name NUL-terminated in the buffer; -1 when it does not fit or fails.
using HostNameSource = int (*)(char* buffer, std::size_t length);

// Replaces the host-name source and clears LocalHostName() until the guard
// is destroyed (then the previous source and name come back). For tests.
class ScopedHostNameSource {
public:
    explicit ScopedHostNameSource(HostNameSource source);
    ~ScopedHostNameSource();
    ScopedHostNameSource(const ScopedHostNameSource&) = delete;
    ScopedHostNameSource& operator=(const ScopedHostNameSource&) = delete;

private:
    HostNameSource previousSource_;
    std::string previousName_;
};

}  // namespace lumbrelle
