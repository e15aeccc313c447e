#include "help/viewer/viewer.h"

#include <map>

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

#include "platform/shell.h"

namespace lumbrelle::help {

namespace {

std::map<QString, QPointer<HelpWindow>>& Windows() {
    static std::map<QString, QPointer<HelpWindow>> windows;
    return windows;
}

QString WindowKey(const QString& file) {
    if (file.isEmpty()) return {};
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void RaiseWindow(HelpWindow& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

HelpWindow* FindWindow(const QString& file) {
    const auto found = Windows().find(WindowKey(file));
    return found == Windows().end() ? nullptr : found->second.data();
}

QWidget* RunCommand(const QString& file, std::uint32_t command, std::uintptr_t /*data*/) {
    if (command != kDisplayTopic) return nullptr;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;

    auto& windows = Windows();
    const QString key = WindowKey(file);
    if (HelpWindow* existing = FindWindow(file)) {
        // The file may have appeared or been mended since it failed to open.
        if (!existing->IsLoaded()) existing->Load();
        RaiseWindow(*existing);
        return existing;
    }

    static bool cleanupConnected = false;
    if (!cleanupConnected) {
        // Help windows have no owner among the program's windows; they go when
        // the program ends, before the module can be unloaded.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &CloseAllWindows);
        cleanupConnected = true;
    }

    // Outside addresses go to the user's browser through the shell; the
    // result is not reported, as with the program's own web-page commands.
    auto* window = new HelpWindow(file, [](const QUrl& url) {
        platform::OpenWebAddress(url.toString(QUrl::FullyEncoded).toLocal8Bit().toStdString());
    });
    windows[key] = window;
    window->Load();
    RaiseWindow(*window);
    return window;
}

void CloseAllWindows() {
    auto windows = std::move(Windows());
    Windows().clear();
    for (auto& [key, window] : windows) {
        if (window) delete window.data();
    }
}

}  // namespace lumbrelle::help
