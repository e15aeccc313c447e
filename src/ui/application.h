#pragma once

// The application object. Like the platform's own message loop, it hands an
// error that escapes an event handler to the default error display and goes
// on with the next event, instead of letting it end the process.

#include <QApplication>

namespace lumbrelle {

class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace lumbrelle
