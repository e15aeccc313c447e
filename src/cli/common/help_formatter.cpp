/*
 * Lays out --help text for an 80-column terminal. WrapText breaks text at blanks into indented
 * lines. HelpFormatter puts each option's name and type in a left field padded to column 26 and
 * wraps its description from there.
 */
#include "cli/common/help_formatter.h"

namespace lumbrelle::cli {

namespace {

// Where descriptions start: room for "  -f,--facility NAME" and a gap.
constexpr std::size_t kDescriptionColumn = 26;

}  // namespace

std::string WrapText(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent;  // the caller wrote the first line's indent
    bool lineHasWord = false;
    const auto newLine = [&] {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        lineHasWord = false;
    };
    // Runs of blanks collapse: each blank is skipped here, and exactly one is written before the
    // next word on the same line.
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\n') {
            newLine();
            ++pos;
            continue;
        }
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = text.find_first_of(" \n", pos);
        const std::string_view word =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A word joins the line only if the blank and the word still end by width: at column 75 a
        // 6-character word gives 82 > 80 and starts a new line. The first word on a line is always
        // written, so an overlong word stays whole.
        if (lineHasWord && column + 1 + word.size() > width) newLine();
        if (lineHasWord) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineHasWord = true;
        pos += word.size();
    }
    return out;
}

HelpFormatter::HelpFormatter() {
    column_width(kDescriptionColumn);
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : WrapText(description, 0) + "\n\n";
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    std::string left = "  " + make_option_name(option, positional) + make_option_opts(option);
    const std::string description = make_option_desc(option);
    // The left part needs at least one blank before column 26. "  -f,--facility NAME" is 20
    // characters and gets 6 blanks; a longer one ends its line, and the description starts at
    // column 26 below it.
    if (left.size() + 1 > kDescriptionColumn) {
        left += '\n';
        left.append(kDescriptionColumn, ' ');
    } else {
        left.append(kDescriptionColumn - left.size(), ' ');
    }
    // WrapText counts its first line as starting at the indent, which the padded left part has
    // just reached.
    return left + WrapText(description, kDescriptionColumn) + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // The type name only ("FILE", not CLI11's "FILE:FILE" with its
    // validator's name); the descriptions say what excludes or needs what.
    if (option->get_positional() || option->get_type_size() == 0) return {};
    const std::string type = option->get_type_name();
    // Without a colon, find gives npos and the whole type name is kept.
    const std::string shown = type.substr(0, type.find(':'));
    return shown.empty() ? std::string() : " " + shown;
}

}  // namespace lumbrelle::cli
