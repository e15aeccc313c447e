#pragma once

// --help text that fits an 80-column terminal. CLI11's own formatter writes
// each description on one line whatever its length, and puts the
// Excludes/Needs lists into the left column.

#include <cstddef>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace lumbrelle::cli {

/// The width every line of help fits in.
inline constexpr std::size_t kHelpWidth = 80;

/// Lays text out in lines of at most width columns, breaking at blanks, each
/// line after the first indented by indent blanks; a "\n" starts a new line.
/// A single word longer than a line keeps its own line whole.
std::string WrapText(std::string_view text, std::size_t indent, std::size_t width = kHelpWidth);

class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter();

    std::string make_description(const CLI::App* app) const override;
    std::string make_option(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
};

}  // namespace lumbrelle::cli
