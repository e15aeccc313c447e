/*
 * Tests how a syslog message composes its text and header and how its message part reads a tag. A
 * fixture pins the clock and stamps each message from it, so every header shows one fixed moment.
 * Composition puts the PRI in angle brackets, then the header (time and host), then a space, then
 * the message part's text, and cuts the result to 1024 bytes. The refusal tests check that a bad
 * host name or PRI throws and leaves the earlier value in place. The message-part tests check how
 * process, PID and content are read out of the text and how setting the content rebuilds it.
 */
#include "syslog/message.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/local_address.h"

namespace lumbrelle {
namespace {

// The day 5 is a single digit, so headers write it padded with a space ("Mar  5"). The later
// literals give the fields in the order year, month, day, hour, minute, second.
constexpr LocalDateTime kMarchFifth{2026, 3, 5, 14, 7, 9};

// A message stamped by the pinned clock, as the datagram path stamps it,
// with the host field of the worked examples.
class ComposedMessage : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so clock_ is built before guard_ takes it.
    // The override is in place before SetMessageTime, which is why CurrentClock().Now() yields
    // kMarchFifth here.
    ComposedMessage() : clock_(kMarchFifth), guard_(clock_) {
        message_.SetHostname("192.168.1.10");
        message_.SetMessageTime(CurrentClock().Now());
    }

