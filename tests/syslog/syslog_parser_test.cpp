/*
 * Tests that the syslog parser picks the message format and splits it into fields. A table of
 * messages covers RFC 5424 with nil values and structured data, and the many RFC 3164 layouts: tag
 * with and without PID or colon, missing host, IPv6 host, ISO time. It also covers the fallbacks:
 * a broken RFC 5424 header is read as RFC 3164, and a missing or out-of-range PRI leaves the input
 * unparsed. A second test checks each RFC 5424 header field right at its length limit. A last test
 * checks that the fields are views into the caller's string.
 */
#include "syslog/syslog_parser.h"

#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// An absent field is expected as an empty string. A pri of -1 marks an unparsed message, whose
// text is the whole input.
struct ParseCase {
    const char* name;
    std::string message;
    SyslogFormat format;
    int pri;
    const char* timestamp;
    const char* hostname;
    const char* appName;
    const char* procId;
    const char* msgId;
    const char* sd;
    const char* tag;
    std::string text;
};

// Prints only the case name in gtest failure output.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsEveryField) {
    const ParseCase& c = GetParam();
    const ParsedSyslog p = ParseSyslog(c.message);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.pri, c.pri);
    // Facility and severity are derived from pri, so they are checked only when a PRI was read;
    // 165 gives facility 20 and severity 5.
    if (c.pri >= 0) {
        EXPECT_EQ(p.facility, c.pri / 8);
        EXPECT_EQ(p.severity, c.pri % 8);
    }
    EXPECT_EQ(p.timestamp, std::string_view(c.timestamp));
    EXPECT_EQ(p.hostname, std::string_view(c.hostname));
    EXPECT_EQ(p.appName, std::string_view(c.appName));
    EXPECT_EQ(p.procId, std::string_view(c.procId));
    EXPECT_EQ(p.msgId, std::string_view(c.msgId));
    EXPECT_EQ(p.structuredData, std::string_view(c.sd));
    EXPECT_EQ(p.tag, std::string_view(c.tag));
    EXPECT_EQ(p.text, c.text);
}

