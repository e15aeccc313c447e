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
            const int width =
                metrics.horizontalAdvance(locale.toString(date, QLocale::ShortFormat));
            if (width > dateWidth) {
                dateWidth = width;
                widestDate = date;
            }
        }
    }
    // The hour's width (digits, AM/PM) and that of minutes and seconds add
    // up: find the widest minute at one hour, then the widest hour with it.
    const QString timeFormat = TimeFormatWithoutZone(locale);
    auto timeWidth = [&](int hour, int minute) {
        return metrics.horizontalAdvance(locale.toString(QTime(hour, minute, minute), timeFormat));
    };
    int widestMinute = 0;
    for (int minute = 0, best = -1; minute < 60; ++minute) {
        if (const int width = timeWidth(12, minute); width > best) {
            best = width;
            widestMinute = minute;
        }
    }
    int widestHour = 1;
    for (int hour = 0, best = -1; hour < 24; ++hour) {
        if (hour == 0 && widestMinute == 0) continue;  // midnight shows the date alone
        if (const int width = timeWidth(hour, widestMinute); width > best) {
            best = width;
            widestHour = hour;
        }
    }
    const QTime widestTime(widestHour, widestMinute, widestMinute);
    return HistoryDateTimeText({year, widestDate.month(), widestDate.day(), widestTime.hour(),
                                widestTime.minute(), widestTime.second()},
                               locale);
}

}  // namespace lumbrelle
