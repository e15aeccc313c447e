#include "cli/sender/message_builder.h"

#include <time.h>

#include <algorithm>

#include "common/exceptions.h"
#include "common/realtime.h"
#include "delivery/mark.h"
#include "syslog/framing.h"

namespace lumbrelle::cli {

namespace {

constexpr char kPadding = 'x';

}  // namespace

MessageBuilder::MessageBuilder(const SendConfig& config, std::uint32_t run, std::string hostField)
    : config_(config), mark_(run) {
    if (config.raw) return;
    if (config.format == MessageFormat::kRfc5424) {
        Rfc5424Fields fields = config.fields;
        fields.hostname = std::move(hostField);
        rfc5424_.emplace(config.facility, config.severity, fields);
    } else {
        rfc3164_.emplace(config.facility, config.severity, std::move(hostField),
                         config.transport == Transport::kUdp, !config.tag.empty());
    }
    if (config.size) {
        // --size counts what goes on the wire: a stream's frame, a datagram,
        // a RELP message.
        target_ = config.transport == Transport::kTcp || config.transport == Transport::kTls
                      ? *MessageLengthForFrame(*config.size, config.framing)
                      : *config.size;
    } else if (config.mark && rfc3164_ && rfc3164_->datagram()) {
        // The datagram's 1024-byte cut would take the mark off a long
        // text; the text is cut before the mark instead.
        limit_ = Rfc3164Formatter::kMaxDatagram;
    }
}

bool MessageBuilder::Build(MessageSource& source, std::uint64_t seq, std::string& out,
                           const Deadline& until) {
    if (!source.Fetch(until)) return false;
    // The coarse clock (a tick old at most) costs a third of the precise
    // one; an RFC 3164 header shows whole seconds only.
    const bool precise = config_.mark || rfc5424_ || source.UsesTime();
    const std::int64_t timeUs = RealtimeUs(precise);
    // A constant text in a header that shows whole seconds gives the same
    // bytes all second long: build them once per second.
    const bool constant = !precise && source.Constant();
    if (constant && timeUs / 1000000 == constantSecond_) {
        out = constant_;
        return true;
    }
    text_.clear();
    // A tag makes the line "TAG: text"; the colon rule is for a text without one.
    if (rfc3164_ && !config_.tag.empty()) {
        text_ += config_.tag;
        text_ += ": ";
    }
    source.Render(text_, seq, timeUs);
    const std::size_t bodyLength = text_.size();
    if (config_.mark) {
        text_ += ' ';
        mark_.Append(text_, seq, timeUs);
    }
    if (target_) {
        Fit(bodyLength, *target_, true);
    } else if (limit_ && Length() > *limit_) {
        Fit(bodyLength, *limit_, false);
    }
    out.clear();
    if (rfc5424_) {
        rfc5424_->Append(out, timeUs, text_);
    } else if (rfc3164_) {
        rfc3164_->Append(out, timeUs, text_);
    } else {
        out += text_;
    }
    if (constant) {
        constant_ = out;
        constantSecond_ = timeUs / 1000000;
    }
    return true;
}

std::size_t MessageBuilder::Length() const {
    return rfc5424_ ? rfc5424_->Length(text_) : rfc3164_ ? rfc3164_->Length(text_) : text_.size();
}

// Pads (pad) or cuts the body, the text before the mark, until the message
// is exactly `length` bytes. The colon rule of datagrams can add a byte as
// the body changes, hence a few rounds.
void MessageBuilder::Fit(std::size_t bodyLength, std::size_t length, bool pad) {
    for (int round = 0; round < 4; ++round) {
        const std::size_t now = Length();
        if (now == length) return;
        if (now < length) {
            if (!pad) return;
            text_.insert(bodyLength, length - now, kPadding);
            bodyLength += length - now;
            continue;
        }
        const std::size_t cut = std::min(now - length, bodyLength);
        if (cut == 0) break;
        text_.erase(bodyLength - cut, cut);
        bodyLength -= cut;
    }
    if (Length() != length)
        throw EIdException("a message cannot be made " + std::to_string(length) +
                           " bytes long: its header" + (config_.mark ? " and mark" : "") +
                           " alone take " + std::to_string(Length() - bodyLength) + " bytes");
}

}  // namespace lumbrelle::cli
