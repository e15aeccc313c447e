#include "syslog/syslog_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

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

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsEveryField) {
    const ParseCase& c = GetParam();
    const ParsedSyslog p = ParseSyslog(c.message);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.pri, c.pri);
    if (c.pri >= 0) {
        EXPECT_EQ(p.facility, c.pri / 8);
        EXPECT_EQ(p.severity, c.pri % 8);
    }
    EXPECT_EQ(p.timestamp, c.timestamp);
    EXPECT_EQ(p.hostname, c.hostname);
    EXPECT_EQ(p.appName, c.appName);
    EXPECT_EQ(p.procId, c.procId);
    EXPECT_EQ(p.msgId, c.msgId);
    EXPECT_EQ(p.structuredData, c.sd);
    EXPECT_EQ(p.tag, c.tag);
    EXPECT_EQ(p.text, c.text);
}

using F = SyslogFormat;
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
        ParseCase{"rfc3164_no_tag", "<13>Dec 12 09:05:01 host just text, no tag", F::kRfc3164, 13,
                  "Dec 12 09:05:01", "host", "", "", "", "", "", "just text, no tag"},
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

TEST(SyslogParser, FieldsPointIntoTheMessageItself) {
    const std::string message = "<13>1 2026-01-01T00:00:00Z h app 1 m - text";
    const ParsedSyslog p = ParseSyslog(message);
    ASSERT_EQ(p.format, SyslogFormat::kRfc5424);
    EXPECT_EQ(p.text.data(), message.data() + message.size() - 4);
    EXPECT_EQ(p.appName.data(), message.data() + message.find("app"));
}

}  // namespace
}  // namespace lumbrelle
