#include "app/host_identity.h"

#include <unistd.h>

#include <cstring>

namespace lumbrelle {

namespace {

// The name may have at most 100 characters: the buffer holds them and the
// terminating NUL.
constexpr std::size_t kNameBufferSize = 101;

int SystemHostName(char* buffer, std::size_t length) {
    return ::gethostname(buffer, length);
}

HostNameSource g_source = &SystemHostName;
std::string g_localHostName;

}  // namespace

bool GetLocalHostIdentity() {
    // Socket start-up has nothing to do on this platform: the name comes
    // straight from the kernel.
    char buffer[kNameBufferSize] = {};
    if (g_source(buffer, sizeof buffer) != 0) return false;
    // gethostname need not terminate a name that fills the buffer exactly;
    // such a name is one character too long.
    if (std::memchr(buffer, '\0', sizeof buffer) == nullptr) return false;
    g_localHostName = buffer;
    return true;
}

const std::string& LocalHostName() {
    return g_localHostName;
}

ScopedHostNameSource::ScopedHostNameSource(HostNameSource source)
    : previousSource_(g_source), previousName_(g_localHostName) {
    g_source = source;
    g_localHostName.clear();
}

ScopedHostNameSource::~ScopedHostNameSource() {
    g_source = previousSource_;
    g_localHostName = previousName_;
}

}  // namespace lumbrelle
