/*
 * Wraps every event delivery so that an escaping exception shows the error box instead of ending
 * the process.
 */
#include "ui/application.h"

#include <exception>

#include "ui/app_error.h"

namespace lumbrelle {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowApplicationError(error);
    } catch (...) {
        ShowApplicationError(QStringLiteral("Unknown error"));
    }
    // Reached only after a caught error: the event counts as unhandled.
    return false;
}

}  // namespace lumbrelle
