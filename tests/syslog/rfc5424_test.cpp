/*
 * Tests the writing side of the syslog code and the field rules behind it. It covers RFC 3339
 * local timestamps under a fixed TZ, the RFC 5424 formatter with its nil values and
 * structured-data parsing, and per-field header limits that are checked against the parser by a
 * round trip. It also covers octet-counting and line framing with the inverse length mapping, the
 * RFC 3164 formatter in datagram and line modes, and facility and severity names parsed as a
 * person types them. ZoneGuard must wrap any call that reads local time, because the expected
 * strings depend on TZ.
 */
#include "syslog/rfc5424.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "syslog/codes.h"
#include "syslog/framing.h"
#include "syslog/rfc3164.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {
namespace {

// Runs a test in a fixed time zone, and puts the previous one back.
class ZoneGuard {
public:
    // Saves the current TZ for the destructor to put back. tzset makes the C library read the new
    // TZ before the next local-time conversion.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (previous_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", previous_.c_str(), 1);
        ::tzset();
    }

private:
    std::string previous_;
};

// 2026-03-05 14:07:09.000042 UTC
constexpr std::int64_t kMoment = 1772719629000042;

// POSIX TZ offsets are positive to the west, so "IST-5:30" is five and a half hours east (+05:30)
// and "EST5" is -05:00. The microseconds 000042 carry through unchanged in every zone.
TEST(Rfc3339Test, LocalTimeCarriesMicrosecondsAndTheZoneOffset) {
    struct Case {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"UTC0", "2026-03-05T14:07:09.000042+00:00"},
        {"CET-1", "2026-03-05T15:07:09.000042+01:00"},
        {"IST-5:30", "2026-03-05T19:37:09.000042+05:30"},
        {"EST5", "2026-03-05T09:07:09.000042-05:00"},
    };
    for (const Case& c : cases) {
        // The guard is built fresh in each iteration, so each case runs under its own zone and the
        // old TZ comes back before the next case.
        ZoneGuard zone(c.zone);
        std::string out;
        AppendRfc3339Local(out, kMoment);
        EXPECT_EQ(out, c.expected) << c.zone;
    }
}

// 133 = 16 * 8 + 5 (local use zero, notice). An empty PROCID and MSGID each become "-". Each
// structured-data element is bracketed, and the bare value 2 comes out quoted. Length must equal
// the size Append produces, so a frame can be sized without building the text.
TEST(Rfc5424FormatterTest, BuildsEveryFieldWithNilValuesForEmptyOnes) {
    ZoneGuard zone("UTC0");
    Rfc5424Fields fields;
    fields.hostname = "host1";
    fields.appName = "app";
    fields.structuredData = {"ex@32473 a=\"1\"", "other@1 b=2"};
    Rfc5424Formatter formatter(sfLocalUseZero, slNotice, fields);
    std::string out;
    formatter.Append(out, kMoment, "hello");
    EXPECT_EQ(out,
              "<133>1 2026-03-05T14:07:09.000042+00:00 host1 app - - "
              "[ex@32473 a=\"1\"][other@1 b=\"2\"] hello");
    EXPECT_EQ(formatter.Length("hello"), out.size());
    // The cached second is refreshed when the second changes.
    out.clear();
    // 1'000'000 microseconds is one second, which forces the cached second to be rebuilt.
    formatter.Append(out, kMoment + 1'000'000, "x");
    EXPECT_NE(out.find("T14:07:10.000042+00:00 "), std::string::npos) << out;

    // 67 = 8 * 8 + 3 (UUCP, error). With no fields set, HOSTNAME, APP-NAME, PROCID, MSGID and
    // structured data are each "-", and an empty text still leaves the trailing space.
    Rfc5424Formatter bare(sfUUCP, slError, {});
    out.clear();
    bare.Append(out, kMoment, "");
    EXPECT_EQ(out, "<67>1 2026-03-05T14:07:09.000042+00:00 - - - - - ");
}

struct SdCase {
    const char* name;
    const char* input;
    // A null wire means the input is refused, and the refusal text must contain the string in
    // error.
    const char* wire;  // nullptr: refused, and the error names `error`
    const char* error;
};
// Makes gtest print only the case name for a failing parameter.
void PrintTo(const SdCase& c, std::ostream* os) {
    *os << c.name;
}

class StructuredDataTest : public testing::TestWithParam<SdCase> {};

