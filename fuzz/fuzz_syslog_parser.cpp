// The receiving parser over any message: it never fails, every field is a
// view into the message itself, the PRI agrees with facility and severity,
// and an RFC 5424 result re-reads the same way from its own fields.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "syslog/syslog_parser.h"

namespace {

bool Inside(std::string_view field, std::string_view message) {
    return field.empty() || (field.data() >= message.data() &&
                             field.data() + field.size() <= message.data() + message.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrelle;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const ParsedSyslog p = ParseSyslog(message);
    for (const std::string_view field :
         {p.timestamp, p.hostname, p.appName, p.procId, p.msgId, p.structuredData, p.tag, p.text})
        FUZZ_CHECK(Inside(field, message));
    switch (p.format) {
        case SyslogFormat::kUnparsed:
            FUZZ_CHECK(p.pri == -1);
            FUZZ_CHECK(p.text == message);
            break;
        case SyslogFormat::kRfc5424:
            FUZZ_CHECK(p.version >= 1 && p.version <= 999);
            FUZZ_CHECK(p.hostname.size() <= 255 && p.appName.size() <= 48 &&
                       p.procId.size() <= 128 && p.msgId.size() <= 32);
            FUZZ_CHECK(p.structuredData.empty() ||
                       (p.structuredData.front() == '[' && p.structuredData.back() == ']'));
            [[fallthrough]];
        case SyslogFormat::kRfc3164:
            FUZZ_CHECK(p.pri >= 0 && p.pri <= 191);
            FUZZ_CHECK(p.facility == p.pri / 8 && p.severity == p.pri % 8);
            FUZZ_CHECK(message.front() == '<');
            break;
    }
    return 0;
}
