#pragma once

// Message text with placeholders, expanded once per message:
//   {seq}  the message's number in the run, from 1
//   {run}  the run id, 8 lower-case hex digits, fixed for the run
//   {time} the send time in microseconds since the epoch
//   {mark} the delivery mark lbr=RUN.SEQ.TIME
// One rule for --message and for expanded --file lines: a brace around an
// identifier ({host}) must name one of these, and any other brace is text,
// so JSON needs no escaping: {"a":{"b":1}} is sent as written. "{{" is a
// literal "{", and "{{seq}}" the literal text "{seq}".
// The text is split into pieces once, so an expansion is a few appends.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/mark.h"

namespace lumbrelle {

/// A placeholder the template does not know.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MessageTemplate {
public:
    /// An unknown "{identifier}" throws ETemplateError naming it and the
    /// known ones.
    MessageTemplate(std::string_view text, std::uint32_t run);

    /// Appends the text for message seq, sent at timeUs.
    void Expand(std::string& out, std::uint64_t seq, std::int64_t timeUs) const;

    /// True when the text holds {time} or {mark}, which need the send time
    /// to the microsecond.
    bool UsesTime() const {
        for (const Piece& piece : pieces_)
            if (piece.kind == Kind::kTime || piece.kind == Kind::kMark) return true;
        return false;
    }

    /// True when the text holds no placeholder: Expand appends it unchanged.
    bool IsLiteral() const {
        return pieces_.empty() || (pieces_.size() == 1 && pieces_[0].kind == Kind::kText);
    }

private:
    enum class Kind { kText, kSeq, kRun, kTime, kMark };
    struct Piece {
        Kind kind;
        std::string text;
    };
    void AddText(std::string_view text);

    std::vector<Piece> pieces_;
    MarkWriter mark_;
};

}  // namespace lumbrelle
