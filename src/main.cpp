// The entry sequence: modules, installation path, help-file check, main
// window, five seconds of splash, the event loop, then shutdown in reverse.

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

#include "app/app_paths.h"
#include "app/langLibrary.h"
#include "app/startup.h"
#include "ui/app_error.h"
#include "ui/application.h"
#include "ui/sender.h"
#include "ui/splash98.h"
#include "ui/test_driver.h"

namespace {

using namespace lumbrelle;

constexpr auto kSplashTime = std::chrono::milliseconds(5000);

void ShowHelpFileWarning() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QString::fromLocal8Bit(MsgHelpFileNotFound), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("HelpFileWarningBox"));
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

// Shows the splash and makes sure it is on screen before the thread sleeps:
// a window system maps a window only when it gets to process events.
void ShowAndPaint(QWidget& splash) {
    splash.show();
    QElapsedTimer waited;
    waited.start();
    while (splash.windowHandle() != nullptr && !splash.windowHandle()->isExposed() &&
           waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    splash.repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int RunEntrySequence(Application& app, TestDriver* driver) {
    SetAppPath(ReadAppPath());
    CopyAlternateRowColor();
    if (!LocateHelpFile()) ShowHelpFileWarning();

    QApplication::setApplicationName(kApplicationTitle);

    if (driver != nullptr) driver->BeforeMainWindow();
    TFormSender formSender;  // its clients bring up the socket layer

    {
        TSplash98Form splash98Form;
        ShowAndPaint(splash98Form);
        // A plain sleep, as designed: nothing is processed meanwhile.
        std::this_thread::sleep_for(kSplashTime);
        splash98Form.hide();
    }

    formSender.show();
    formSender.activateWindow();
    return app.exec();
}

void ShowEntryError(const std::exception& error) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString text =
        EntryErrorText(error, module, reinterpret_cast<const void*>(&RunEntrySequence));
    std::fprintf(stderr, "%s", qPrintable(text));
    // The label breaks lines at LF; a CR would show as a stray glyph.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), shown.trimmed(),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ApplicationErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        StartModules();
    } catch (const std::exception& error) {
        // Module start-up fails soft by design; anything else is fatal here,
        // before there is an application to show a box with.
        std::fprintf(stderr, "Start-up error: %s\n", error.what());
        return 1;
    }
    int exitCode = 0;
    {
        Application app(argc, argv);
        const std::unique_ptr<TestDriver> driver = TestDriver::FromEnvironment();
        try {
            exitCode = RunEntrySequence(app, driver.get());
        } catch (const std::exception& error) {
            ShowEntryError(error);
            exitCode = 1;
        }
        if (driver) driver->Trace(QStringLiteral("exit %1").arg(exitCode));
    }
    StopModules();
    return exitCode;
}
