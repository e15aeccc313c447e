#pragma once

// An automated user for tests that run the built program. Enabled only by the
// environment variable LUMBRELLE_TEST_DRIVER, a comma-separated list of:
//   trace           report on stderr each top-level window shown or hidden and
//                   each message box (title, icon, text, default button), with
//                   the milliseconds since the driver started
//   accept-boxes    press the default button of a message box 300 ms after it
//                   appears, as a user would
//   close=action    trigger Close (Ctrl+Q's action) 500 ms after the main window
//                   shows; close=box closes it by its close box instead
//   fail-startup    make the socket layer's start-up fail while the main window
//                   is created, as when the socket library cannot be loaded
// The program's own steps and timings are unchanged: the driver only watches
// and does what a user would do, except for the injected start-up fault.

#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace lumbrelle {

class TestDriver : public QObject {
    Q_OBJECT

public:
    // Null when the environment does not ask for a driver.
    static std::unique_ptr<TestDriver> FromEnvironment();

    void Trace(const QString& line);
    // Throws the socket layer's start-up error when asked to.
    void BeforeMainWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TestDriver(const QString& spec);

    QElapsedTimer clock_;
    bool trace_ = false;
    bool acceptBoxes_ = false;
    bool failStartup_ = false;
    QString closeBy_;
    bool mainWindowHandled_ = false;
};

}  // namespace lumbrelle
