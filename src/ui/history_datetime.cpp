#include "ui/history_datetime.h"

#include <QDate>
#include <QTime>

namespace lumbrelle {

QString TimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar ch : format) {
        if (ch == u'\'') quoted = !quoted;
        // Unquoted "t" letters are the zone fields (t, tt, ttt, tttt).
        if (!quoted && ch == u't') continue;
        result.append(ch);
    }
    // What surrounded the zone: brackets left empty and doubled blanks.
    result.remove(QStringLiteral("()"));
    result.remove(QStringLiteral("[]"));
    while (result.contains(QStringLiteral("  ")))
        result.replace(QStringLiteral("  "), QStringLiteral(" "));
    return result.trimmed();
}

QString HistoryDateTimeText(const LocalDateTime& when, const QLocale& locale) {
    const QString date =
        locale.toString(QDate(when.year, when.month, when.day), QLocale::ShortFormat);
    if (when.hour == 0 && when.minute == 0 && when.second == 0) return date;
    return date + u' ' +
           locale.toString(QTime(when.hour, when.minute, when.second),
                           TimeFormatWithoutZone(locale));
}

}  // namespace lumbrelle
