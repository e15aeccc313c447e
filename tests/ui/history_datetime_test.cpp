/*
 * Tests the history caption functions for a local date and time: a short date, a blank, then the
 * time with seconds and no zone, with the time left out at exactly midnight. TimeFormatWithoutZone
 * is checked in several locales, and WidestHistoryDateTimeText must give a caption at least as
 * wide as any in a sample of a whole year.
 */
#include "ui/history_datetime.h"

#include <algorithm>

#include <QDate>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

struct CaptionCase {
    const char* name;
    QLocale locale;
    LocalDateTime when;
    const char* expected;
};

// Googletest prints a parameter through PrintTo, so a failing case shows its name rather than the
// bytes of a QLocale.
void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.name;
}

class HistoryDateTimeTest : public testing::TestWithParam<CaptionCase> {};

TEST_P(HistoryDateTimeTest, ShortDateBlankAndTimeWithSecondsButNoZone) {
    EXPECT_EQ(HistoryDateTimeText(GetParam().when, GetParam().locale).toStdString(),
              GetParam().expected);
}

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kGermany(QLocale::German, QLocale::Germany);
const QLocale kBritain(QLocale::English, QLocale::UnitedKingdom);

INSTANTIATE_TEST_SUITE_P(
    Locales, HistoryDateTimeTest,
    testing::Values(
        CaptionCase{"UsAfternoon", kUs, {2026, 3, 5, 14, 7, 9}, "3/5/26 2:07:09 PM"},
        CaptionCase{"UsMidnightShowsDateOnly", kUs, {2026, 3, 5, 0, 0, 0}, "3/5/26"},
        CaptionCase{"UsOneSecondAfterMidnight", kUs, {2026, 3, 5, 0, 0, 1}, "3/5/26 12:00:01 AM"},
        CaptionCase{"GermanyMorning", kGermany, {2026, 12, 24, 9, 5, 0}, "24.12.26 09:05:00"},
        CaptionCase{"BritainNoon", kBritain, {2026, 10, 1, 12, 0, 0}, "01/10/2026 12:00:00"}),
    [](const testing::TestParamInfo<CaptionCase>& info) { return info.param.name; });

TEST(TimeFormatWithoutZoneTest, LeavesNoZoneFieldInAnyLocale) {
    for (const QLocale& locale : {kUs, kGermany, kBritain, QLocale::c(), QLocale(QLocale::Japanese),
                                  QLocale(QLocale::French, QLocale::France)}) {
        const QString format = TimeFormatWithoutZone(locale);
        // In a Qt format 't' is the time zone; the seconds field 's' has to stay.
        EXPECT_FALSE(format.contains(u't')) << format.toStdString();
        EXPECT_TRUE(format.contains(u's')) << format.toStdString();
        // No blank is left at either end where a zone field was taken out.
        EXPECT_EQ(format, format.trimmed());
    }
}

// The widest caption is found from a sample of the year; no caption of the
// whole year, in any of these locales and fonts, may be wider.
TEST(WidestHistoryDateTimeTextTest, NoCaptionOfTheYearIsWider) {
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPixelSize(11);
    QFont large(QStringLiteral("Serif"));
    large.setPixelSize(17);
    for (const QFont& font : {small, large}) {
        const QFontMetrics metrics(font);
        for (const QLocale& locale :
             {kUs, kGermany, kBritain, QLocale::c(), QLocale(QLocale::Japanese),
              QLocale(QLocale::French, QLocale::France), QLocale(QLocale::Russian)}) {
            SCOPED_TRACE(locale.name().toStdString() + " " + font.family().toStdString());
            const QString widest = WidestHistoryDateTimeText(metrics, locale, 2026);
            const int limit = metrics.horizontalAdvance(widest);
            int seen = 0;
            for (QDate day(2026, 1, 1); day.year() == 2026; day = day.addDays(1)) {
                for (int hour = 0; hour < 24; ++hour) {
                    // Minutes and seconds vary with the day and hour so the sample covers many
                    // digit widths. For example, 1 January at hour 1 gives minute 8 and second 44.
                    const int minute = (day.dayOfYear() + hour * 7) % 60;
                    const QString caption = HistoryDateTimeText(
                        {2026, day.month(), day.day(), hour, minute, (minute * 13) % 60}, locale);
                    seen = std::max(seen, metrics.horizontalAdvance(caption));
                }
            }
            // The sample is 8760 captions per locale and font, and none may be wider than the
            // computed widest.
            EXPECT_GE(limit, seen) << widest.toStdString();
        }
    }
}

}  // namespace
}  // namespace lumbrelle
