#pragma once

#include <functional>
#include <string>

// Handing a web address to the desktop, which opens it in the user's browser.
// A Windows build calls ShellExecute with the verb "open"; here
// QDesktopServices (a QGuiApplication must exist). Tests replace the opener,
// so no test ever starts a browser.

namespace lumbrelle::platform {

// Opens `address` (8-bit text, with or without a scheme); false when the
// desktop refused. Callers that must not report failures ignore the result.
bool OpenWebAddress(const std::string& address);

using WebAddressOpener = std::function<bool(const std::string& address)>;

class ScopedWebAddressOpener {
public:
    explicit ScopedWebAddressOpener(WebAddressOpener opener);
    ~ScopedWebAddressOpener();
    ScopedWebAddressOpener(const ScopedWebAddressOpener&) = delete;
    ScopedWebAddressOpener& operator=(const ScopedWebAddressOpener&) = delete;

private:
    WebAddressOpener previous_;
};

}  // namespace lumbrelle::platform
