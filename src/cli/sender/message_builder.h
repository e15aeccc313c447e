#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/sender/message_source.h"
#include "cli/sender/send_options.h"
#include "delivery/mark.h"
#include "syslog/rfc3164.h"
#include "syslog/rfc5424.h"

namespace lumbrelle::cli {

/// Builds the wire text of each message: the template or line, the mark,
/// the header, the size. One per run; its buffers are reused for every
/// message.
class MessageBuilder {
public:
    /// hostField: what the header names as the sending host.
    MessageBuilder(const SendConfig& config, std::uint32_t run, std::string hostField);

    /// The message (without framing) for seq into out, stamped once its
    /// text is there. False when the source ran out, or had no line by
    /// `until`. Throws EIdException when --size cannot hold it,
    /// ETemplateError when a line's placeholders do not expand.
    bool Build(MessageSource& source, std::uint64_t seq, std::string& out,
               const Deadline& until = {});

private:
    std::size_t Length() const;
    void Fit(std::size_t bodyLength, std::size_t length, bool pad);

    const SendConfig& config_;
    MarkWriter mark_;
    std::optional<Rfc3164Formatter> rfc3164_;
    std::optional<Rfc5424Formatter> rfc5424_;
    std::optional<std::size_t> target_;
    std::optional<std::size_t> limit_;
    std::string text_;
    std::string constant_;
    std::int64_t constantSecond_ = -1;
};

}  // namespace lumbrelle::cli
