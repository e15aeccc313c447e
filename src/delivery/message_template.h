#pragma once

// Message text with placeholders, expanded once per message:
//   {seq}  the message's number in the run, from 1
//   {run}  the run id, 8 lower-case hex digits, fixed for the run
//   {time} the send time in microseconds since the epoch
//   {mark} the delivery mark lbr=RUN.SEQ.TIME
//   {{     a literal "{"
// The text is split into pieces once, so an expansion is a few appends.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/mark.h"

namespace lumbrelle {

/// A placeholder the template does not know, or a brace that opens none.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MessageTemplate {
public:
    /// strict: an unknown "{name}" throws ETemplateError naming it and the
    /// known ones. Otherwise (lines of real logs, full of braces) anything
    /// that is not a known placeholder stays as written.
    MessageTemplate(std::string_view text, bool strict, std::uint32_t run);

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
