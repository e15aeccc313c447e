#include "delivery/message_template.h"

#include <charconv>

namespace lumbrelle {

namespace {

template <typename T>
void AppendDecimal(std::string& out, T value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

}  // namespace

void MessageTemplate::AddText(std::string_view text) {
    if (text.empty()) return;
    if (!pieces_.empty() && pieces_.back().kind == Kind::kText) {
        pieces_.back().text += text;
    } else {
        pieces_.push_back({Kind::kText, std::string(text)});
    }
}

MessageTemplate::MessageTemplate(std::string_view text, bool strict, std::uint32_t run)
    : mark_(run) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            AddText(text.substr(pos));
            break;
        }
        AddText(text.substr(pos, open - pos));
        if (open + 1 < text.size() && text[open + 1] == '{') {
            AddText("{");
            pos = open + 2;
            continue;
        }
        const std::size_t close = text.find('}', open);
        const std::string_view name = close == std::string_view::npos
                                          ? std::string_view{}
                                          : text.substr(open + 1, close - open - 1);
        Kind kind = Kind::kText;
        if (name == "seq")
            kind = Kind::kSeq;
        else if (name == "run")
            kind = Kind::kRun;
        else if (name == "time")
            kind = Kind::kTime;
        else if (name == "mark")
            kind = Kind::kMark;
        if (kind == Kind::kText) {
            if (strict) {
                const std::string shown = close == std::string_view::npos
                                              ? std::string(text.substr(open))
                                              : "{" + std::string(name) + "}";
                throw ETemplateError("unknown placeholder " + shown +
                                     "; known are {seq}, {run}, {time} and {mark}, and {{ "
                                     "writes a literal brace");
            }
            AddText("{");
            pos = open + 1;
            continue;
        }
        pieces_.push_back({kind, {}});
        pos = close + 1;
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
                mark_.Append(out, seq, timeUs);
                break;
        }
    }
}

}  // namespace lumbrelle
