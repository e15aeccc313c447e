#include "platform/shell.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace lumbrelle::platform {

namespace {
WebAddressOpener g_opener;  // empty: the desktop's own
}  // namespace

bool OpenWebAddress(const std::string& address) {
    if (g_opener) return g_opener(address);
    // fromUserInput adds the scheme a bare "host/path" address lacks.
    return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromLocal8Bit(address)));
}

ScopedWebAddressOpener::ScopedWebAddressOpener(WebAddressOpener opener)
    : previous_(std::move(g_opener)) {
    g_opener = std::move(opener);
}

ScopedWebAddressOpener::~ScopedWebAddressOpener() {
    g_opener = std::move(previous_);
}

}  // namespace lumbrelle::platform
