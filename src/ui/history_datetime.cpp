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

QString WidestHistoryDateTimeText(const QFontMetrics& metrics, const QLocale& locale, int year) {
    // The caption is the date, a blank and the time, so the widest of each
    // part makes the widest whole.
    QDate widestDate(year, 1, 1);
    int dateWidth = -1;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 22; day <= 28; ++day) {  // every weekday, two digits
            const QDate date(year, month, day);
            const int width = metrics.horizontalAdvance(locale.toString(date, QLocale::ShortFormat));
            if (width > dateWidth) {
                dateWidth = width;
                widestDate = date;
            }
        }
    }
    const QString timeFormat = TimeFormatWithoutZone(locale);
    QTime widestTime(0, 1, 1);
    int timeWidth = -1;
    for (int hour = 0; hour < 24; ++hour) {
        // Minutes and seconds alike: every digit in either place.
        for (int minute = 0; minute < 60; ++minute) {
            if (hour == 0 && minute == 0) continue;  // midnight shows the date alone
            const QTime time(hour, minute, minute);
            const int width = metrics.horizontalAdvance(locale.toString(time, timeFormat));
            if (width > timeWidth) {
                timeWidth = width;
                widestTime = time;
            }
        }
    }
    return HistoryDateTimeText({year, widestDate.month(), widestDate.day(), widestTime.hour(),
                                widestTime.minute(), widestTime.second()},
                               locale);
}

}  // namespace lumbrelle
