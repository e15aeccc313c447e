/*
 * Splits template text once into pieces, literal runs and placeholder kinds, and expands them for
 * each message by appending. The constructor scans only for '{', so a closing brace always stays
 * text. AddText joins neighbouring literal runs, so text without placeholders ends as a single
 * piece, which IsLiteral relies on. Expand writes sequence and time as decimals, and the run id
 * and mark through the MarkWriter built from the run.
 */
#include "delivery/message_template.h"

#include <charconv>

namespace lumbrelle {

namespace {

template <typename T>
void AppendDecimal(std::string& out, T value) {
    // 24 characters hold any 64-bit integer in decimal: at most 20 digits, or 19 and a sign.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

// The length of the identifier (a letter or '_', then letters, digits and
// '_') at pos, 0 when there is none.
std::size_t IdentifierLength(std::string_view text, std::size_t pos) {
    const auto isAlpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (pos >= text.size() || !isAlpha(text[pos])) return 0;
    std::size_t end = pos + 1;
    while (end < text.size() && (isAlpha(text[end]) || (text[end] >= '0' && text[end] <= '9')))
        ++end;
    return end - pos;
}

}  // namespace

void MessageTemplate::AddText(std::string_view text) {
    // Empty runs add nothing, and a run that follows text joins that piece, so "a{{b" becomes the
    // one text piece "a{b".
    if (text.empty()) return;
    if (!pieces_.empty() && pieces_.back().kind == Kind::kText) {
        pieces_.back().text += text;
    } else {
        pieces_.push_back({Kind::kText, std::string(text)});
    }
}

MessageTemplate::MessageTemplate(std::string_view text, std::uint32_t run) : mark_(run) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            AddText(text.substr(pos));
            break;
        }
        AddText(text.substr(pos, open - pos));
        if (text.substr(open, 2) == "{{") {
            // "{{seq}}" is the text "{seq}"; any other "{{" one brace.
            const std::size_t length = IdentifierLength(text, open + 2);
            if (length > 0 && text.substr(open + 2 + length, 2) == "}}") {
                AddText(text.substr(open + 1, length + 2));
                pos = open + 2 + length + 2;
            } else {
                AddText("{");
                // The rest is scanned as usual after the one literal brace, so "{{seq}" becomes
                // the text "{seq}".
                pos = open + 2;
            }
            continue;
        }
        const std::size_t length = IdentifierLength(text, open + 1);
        if (length == 0 || text.substr(open + 1 + length, 1) != "}") {
            // Not a placeholder's shape: JSON, a set, a lone brace.
            AddText("{");
            // Resuming just past the brace rescans what follows, so in {"a":{"b":1}} the inner
            // brace is checked too and also stays text.
            pos = open + 1;
            continue;
        }
        const std::string_view name = text.substr(open + 1, length);
        Kind kind;
        if (name == "seq") {
            kind = Kind::kSeq;
        } else if (name == "run") {
            kind = Kind::kRun;
        } else if (name == "time") {
            kind = Kind::kTime;
        } else if (name == "mark") {
            kind = Kind::kMark;
        } else {
            // Only the "{identifier}" shape reaches here, so a misspelt name fails when the
            // template is built rather than being sent as text.
            throw ETemplateError("unknown placeholder {" + std::string(name) +
                                 "}; known are {seq}, {run}, {time} and {mark}, and {{ writes "
                                 "a brace");
        }
        pieces_.push_back({kind, {}});
        pos = open + 1 + length + 1;
    }
}

void MessageTemplate::Expand(std::string& out, std::uint64_t seq, std::int64_t timeUs) const {
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
            case Kind::kText:
                out += piece.text;
                break;
            case Kind::kSeq:
                AppendDecimal(out, seq);
                break;
            case Kind::kRun:
                out += mark_.RunId();
                break;
            case Kind::kTime:
                AppendDecimal(out, timeUs);
                break;
            case Kind::kMark:
                // The template's mark never carries a lag, because Append gets no lagUs here.
                mark_.Append(out, seq, timeUs);
                break;
        }
    }
}

}  // namespace lumbrelle
