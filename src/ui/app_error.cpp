/*
 * Turns exceptions and error texts into the program's error box, and builds the text shown when an
 * error escapes start-up. ShowApplicationError runs a modal box and returns once it is dismissed;
 * EntryErrorText only builds a string.
 */
#include "ui/app_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <QMessageBox>

namespace lumbrelle {

QString WithFullStop(const QString& text) {
    // Compared by code point: "Error 5" gets a full stop, since digits sort above ".".
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

void ShowApplicationError(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, WithFullStop(text), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("ApplicationErrorBox"));
    // Plain text, so markup-like characters in an exception message show as typed.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void ShowApplicationError(const std::exception& error, QWidget* parent) {
    ShowApplicationError(QString::fromLocal8Bit(error.what()), parent);
}

QString EntryErrorText(const std::exception& error, const QString& moduleName,
                       const void* address) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // Falls back to the raw type name when demangling fails.
    QString className = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // Our classes live in a namespace; the box names the class as declared.
    if (const qsizetype colons = className.lastIndexOf(QLatin1String("::")); colons >= 0) {
        className = className.mid(colons + 2);
    }
    const QString message = QString::fromLocal8Bit(error.what());
    // Unlike WithFullStop, any last character but "." gets one, so "Failed!" ends as "Failed!.".
    const bool addStop = !message.isEmpty() && !message.endsWith(QLatin1Char('.'));
    // The address is at least eight upper-case hex digits, zero padded: 0x4a3f0 prints as
    // 0004A3F0.
    return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
        .arg(className, moduleName,
             QStringLiteral("%1")
                 .arg(reinterpret_cast<quintptr>(address), 8, 16, QLatin1Char('0'))
                 .toUpper(),
             message, addStop ? QStringLiteral(".") : QString());
}

}  // namespace lumbrelle
