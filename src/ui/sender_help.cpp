// The Help, web-page and About commands of the main window.

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

#include "app/app_paths.h"
#include "help/hh.h"
#include "platform/shell.h"
#include "ui/about.h"
#include "ui/app_error.h"
#include "ui/sender.h"

namespace lumbrelle {

namespace {

// The maker's pages, written the way the shell takes them: host and path,
// without a scheme.
constexpr char kHomePageAddress[] = "www.quorvex.com";
constexpr char kFAQPageAddress[] = "www.quorvex.com/faq/index.php";

}  // namespace

void TFormSender::ConnectHelpHandlers() {
    connect(ActionHelp, &QAction::triggered, this, &TFormSender::ActionHelpExecute);
    connect(ActionHomePage, &QAction::triggered, this, &TFormSender::ActionHomePageExecute);
    connect(ActionFAQPage, &QAction::triggered, this, &TFormSender::ActionFAQPageExecute);
    connect(ActionAbout, &QAction::triggered, this, &TFormSender::ActionAboutExecute);
}

void TFormSender::ActionHelpExecute() {
    if (HtmlHelp == nullptr) {
        // Without the viewer there is nothing to call; say so rather than
        // failing silently.
        const QString viewer = QString::fromLocal8Bit(LocateHelpViewer());
        const QString reason =
            QFileInfo::exists(viewer)
                ? QStringLiteral("The help viewer module \"%1\" could not be loaded.").arg(viewer)
                : QStringLiteral("The help viewer module \"%1\" was not found.").arg(viewer);
        QMessageBox box(QMessageBox::Warning, kApplicationTitle,
                        QStringLiteral("Help is unavailable.\n\n%1").arg(reason), QMessageBox::Ok,
                        this);
        box.setObjectName(QStringLiteral("HelpUnavailableBox"));
        box.exec();
        return;
    }
    // The owner is the desktop (no window of ours), so the help window stays
    // visible when the main window is minimised. The result is not needed.
    HtmlHelp(nullptr, HelpFilePath().c_str(), HH_DISPLAY_TOPIC, 0);
}

void TFormSender::ActionHomePageExecute() {
    // Failures are not reported: the browser is another program.
    platform::OpenWebAddress(kHomePageAddress);
}

void TFormSender::ActionFAQPageExecute() {
    platform::OpenWebAddress(kFAQPageAddress);
}

void TFormSender::ActionAboutExecute() {
    if (FormAbout == nullptr) {
        FormAbout = new TFormAbout();
        // Owned by the application: it goes when the program ends.
        connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { delete FormAbout.data(); });
    }
    // Owned, in the window system's terms, by this window: it stays above it
    // and gets no taskbar entry of its own, as an owned window does.
    FormAbout->winId();
    FormAbout->windowHandle()->setTransientParent(windowHandle());
    FormAbout->show();
    FormAbout->raise();
    FormAbout->activateWindow();
}

}  // namespace lumbrelle
