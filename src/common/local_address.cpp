/*
 * Picks the HOSTNAME address source from two atomic pointers: an override, used whenever it is
 * set, or else a default that starts as a fixed loopback answer and can be replaced.
 */
#include "common/local_address.h"

#include <atomic>

namespace lumbrelle {

namespace {

class LoopbackAddress final : public LocalAddressSource {
public:
    std::string Address() const override { return "127.0.0.1"; }
};

const LoopbackAddress kLoopbackAddress;
std::atomic<const LocalAddressSource*> g_default{&kLoopbackAddress};
std::atomic<const LocalAddressSource*> g_override{nullptr};

}  // namespace

const LocalAddressSource& CurrentLocalAddress() {
    const LocalAddressSource* source = g_override.load();
    return source != nullptr ? *source : *g_default.load();
}

void InstallDefaultLocalAddress(const LocalAddressSource& source) {
    g_default.store(&source);
}

// exchange installs source and keeps the prior override, so nested guards unwind correctly when
// destroyed in reverse order.
ScopedLocalAddressOverride::ScopedLocalAddressOverride(const LocalAddressSource& source)
    : previous_(g_override.exchange(&source)) {}

ScopedLocalAddressOverride::~ScopedLocalAddressOverride() {
    g_override.store(previous_);
}

}  // namespace lumbrelle