using F = SyslogFormat;
// Structured data is kept raw, escapes included. A tag is a first word that ends in ':' or carries
// "[pid]", and the PID goes to procId. A lone word, or text that starts with '[', stays as text.
// The RFC 5424 time must carry an offset, or else the whole message is read as RFC 3164 with
// everything after the PRI as text. The binary case builds its std::string with an explicit length
// of 4 so that the embedded NUL is kept.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseTable,
    testing::Values(
        ParseCase{"rfc5424_full",
                  "<165>1 2026-12-12T10:00:00.123456+01:00 host.example app 1234 ID47 "
                  "[ex@32473 k=\"v \\\"q\\\" \\] e\"][b@1] text here",
                  F::kRfc5424, 165, "2026-12-12T10:00:00.123456+01:00", "host.example", "app",
                  "1234", "ID47", "[ex@32473 k=\"v \\\"q\\\" \\] e\"][b@1]", "", "text here"},
        ParseCase{"rfc5424_all_nil_no_text", "<0>1 - - - - - -", F::kRfc5424, 0, "", "", "", "", "",
                  "", "", ""},
        ParseCase{"rfc5424_bom_removed", "<14>1 2026-01-01T00:00:00Z h a p m - \xEF\xBB\xBFhi",
                  F::kRfc5424, 14, "2026-01-01T00:00:00Z", "h", "a", "p", "m", "", "", "hi"},
        ParseCase{"rfc3164_window_layout", "<134>Dec  2 09:05:01 10.0.0.7 myapp[77]: started",
                  F::kRfc3164, 134, "Dec  2 09:05:01", "10.0.0.7", "myapp", "77", "", "",
                  "myapp[77]:", "started"},
        ParseCase{"rfc3164_tag_without_colon_and_pid",
                  "<13>Dec 13 05:20:48 myhost prog[12] text six", F::kRfc3164, 13,
                  "Dec 13 05:20:48", "myhost", "prog", "12", "", "", "prog[12]", "text six"},
        ParseCase{"rfc3164_first_word_is_the_tag",
                  "<13>Dec 12 09:05:01 host Lumbrelle test message 1", F::kRfc3164, 13,
                  "Dec 12 09:05:01", "host", "Lumbrelle", "", "", "", "Lumbrelle",
                  "test message 1"},
        ParseCase{"rfc3164_path_like_tag", "<13>Dec 12 09:05:01 host postfix/smtpd[7]: connect",
                  F::kRfc3164, 13, "Dec 12 09:05:01", "host", "postfix/smtpd", "7", "", "",
                  "postfix/smtpd[7]:", "connect"},
        ParseCase{"rfc3164_text_starting_with_a_non_tag_character",
                  "<13>Dec 12 09:05:01 host [x] text", F::kRfc3164, 13, "Dec 12 09:05:01", "host",
                  "", "", "", "", "", "[x] text"},
        ParseCase{"rfc3164_lone_word_stays_text", "<13>Dec 12 09:05:01 host hello", F::kRfc3164, 13,
                  "Dec 12 09:05:01", "host", "", "", "", "", "", "hello"},
        ParseCase{"rfc3164_tag_where_the_host_would_be", "<13>Dec 12 09:05:01 prog[1]: some text",
                  F::kRfc3164, 13, "Dec 12 09:05:01", "", "prog", "1", "", "",
                  "prog[1]:", "some text"},
        ParseCase{"rfc3164_ipv6_host_ending_in_colons", "<13>Dec 12 09:05:01 fe80:: app: x",
                  F::kRfc3164, 13, "Dec 12 09:05:01", "fe80::", "app", "", "", "", "app:", "x"},
        ParseCase{"rfc3164_iso_time_without_offset",
                  "<38>2026-12-13T05:11:20 localhost prg00000[1234]: payload", F::kRfc3164, 38,
                  "2026-12-13T05:11:20", "localhost", "prg00000", "1234", "", "",
                  "prg00000[1234]:", "payload"},
        ParseCase{"rfc3164_iso_time_with_fraction_without_offset",
                  "<38>2026-12-13T05:11:20.5 h app: x", F::kRfc3164, 38, "2026-12-13T05:11:20.5",
                  "h", "app", "", "", "", "app:", "x"},
        ParseCase{"rfc5424_needs_the_offset", "<13>1 2026-12-13T05:11:20 h a p m - x", F::kRfc3164,
                  13, "", "", "", "", "", "", "", "1 2026-12-13T05:11:20 h a p m - x"},
        ParseCase{"rfc3164_no_header_is_all_content", "<13>su: failed", F::kRfc3164, 13, "", "",
                  "su", "", "", "", "su:", "failed"},
        ParseCase{"rfc3164_with_rfc3339_stamp", "<13>2026-12-12T10:00:00Z h t: x", F::kRfc3164, 13,
                  "2026-12-12T10:00:00Z", "h", "t", "", "", "", "t:", "x"},
        ParseCase{"version_without_header_falls_back", "<13>1 not a header", F::kRfc3164, 13, "",
                  "", "", "", "", "", "", "1 not a header"},
        ParseCase{"unterminated_sd_falls_back", "<13>1 - h a p m [x k=\"v", F::kRfc3164, 13, "", "",
                  "", "", "", "", "", "1 - h a p m [x k=\"v"},
        ParseCase{"pri_above_191_is_raw", "<192>Dec 12 09:05:01 h t: x", F::kUnparsed, -1, "", "",
                  "", "", "", "", "", "<192>Dec 12 09:05:01 h t: x"},
        ParseCase{"no_pri_is_raw", "plain words", F::kUnparsed, -1, "", "", "", "", "", "", "",
                  "plain words"},
        ParseCase{"binary_is_raw", std::string("\x00\xff<\x01", 4), F::kUnparsed, -1, "", "", "",
                  "", "", "", "", std::string("\x00\xff<\x01", 4)},
        ParseCase{"empty_pri_is_raw", "<>x", F::kUnparsed, -1, "", "", "", "", "", "", "", "<>x"},
        ParseCase{"backslash_at_end_of_sd", "<13>1 - h a p m [x k=\"\\", F::kRfc3164, 13, "", "",
                  "", "", "", "", "", "1 - h a p m [x k=\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each header field is read up to its own limit; one character more is no
// RFC 5424 header, and the message is read as RFC 3164.
TEST(SyslogParser, ReadsEachRfc5424FieldUpToItsOwnLimit) {
    // One row per header field: its name, its inclusive limit, and the member of ParsedSyslog that
    // holds the value.
    struct Field {
        const char* name;
        std::size_t limit;
        std::string_view ParsedSyslog::*member;
    } fields[] = {{"HOSTNAME", 255, &ParsedSyslog::hostname},
                  {"APP-NAME", 48, &ParsedSyslog::appName},
                  {"PROCID", 128, &ParsedSyslog::procId},
                  {"MSGID", 32, &ParsedSyslog::msgId}};
    for (const Field& field : fields) {
        for (const std::size_t length :
             {std::size_t{1}, field.limit - 8, field.limit, field.limit + 1}) {
            const std::string value(length, 'v');
            std::string parts[4] = {"h", "a", "p", "m"};
            // &field - fields is the row's index, from 0 to 3. The rows are ordered like the
            // header slots, so only that slot gets the long value; the MSGID row, at index 3,
            // replaces "m".
            parts[&field - fields] = value;
            const std::string message = "<13>1 - " + parts[0] + " " + parts[1] + " " + parts[2] +
                                        " " + parts[3] + " - text";
            const ParsedSyslog p = ParseSyslog(message);
            // A field one character over the limit does not break parsing: the message is read as
            // RFC 3164.
            if (length <= field.limit) {
                EXPECT_EQ(p.format, SyslogFormat::kRfc5424) << field.name << " " << length;
                EXPECT_EQ(p.*field.member, value) << field.name << " " << length;
            } else {
                EXPECT_EQ(p.format, SyslogFormat::kRfc3164) << field.name << " " << length;
            }
        }
    }
}

// The fields are string_views into the caller's string, so the message must outlive the
// ParsedSyslog. Here text is the last 4 bytes, "text".
TEST(SyslogParser, FieldsPointIntoTheMessageItself) {
    const std::string message = "<13>1 2026-01-01T00:00:00Z h app 1 m - text";
    const ParsedSyslog p = ParseSyslog(message);
    ASSERT_EQ(p.format, SyslogFormat::kRfc5424);
    EXPECT_EQ(p.text.data(), message.data() + message.size() - 4);
    EXPECT_EQ(p.appName.data(), message.data() + message.find("app"));
}

}  // namespace
}  // namespace lumbrelle
