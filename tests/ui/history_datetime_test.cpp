#include "ui/history_datetime.h"

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

struct CaptionCase {
    const char* name;
    QLocale locale;
    LocalDateTime when;
    const char* expected;
};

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
        EXPECT_FALSE(format.contains(u't')) << format.toStdString();
        EXPECT_TRUE(format.contains(u's')) << format.toStdString();
        EXPECT_EQ(format, format.trimmed());
    }
}

}  // namespace
}  // namespace lumbrelle
