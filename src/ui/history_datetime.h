#pragma once

#include <QFontMetrics>
#include <QLocale>
#include <QString>

#include "common/local_clock.h"

namespace lumbrelle {

// The DateTime caption of a history row: the locale's short date, a blank and
// the locale's long time without its time zone; at exactly 00:00:00 the date
// alone, with no blank.
QString HistoryDateTimeText(const LocalDateTime& when, const QLocale& locale = QLocale::system());

// The widest caption this locale writes in `year`, as `metrics` measures it.
// Month and weekday names, the AM/PM marker and the digits all vary the
// width, so every month, weekday and hour is tried with two-digit days.
QString WidestHistoryDateTimeText(const QFontMetrics& metrics, const QLocale& locale, int year);

// The locale's long time format with every time-zone field (and the blanks or
// brackets around it) taken out.
QString TimeFormatWithoutZone(const QLocale& locale);

}  // namespace lumbrelle
