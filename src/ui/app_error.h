#pragma once

// The application's default error display: every error that no handler
// catches ends here, and the program goes on.

#include <exception>

#include <QString>

class QWidget;

namespace lumbrelle {

// Application title: caption of the error display and the application name.
inline const QString kApplicationTitle = QStringLiteral("Quorvex Lumbrelle");

// Adds a full stop when the text's last character sorts after "." (so
// "Failed" gets one, "Failed." and "Failed!" do not, an empty text stays empty).
QString WithFullStop(const QString& text);

// Modal box: the text with the full-stop rule, caption kApplicationTitle, the
// error icon and one OK button.
void ShowApplicationError(const QString& text, QWidget* parent = nullptr);
// The same for an exception's message, which is 8-bit text.
void ShowApplicationError(const std::exception& error, QWidget* parent = nullptr);

// Text of the box shown when an error escapes the entry sequence:
// "Exception <class> in module <file> at <address>.\r\n<text><.>\r\n".
QString EntryErrorText(const std::exception& error, const QString& moduleName, const void* address);

}  // namespace lumbrelle
