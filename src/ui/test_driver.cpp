/*
 * Drives the application under test from the LUMBRELLE_TEST_DRIVER variable, a comma-separated
 * list of words. Installed as an application-wide event filter, it traces each top-level window's
 * show and hide to stderr, stamped with milliseconds since the driver was made. It can click the
 * default button of each message box shown, and close the first main window shown, by its Close
 * action or by close(). With fail-startup, BeforeMainWindow throws a stack initialisation error.
 */
#include "ui/test_driver.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "common/exceptions.h"
#include "ui/sender.h"

namespace lumbrelle {

std::unique_ptr<TestDriver> TestDriver::FromEnvironment() {
    const QString spec = qEnvironmentVariable("LUMBRELLE_TEST_DRIVER");
    // An unset or empty variable gives no driver and installs no filter.
    if (spec.isEmpty()) return nullptr;
    auto driver = std::unique_ptr<TestDriver>(new TestDriver(spec));
    qApp->installEventFilter(driver.get());
    return driver;
}

TestDriver::TestDriver(const QString& spec) {
    clock_.start();
    for (const QString& item : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = item.trimmed();
        if (word == QLatin1String("trace")) trace_ = true;
        if (word == QLatin1String("accept-boxes")) acceptBoxes_ = true;
        if (word == QLatin1String("fail-startup")) failStartup_ = true;
        // Unknown words are ignored; "close=action" closes by the action, any other value after
        // "close=" by close().
        if (word.startsWith(QLatin1String("close="))) closeBy_ = word.mid(6);
    }
}

void TestDriver::Trace(const QString& line) {
    if (!trace_) return;
    std::fprintf(stderr, "driver %lld %s\n", static_cast<long long>(clock_.elapsed()),
                 qPrintable(line));
    std::fflush(stderr);
}

void TestDriver::BeforeMainWindow() {
    if (failStartup_) throw EIdStackInitializationFailed();
}

bool TestDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow()) return false;
    const bool shown = event->type() == QEvent::Show;
    Trace(QStringLiteral("%1 %2 %3")
              .arg(shown ? QStringLiteral("shown") : QStringLiteral("hidden"),
                   QString::fromLatin1(widget->metaObject()->className()), widget->objectName()));
    // Hides are only traced; every path returns false, so no event is consumed.
    if (!shown) return false;

    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        QAbstractButton* button = box->defaultButton();
        Trace(QStringLiteral("box title=\"%1\" icon=%2 buttons=%3 default=\"%4\" text=\"%5\"")
                  .arg(box->windowTitle())
                  .arg(static_cast<int>(box->icon()))
                  .arg(box->buttons().size())
                  .arg(button != nullptr ? button->text() : QString(), box->text()));
        if (acceptBoxes_) {
            // The box may be closed and deleted within 300 ms; the guarded pointer then reads null
            // and nothing is clicked.
            QPointer<QMessageBox> target(box);
            QTimer::singleShot(300, this, [target] {
                if (target && target->defaultButton()) target->defaultButton()->click();
            });
        }
    } else if (auto* window = qobject_cast<TFormSender*>(widget);
               window && !closeBy_.isEmpty() && !mainWindowHandled_) {
        // Set once, so only the first show of a main window schedules a close.
        mainWindowHandled_ = true;
        QPointer<TFormSender> target(window);
        const QString closeBy = closeBy_;
        // Half a second after the show, the window is closed unless it has been destroyed
        // meanwhile.
        QTimer::singleShot(500, this, [this, target, closeBy] {
            if (!target) return;
            Trace(QStringLiteral("closing by %1").arg(closeBy));
            if (closeBy == QLatin1String("action")) {
                target->ActionClose->trigger();
            } else {
                target->close();
            }
        });
    }
    return false;
}

}  // namespace lumbrelle