// The refusal's text is matched as a substring, so the tests stay steady if the full wording
// changes.
TEST_P(StructuredDataTest, ParsesOrRefusesNamingThePart) {
    const SdCase& c = GetParam();
    if (c.wire != nullptr) {
        EXPECT_EQ(ParseStructuredData(c.input), c.wire);
        return;
    }
    try {
        ParseStructuredData(c.input);
        FAIL() << "accepted " << c.input;
    } catch (const EInvalidSyslogMessage& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

// Bare values are written quoted on the wire. A ']' inside a quoted value is escaped. An SD-ID
// longer than 32 characters is refused (the IdTooLong input has 36). A name without '@' must be
// one of the registered names, matched case-sensitively, and a registered name accepts only its
// own parameters.
INSTANTIATE_TEST_SUITE_P(
    Elements, StructuredDataTest,
    testing::Values(
        SdCase{"IdOnly", "origin", "[origin]", nullptr},
        SdCase{"QuotedAndBare", "id@1 a=\"x y\" b=z", "[id@1 a=\"x y\" b=\"z\"]", nullptr},
        SdCase{"EscapesQuoteBackslashBracket", R"(id@1 v="q\"b\\s]e")", R"([id@1 v="q\"b\\s\]e"])",
               nullptr},
        SdCase{"EmptyValue", "id@1 v=\"\"", "[id@1 v=\"\"]", nullptr},
        SdCase{"Utf8Value", "id@1 v=\"\xc3\xa9\"", "[id@1 v=\"\xc3\xa9\"]", nullptr},
        SdCase{"NoId", "a=\"1\"", nullptr, "SD-ID"}, SdCase{"Empty", "", nullptr, "SD-ID"},
        SdCase{"IdTooLong", "abcdefghijklmnopqrstuvwxyz0123456789", nullptr, "32"},
        SdCase{"IdWithQuote", "i\"d", nullptr, "SD-ID"},
        SdCase{"ParamWithoutEquals", "id@1 flag", nullptr, "flag"},
        SdCase{"ParamNameWithBracket", "id@1 a]=1", nullptr, "PARAM-NAME"},
        SdCase{"UnclosedQuote", "id@1 a=\"open", nullptr, "closing quote"},
        SdCase{"TextAfterQuote", "id@1 a=\"x\"y", nullptr, "without a blank"},
        SdCase{"EnterpriseSubIdentifiers", "id@32473.1.2 k=1", "[id@32473.1.2 k=\"1\"]", nullptr},
        SdCase{"RegisteredIdsAndTheirParams",
               "timeQuality tzKnown=1 isSynced=0 syncAccuracy=60000000",
               "[timeQuality tzKnown=\"1\" isSynced=\"0\" syncAccuracy=\"60000000\"]", nullptr},
        SdCase{"MetaParams", "meta sequenceId=1 sysUpTime=2 language=en",
               "[meta sequenceId=\"1\" sysUpTime=\"2\" language=\"en\"]", nullptr},
        SdCase{"IdWithoutEnterpriseNumber", "id@ k=1", nullptr, "private enterprise number"},
        SdCase{"IdWithoutName", "@32473 k=1", nullptr, "before the '@'"},
        SdCase{"EnterpriseNumberNotANumber", "id@abc", nullptr, "private enterprise number"},
        SdCase{"EnterpriseNumberWithEmptyPart", "id@1..2", nullptr, "private enterprise number"},
        SdCase{"TwoAtSigns", "a@b@1", nullptr, "'@'"},
        SdCase{"UnregisteredIdWithoutAt", "myid k=1", nullptr, "timeQuality"},
        SdCase{"RegisteredIdsAreCaseSensitive", "Origin ip=1", nullptr, "origin"},
        SdCase{"UnregisteredParamOfARegisteredId", "origin color=red", nullptr, "enterpriseId"},
        SdCase{"BareValueWithAQuote", "id@1 key=value\"", nullptr, "quote"},
        SdCase{"BareValueWithAnEqualsSign", "id@1 k=y=\"v\"", nullptr, "quote"}),
    [](const testing::TestParamInfo<SdCase>& info) { return info.param.name; });

// The limits are inclusive: 48 characters pass for APP-NAME and 49 are refused. An empty value is
// accepted.
TEST(Rfc5424FieldsTest, LimitsAndCharactersAreCheckedPerField) {
    EXPECT_NO_THROW(CheckHeaderField("APP-NAME", std::string(48, 'a'), kMaxAppName));
    EXPECT_NO_THROW(CheckHeaderField("APP-NAME", "", kMaxAppName));
    // Returns an empty string when nothing is thrown. On an empty string the rfind check misses,
    // so a missing refusal fails the test. rfind(prefix, 0) == 0 means the message starts with
    // prefix.
    const auto refusal = [](std::string_view field, const std::string& value, std::size_t limit) {
        try {
            CheckHeaderField(field, value, limit);
        } catch (const EInvalidSyslogMessage& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal("APP-NAME", std::string(49, 'a'), kMaxAppName).rfind("APP-NAME is 49", 0),
              0u);
    EXPECT_EQ(refusal("MSGID", "a b", kMaxMsgId).rfind("MSGID \"a b\"", 0), 0u);
    // Control characters such as tab and DEL are refused, just as a space is.
    EXPECT_EQ(refusal("PROCID", "a\tb", kMaxProcId).rfind("PROCID", 0), 0u);
    EXPECT_EQ(refusal("HOSTNAME", "h\x7f", kMaxHostname).rfind("HOSTNAME", 0), 0u);
    EXPECT_EQ(refusal("HOSTNAME", std::string(256, 'h'), kMaxHostname).rfind("HOSTNAME is 256", 0),
              0u);
    // A repeated SD-ID is refused when the formatter is built, before any Append.
    Rfc5424Fields twice;
    twice.structuredData = {"a@1 x=1", "a@1 y=2"};
    EXPECT_THROW(Rfc5424Formatter(sfKernel, slDebug, twice), EInvalidSyslogMessage);
}

// Each field is held to its own limit by the formatter itself, whatever a
// caller checked before; what it builds, the parser reads back field by field.
TEST(Rfc5424FormatterTest, HoldsEachFieldToItsOwnLimitAndParsesBack) {
    // The member pointers let one loop apply the same checks to four fields, each with its own
    // limit.
    struct Field {
        const char* name;
        std::size_t limit;
        std::string Rfc5424Fields::*member;
        std::string_view ParsedSyslog::*parsed;
    } fields[] = {{"HOSTNAME", 255, &Rfc5424Fields::hostname, &ParsedSyslog::hostname},
                  {"APP-NAME", 48, &Rfc5424Fields::appName, &ParsedSyslog::appName},
                  {"PROCID", 128, &Rfc5424Fields::procId, &ParsedSyslog::procId},
                  {"MSGID", 32, &Rfc5424Fields::msgId, &ParsedSyslog::msgId}};
    for (const Field& field : fields) {
        Rfc5424Fields at;
        // A value at the limit must build and then parse back to the same value. A value one over
        // must throw in the constructor, with a message that starts with the field's name.
        at.*field.member = std::string(field.limit, 'x');
        std::string out;
        Rfc5424Formatter(sfUserLevel, slNotice, at).Append(out, kMoment, "text");
        const ParsedSyslog p = ParseSyslog(out);
        EXPECT_EQ(p.format, SyslogFormat::kRfc5424) << field.name;
        EXPECT_EQ(p.*field.parsed, at.*field.member) << field.name;
        EXPECT_EQ(p.text, "text") << field.name;

        Rfc5424Fields over;
        over.*field.member = std::string(field.limit + 1, 'x');
        try {
            Rfc5424Formatter formatter(sfUserLevel, slNotice, over);
            ADD_FAILURE() << field.name << " of " << field.limit + 1 << " characters accepted";
        } catch (const EInvalidSyslogMessage& e) {
            EXPECT_EQ(std::string(e.what()).rfind(field.name, 0), 0u) << e.what();
        }
    }
}

// Octet counting writes the decimal length, a space, then the text unchanged, so an embedded LF is
// not a break. The kLf frame adds CR LF after the text. Length trace: 9 gives "9 " plus 9 = 11,
// and 10 gives "10 " plus 10 = 13.
TEST(FramingTest, LineAndOctetCountingFramesAndTheirLengths) {
    std::string out;
    AppendFrame(out, "ab\ncd", Framing::kOctetCounting);
    AppendFrame(out, "", Framing::kOctetCounting);
    AppendFrame(out, "x", Framing::kLf);
    EXPECT_EQ(out, "5 ab\ncd0 x\r\n");
    EXPECT_EQ(FramedLength(9, Framing::kOctetCounting), 11u);
    EXPECT_EQ(FramedLength(10, Framing::kOctetCounting), 13u);
    EXPECT_EQ(FramedLength(10, Framing::kLf), 12u);
    // Every frame length a message can have maps back to that message.
    for (std::size_t length = 0; length < 20000; ++length) {
        const auto back = MessageLengthForFrame(FramedLength(length, Framing::kOctetCounting),
                                                Framing::kOctetCounting);
        ASSERT_TRUE(back.has_value()) << length;
        ASSERT_EQ(*back, length);
    }
    // No message gives a frame of 12 (9 gives 11 and 10 gives 13) or 1004 (999 gives 1003 and 1000
    // gives 1005). A line frame is at least 2 bytes.
    EXPECT_FALSE(MessageLengthForFrame(12, Framing::kOctetCounting).has_value());
    EXPECT_FALSE(MessageLengthForFrame(1004, Framing::kOctetCounting).has_value());
    EXPECT_FALSE(MessageLengthForFrame(1, Framing::kLf).has_value());
}

// Datagram mode puts a colon before the text, which has none at its start, and cuts the result to
// 1024 bytes. Line mode writes the text as it is.
TEST(Rfc3164FormatterTest, DatagramAndLineFollowTheWindowsRules) {
    ZoneGuard zone("UTC0");
    Rfc3164Formatter datagram(sfUserLevel, slNotice, "192.168.1.10", true);
    std::string out;
    datagram.Append(out, kMoment, "disk: full");
    EXPECT_EQ(out, "<13>Mar  5 14:07:09 192.168.1.10 :disk: full");
    EXPECT_EQ(datagram.Length("disk: full"), out.size());
    out.clear();
    datagram.Append(out, kMoment, std::string(2000, 'a'));
    EXPECT_EQ(out.size(), 1024u);

    Rfc3164Formatter line(sfUserLevel, slNotice, "HOST1", false);
    out.clear();
    line.Append(out, kMoment, "a:b");
    EXPECT_EQ(out, "<13>Mar  5 14:07:09 HOST1 a:b");
    // Text that already starts with ':' is left alone; any other text gets one colon in front.
    EXPECT_EQ(PrepareUdpText(":x"), ":x");
    EXPECT_EQ(PrepareUdpText("a:b"), ":a:b");
}

// ---- Facility and severity as a person writes them

TEST(CodeParsingTest, NamesKeywordsAndNumbersInAnyCase) {
    // A code of -1 marks input that must be refused.
    struct Case {
        const char* text;
        int code;  // -1: refused
    } facilities[] = {
        {"Local Use Zero", 16},
        {"local use zero", 16},
        {"local0", 16},
        {"LOCAL7", 23},
        {"16", 16},
        {"0", 0},
        {"23", 23},
        {"kern", 0},
        {"uucp", 8},
        {"UUCP", 8},
        {"cron", 9},
        {"Clock Daemon One", 9},
        {"security", 4},
        {"authpriv", 10},
        {"24", -1},
        {"-1", -1},
        {"local8", -1},
        {"", -1},
        {" 1", -1},
        {"1x", -1},
    };
    // Matching uses the whole string with no trimming, so " 1" and "1x" are refused. Only the
    // numbers 0 to 23 name a facility, and "local8" falls outside the local range.
    for (const Case& c : facilities) {
        const auto facility = ParseFacility(c.text);
        if (c.code < 0) {
            EXPECT_FALSE(facility.has_value()) << c.text;
        } else {
            ASSERT_TRUE(facility.has_value()) << c.text;
            EXPECT_EQ(FacilityCode(*facility), c.code) << c.text;
        }
    }
    Case severities[] = {{"Notice", 5}, {"notice", 5}, {"warn", 4}, {"WARNING", 4}, {"err", 3},
                         {"Error", 3},  {"panic", 0},  {"7", 7},    {"8", -1},      {"loud", -1}};
    for (const Case& c : severities) {
        const auto severity = ParseSeverity(c.text);
        if (c.code < 0) {
            EXPECT_FALSE(severity.has_value()) << c.text;
        } else {
            ASSERT_TRUE(severity.has_value()) << c.text;
            EXPECT_EQ(SeverityCode(*severity), c.code) << c.text;
        }
    }
    // Keywords round-trip for every code.
    for (int code = 0; code < kFacilityCount; ++code)
        EXPECT_EQ(ParseFacility(FacilityKeyword(FacilityFromCode(code))), FacilityFromCode(code));
    for (int code = 0; code < kSeverityCount; ++code)
        EXPECT_EQ(ParseSeverity(SeverityKeyword(SeverityFromCode(code))), SeverityFromCode(code));
}

}  // namespace
}  // namespace lumbrelle