    FixedClock clock_;
    // Lives as long as the fixture, so every composition in a test reads the pinned clock.
    ScopedClockOverride guard_;
    TIdSysLogMessage message_;
};

TEST_F(ComposedMessage, WorkedExampleAbcIsThirtySixBytes) {
    message_.Msg().SetText("abc");
    const std::string text = message_.ComposeText();
    EXPECT_EQ(text, "<13>Mar  5 14:07:09 192.168.1.10 abc");
    EXPECT_EQ(text.size(), 36u);
}

TEST_F(ComposedMessage, WorkedExampleWithColonRuleTextIsSentUnchanged) {
    message_.Msg().SetText(":disk: full");
    EXPECT_EQ(message_.ComposeText(), "<13>Mar  5 14:07:09 192.168.1.10 :disk: full");
}

// With no text the result is the 33-byte prefix, and it still ends in the space that follows the
// host.
TEST_F(ComposedMessage, EmptyTextEndsWithTheSpaceAfterTheHost) {
    EXPECT_EQ(message_.ComposeText(), "<13>Mar  5 14:07:09 192.168.1.10 ");
}

// Moving the clock alone is not enough: the stamp is set again so that its year matches the
// present. PRI 0 comes from kernel facility 0 times 8 plus emergency 0. The day 25 has two digits,
// so only one space comes before it.
TEST_F(ComposedMessage, ChristmasKernelEmergencyHasOneSpaceBeforeTheDay) {
    clock_.Set({2026, 12, 25, 14, 7, 9});
    message_.SetMessageTime(CurrentClock().Now());
    message_.SetFacility(sfKernel);
    message_.SetSeverity(slEmergency);
    message_.Msg().SetText("abc");
    EXPECT_EQ(message_.ComposeText(), "<0>Dec 25 14:07:09 192.168.1.10 abc");
}

// ComposeHeader leaves out the PRI and the trailing space. Hours, minutes and seconds are padded
// with zeros to two digits, while the day is padded with a space.
TEST_F(ComposedMessage, MidnightAndOneDigitFieldsHaveLeadingZeros) {
    message_.SetMessageTime({2026, 3, 5, 0, 0, 0});
    EXPECT_EQ(message_.ComposeHeader(), "Mar  5 00:00:00 192.168.1.10");
    message_.SetMessageTime({2026, 11, 10, 1, 2, 3});
    EXPECT_EQ(message_.ComposeHeader(), "Nov 10 01:02:03 192.168.1.10");
}

// The prefix is 33 bytes, so a body of 991 bytes makes exactly 1024, and that text stays whole.
// Adding "TAIL" brings the total to 1028, and the cut drops exactly those 4 bytes.
TEST_F(ComposedMessage, TextLongerThan1024BytesIsCutAtExactly1024) {
    const std::string prefix = "<13>Mar  5 14:07:09 192.168.1.10 ";
    std::string body(1024 - prefix.size(), 'x');
    message_.Msg().SetText(body);
    EXPECT_EQ(message_.ComposeText(), prefix + body) << "exactly 1024 bytes stay whole";

    message_.Msg().SetText(body + "TAIL");
    const std::string cut = message_.ComposeText();
    EXPECT_EQ(cut.size(), 1024u);
    EXPECT_EQ(cut, prefix + body);
}

// Bytes above 127, CR and LF pass through with no escaping or splitting.
TEST_F(ComposedMessage, EightBitBytesAndLineBreaksAreSentUnchanged) {
    const std::string text = "caf\xE9 \xFF\x80\r\nsecond line\r\n";
    message_.Msg().SetText(text);
    EXPECT_EQ(message_.ComposeText(), "<13>Mar  5 14:07:09 192.168.1.10 " + text);
}

// The stamp's year, 2025, differs from the clock's year, 2026. The header therefore uses the
// present time, and the stored MessageTime is overwritten with it as well.
TEST_F(ComposedMessage, StampFromAnotherYearIsReplacedByThePresentAndKept) {
    message_.SetMessageTime({2025, 7, 1, 9, 0, 0});
    EXPECT_EQ(message_.ComposeHeader(), "Mar  5 14:07:09 192.168.1.10");
    EXPECT_EQ(message_.MessageTime(), kMarchFifth);
}

// The same year rule applies across a year boundary: a stamp from 2026 against a clock in 2027
// gives way to the clock's time.
TEST(MessageHeader, YearTurningBetweenStampAndCompositionTakesTheNewTime) {
    // Stamped on New Year's Eve; the clock has turned by the time the
    // header is built.
    FixedClock clock({2027, 1, 1, 0, 0, 0});
    ScopedClockOverride guard(clock);
    TIdSysLogMessage message;
    message.SetHostname("h");
    message.SetMessageTime({2026, 12, 31, 23, 59, 59});
    EXPECT_EQ(message.ComposeHeader(), "Jan  1 00:00:00 h");
}

// Installed through ScopedLocalAddressOverride so that a new message takes its host from this
// source.
class PinnedAddress final : public LocalAddressSource {
public:
    std::string Address() const override { return "192.0.2.7"; }
};

// PRI 13 with notice severity 5 leaves 13 / 8 = 1 as the facility code. A new message has no time
// set, so its MessageTime equals a default-built LocalDateTime.
TEST(MessageCreation, DefaultsAreUserLevelNoticeLocalAddressAndUnsetTime) {
    PinnedAddress address;
    ScopedLocalAddressOverride guard(address);
    TIdSysLogMessage message;
    EXPECT_EQ(message.Pri(), 13);
    EXPECT_EQ(message.Facility(), sfUserLevel);
    EXPECT_EQ(message.Severity(), slNotice);
    EXPECT_EQ(message.Hostname(), "192.0.2.7");
    EXPECT_EQ(message.Msg().Text(), "");
    EXPECT_FALSE(message.Msg().PIDAvailable());
    EXPECT_EQ(message.MessageTime(), LocalDateTime{});
}

// With no address override installed, the default host comes out as loopback.
TEST(MessageCreation, WithoutTheNetworkLayerTheHostFieldIsLoopback) {
    EXPECT_EQ(TIdSysLogMessage().Hostname(), "127.0.0.1");
}

// The failed set must leave "good" in place. Only the space character is checked, so a tab is
// accepted.
TEST(MessageRefusals, HostNameWithASpaceIsRefusedAndTheOldOneKept) {
    TIdSysLogMessage message;
    message.SetHostname("good");
    try {
        message.SetHostname("bad host");
        FAIL() << "no exception";
    } catch (const EInvalidSyslogMessage& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid host name. A SYSLOG host name cannot contain any space "
                     "(\"bad host\")+");
    }
    EXPECT_EQ(message.Hostname(), "good");
    // Only the space character counts.
    message.SetHostname("tab\there");
    EXPECT_EQ(message.Hostname(), "tab\there");
}

