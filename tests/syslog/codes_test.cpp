/*
 * Checks the syslog facility and severity tables, the lookups between their enum values, display
 * names and wire codes, and the PRI computed from a facility and severity pair. The facility at
 * ordinal 8 (ClockDaemonOne) has wire code 9, and the one at ordinal 9 (UUCP) has wire code 8.
 * Several tests pin this swap, including the display-name list, which is indexed by wire code. PRI
 * is checked as wire code times 8 plus severity, through the message object in both directions and
 * through ComputeLinePri.
 */
#include "syslog/codes.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "syslog/line_builder.h"
#include "syslog/message.h"

namespace lumbrelle {
namespace {

// `name` only names the test instance. `ordinal` is the enum's integer value, and `code` is the
// facility's wire code; the two differ only for rows 8 and 9.
struct FacilityRow {
    const char* name;
    TIdSyslogFacility facility;
    int ordinal;
    const char* displayName;
    int code;
};

// Lets googletest print a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const FacilityRow& row) {
    return os << row.name;
}

class FacilityTable : public ::testing::TestWithParam<FacilityRow> {};

// Each row is checked both ways: enum to name and code, and name and code back to the enum. The
// last check indexes the list by wire code, not by ordinal.
TEST_P(FacilityTable, OrdinalNameAndWireCodeAgree) {
    const FacilityRow& row = GetParam();
    EXPECT_EQ(static_cast<int>(row.facility), row.ordinal);
    EXPECT_EQ(FacilityDisplayName(row.facility), row.displayName);
    EXPECT_EQ(FacilityCode(row.facility), row.code);
    EXPECT_EQ(FacilityFromCode(row.code), row.facility);
    EXPECT_EQ(FacilityFromDisplayName(row.displayName), row.facility);
    EXPECT_EQ(FacilityDisplayNames()[row.code], row.displayName) << "the window lists by code";
}

// There are 24 rows, one per facility, in enum order, and each test instance takes its name from
// the row's name field.
INSTANTIATE_TEST_SUITE_P(
    AllFacilities, FacilityTable,
    ::testing::Values(FacilityRow{"Kernel", sfKernel, 0, "Kernel", 0},
                      FacilityRow{"UserLevel", sfUserLevel, 1, "User Level", 1},
                      FacilityRow{"MailSystem", sfMailSystem, 2, "Mail System", 2},
                      FacilityRow{"SystemDaemon", sfSystemDaemon, 3, "System Daemon", 3},
                      FacilityRow{"SecurityOne", sfSecurityOne, 4, "Security One", 4},
                      FacilityRow{"SysLogInternal", sfSysLogInternal, 5, "Syslogd", 5},
                      FacilityRow{"LPR", sfLPR, 6, "LPR", 6},
                      FacilityRow{"NNTP", sfNNTP, 7, "NNTP", 7},
                      FacilityRow{"ClockDaemonOne", sfClockDaemonOne, 8, "Clock Daemon One", 9},
                      FacilityRow{"UUCP", sfUUCP, 9, "UUCP", 8},
                      FacilityRow{"SecurityTwo", sfSecurityTwo, 10, "Security Two", 10},
                      FacilityRow{"FTPDaemon", sfFTPDaemon, 11, "FTP Daemon", 11},
                      FacilityRow{"NTP", sfNTP, 12, "NTP", 12},
                      FacilityRow{"LogAudit", sfLogAudit, 13, "Log Audit", 13},
                      FacilityRow{"LogAlert", sfLogAlert, 14, "Log Alert", 14},
                      FacilityRow{"ClockDaemonTwo", sfClockDaemonTwo, 15, "Clock Daemon Two", 15},
                      FacilityRow{"LocalUseZero", sfLocalUseZero, 16, "Local Use Zero", 16},
                      FacilityRow{"LocalUseOne", sfLocalUseOne, 17, "Local Use One", 17},
                      FacilityRow{"LocalUseTwo", sfLocalUseTwo, 18, "Local Use Two", 18},
                      FacilityRow{"LocalUseThree", sfLocalUseThree, 19, "Local Use Three", 19},
                      FacilityRow{"LocalUseFour", sfLocalUseFour, 20, "Local Use Four", 20},
                      FacilityRow{"LocalUseFive", sfLocalUseFive, 21, "Local Use Five", 21},
                      FacilityRow{"LocalUseSix", sfLocalUseSix, 22, "Local Use Six", 22},
                      FacilityRow{"LocalUseSeven", sfLocalUseSeven, 23, "Local Use Seven", 23}),
    [](const auto& info) { return std::string(info.param.name); });

// Because the list follows wire codes, UUCP (code 8) comes before Clock Daemon One (code 9), even
// though the enum has them the other way round.
TEST(FacilityCodes, WindowListPutsUucpBeforeClockDaemonOne) {
    EXPECT_EQ(FacilityDisplayNames()[7], "NNTP");
    EXPECT_EQ(FacilityDisplayNames()[8], "UUCP");
    EXPECT_EQ(FacilityDisplayNames()[9], "Clock Daemon One");
    EXPECT_EQ(FacilityDisplayNames()[10], "Security Two");
}

// Facility codes run from 0 to 23 and severity codes from 0 to 7, so 24, -1 and 8 are the nearest
// values outside each range.
TEST(FacilityCodes, CodesOutsideTheTableAreRefused) {
    EXPECT_THROW(FacilityFromCode(24), std::out_of_range);
    EXPECT_THROW(FacilityFromCode(-1), std::out_of_range);
    EXPECT_THROW(SeverityFromCode(8), std::out_of_range);
}

// A received PRI is shown by wire code, where 9 is cron, not by ordinal.
TEST(PriorityKeywords, NameAReceivedPriByWireCodeAndMarkWhatIsOutOfRange) {
    // Wire code 16 gives local0 and severity 5 gives notice. Each half is looked up on its own, so
    // (-1, 3) still names the severity as "?.err".
    EXPECT_EQ(PriorityKeywords(16, 5), "local0.notice");
    EXPECT_EQ(PriorityKeywords(8, 7), "uucp.debug");
    EXPECT_EQ(PriorityKeywords(9, 0), "cron.emerg");
    EXPECT_EQ(PriorityKeywords(23, 6), "local7.info");
    EXPECT_EQ(PriorityKeywords(24, 8), "?.?");
    EXPECT_EQ(PriorityKeywords(-1, 3), "?.err");
}

TEST(SeverityCodes, OrdinalIsCodeAndNamesAreInWindowOrder) {
    const char* names[] = {"Emergency", "Alert",  "Critical",      "Error",
                           "Warning",   "Notice", "Informational", "Debug"};
    // For severities the code equals the ordinal, so the same loop index serves as code, list
    // index and position in `names`.
    for (int code = 0; code < kSeverityCount; ++code) {
        const TIdSyslogSeverity severity = SeverityFromCode(code);
        EXPECT_EQ(SeverityCode(severity), code);
        EXPECT_EQ(SeverityDisplayName(severity), names[code]);
        EXPECT_EQ(SeverityDisplayNames()[code], names[code]);
        EXPECT_EQ(SeverityFromDisplayName(names[code]), severity);
    }
}

// The lookup needs an exact, case-sensitive match. A different case, a trailing space or an empty
// string falls back to the first enum value, Kernel or Emergency.
TEST(DisplayNameLookup, UnknownOrMiscasedNamesFallBackToKernelAndEmergency) {
    EXPECT_EQ(FacilityFromDisplayName("user level"), sfKernel);
    EXPECT_EQ(FacilityFromDisplayName("UUCP "), sfKernel);
    EXPECT_EQ(FacilityFromDisplayName(""), sfKernel);
    EXPECT_EQ(SeverityFromDisplayName("notice"), slEmergency);
    EXPECT_EQ(SeverityFromDisplayName("Info"), slEmergency);
    EXPECT_EQ(SeverityFromDisplayName(""), slEmergency);
}

// Both routines that put a PRI on the wire, and the PRI assignment back to
// the pair, agree for every one of the 192 pairs.
TEST(PriTable, AllPairsRoundTripAndBothRoutinesAgree) {
    TIdSysLogMessage message;
    int pairs = 0;
    for (int f = 0; f < kFacilityCount; ++f) {
        for (int s = 0; s < kSeverityCount; ++s) {
            const auto facility = static_cast<TIdSyslogFacility>(f);
            const auto severity = static_cast<TIdSyslogSeverity>(s);
            // Example: UUCP has code 8, so with Error (3) the PRI is 8*8+3 = 67. ClockDaemonOne
            // has code 9, so with Error it gives 75, not 67+8 by ordinal.
            const int expected = FacilityCode(facility) * 8 + s;
            message.SetFacility(facility);
            message.SetSeverity(severity);
            ASSERT_EQ(message.Pri(), expected) << FacilityDisplayName(facility) << "/" << s;
            ASSERT_EQ(ComputeLinePri(facility, severity), expected);

            // Setting a different PRI first means the checks below can only pass if SetPri itself
            // restores the pair. PRI 0 is the only value that needs 1 instead of 0.
            message.SetPri(expected == 0 ? 1 : 0);  // move away, then assign back
            message.SetPri(expected);
            EXPECT_EQ(message.Facility(), facility);
            EXPECT_EQ(message.Severity(), severity);
            ++pairs;
        }
    }
    // The count shows the loops visited all 24 facilities times 8 severities.
    EXPECT_EQ(pairs, 192);
}

struct PriRow {
    const char* name;
    TIdSyslogFacility facility;
    TIdSyslogSeverity severity;
    int pri;
};

std::ostream& operator<<(std::ostream& os, const PriRow& row) {
    return os << row.name;
}

class PriExamples : public ::testing::TestWithParam<PriRow> {};

TEST_P(PriExamples, BothRoutinesGiveThePri) {
    const PriRow& row = GetParam();
    TIdSysLogMessage message;
    message.SetFacility(row.facility);
    message.SetSeverity(row.severity);
    EXPECT_EQ(message.Pri(), row.pri);
    EXPECT_EQ(ComputeLinePri(row.facility, row.severity), row.pri);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PriExamples,
    ::testing::Values(PriRow{"KernelEmergency", sfKernel, slEmergency, 0},
                      PriRow{"UserLevelNotice", sfUserLevel, slNotice, 13},
                      PriRow{"UucpError", sfUUCP, slError, 67},
                      PriRow{"ClockDaemonOneError", sfClockDaemonOne, slError, 75},
                      PriRow{"LocalUseSevenDebug", sfLocalUseSeven, slDebug, 191}),
    [](const auto& info) { return std::string(info.param.name); });

// 72 = 9*8+0 and 64 = 8*8+0, so each decodes by wire code to severity Emergency, not by ordinal.
TEST(PriAssignment, SeventyTwoIsClockDaemonOneAndSixtyFourIsUucp) {
    TIdSysLogMessage message;
    message.SetPri(72);
    EXPECT_EQ(message.Facility(), sfClockDaemonOne);
    EXPECT_EQ(message.Severity(), slEmergency);
    message.SetPri(64);
    EXPECT_EQ(message.Facility(), sfUUCP);
    EXPECT_EQ(message.Severity(), slEmergency);
}

}  // namespace
}  // namespace lumbrelle
