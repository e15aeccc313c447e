#pragma once

#include <QLocale>
#include <QString>

#include "common/local_clock.h"

namespace lumbrelle {

// The DateTime caption of a history row: the locale's short date, a blank and
// the locale's long time without its time zone; at exactly 00:00:00 the date
// alone, with no blank.
QString HistoryDateTimeText(const LocalDateTime& when, const QLocale& locale = QLocale::system());

// The locale's long time format with every time-zone field (and the blanks or
// brackets around it) taken out.
QString TimeFormatWithoutZone(const QLocale& locale);

}  // namespace lumbrelle