// 75 = 9 * 8 + 3, which is facility 9 (Clock Daemon One) and severity 3 (error). Each refused
// value leaves all three readings as they were. 191 = 23 * 8 + 7 is the largest value that is
// accepted.
TEST(MessageRefusals, PriOf192OrMoreIsRefusedAndNothingChanges) {
    TIdSysLogMessage message;
    message.SetPri(75);
    for (const int bad : {192, 255}) {
        try {
            message.SetPri(bad);
            FAIL() << "no exception for " << bad;
        } catch (const EInvalidSyslogMessage& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid syslog message: incorrect PRI number \"" +
                                                 std::to_string(bad) + "\"");
        }
        EXPECT_EQ(message.Pri(), 75);
        EXPECT_EQ(message.Facility(), sfClockDaemonOne);
        EXPECT_EQ(message.Severity(), slError);
    }
    EXPECT_NO_THROW(message.SetPri(191));
}

// Catching the refusal as EIdException shows that EInvalidSyslogMessage derives from it.
TEST(MessageRefusals, RefusalIsANetworkLayerException) {
    TIdSysLogMessage message;
    EXPECT_THROW(message.SetPri(200), EIdException);
}

// One row per tag form. A pid of -1 means no PID can be read, and the name labels the generated
// test.
struct TagRow {
    const char* name;
    const char* text;
    const char* process;
    int pid;
    const char* content;
};

// gtest uses this to print the row's name when a parameterized case fails.
std::ostream& operator<<(std::ostream& os, const TagRow& row) {
    return os << row.name;
}

class MsgPartTag : public ::testing::TestWithParam<TagRow> {};

TEST_P(MsgPartTag, ReadsProcessPidAndContent) {
    const TagRow& row = GetParam();
    TIdSysLogMsgPart part;
    part.SetText(row.text);
    EXPECT_EQ(part.Process(), row.process);
    EXPECT_EQ(part.PID(), row.pid);
    EXPECT_EQ(part.Content(), row.content);
}

// A leading colon means no tag. Empty brackets give PID -1. A bracket that comes after the colon
// belongs to the content, not the tag.
INSTANTIATE_TEST_SUITE_P(
    Forms, MsgPartTag,
    ::testing::Values(TagRow{"ProcessAndPid", "sshd[42]: accepted", "sshd", 42, " accepted"},
                      TagRow{"ProcessOnly", "cron: job", "cron", -1, " job"},
                      TagRow{"EmptyBrackets", "p[]:x", "p", -1, "x"},
                      TagRow{"NoColon", "plain text", "", -1, "plain text"},
                      TagRow{"ColonFirstIsNoTag", ":disk: full", "", -1, ":disk: full"},
                      TagRow{"Empty", "", "", -1, ""},
                      TagRow{"BracketAfterColonIsContent", "a: b[3]", "a", -1, " b[3]"}),
    [](const auto& info) { return std::string(info.param.name); });

// SetText accepts the text; the conversion error is raised only when PID() reads the bracketed
// value.
TEST(MsgPart, NonNumericPidFailsWithAConversionError) {
    TIdSysLogMsgPart part;
    part.SetText("p[abc]: y");
    EXPECT_THROW(part.PID(), EConvertError);
}

// SetContent rebuilds the text from the process name. The "[42]" survives only once
// SetPIDAvailable(true) is set; otherwise the tag is written as "sshd:".
TEST(MsgPart, SettingContentRebuildsTheTag) {
    TIdSysLogMsgPart part;
    part.SetText("sshd[42]: old");
    part.SetContent(" new");
    EXPECT_EQ(part.Text(), "sshd: new");
    part.SetText("sshd[42]: old");
    part.SetPIDAvailable(true);
    part.SetContent(" new");
    EXPECT_EQ(part.Text(), "sshd[42]: new");
}

}  // namespace
}  // namespace lumbrelle
