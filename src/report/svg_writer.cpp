/*
 * Turns chart data into SVG text. Escape and Number make every attribute value, text and
 * coordinate fit for markup and independent of locale. SvgWriter appends elements to one string
 * and keeps a stack of open tags, so Finish can close them innermost first. Axis maps a value to a
 * 0..1 fraction of the plot and picks round tick values. RenderLineChart combines these into a
 * chart with a title, legend, grid, ticks, axis labels and one path per series. A writer is built,
 * filled with elements, then finished exactly once, because Finish moves its text out.
 */
#include "report/svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumbrelle::report {

// Replaces the five markup characters with entities and control bytes with the UTF-8 bytes of
// U+FFFD. Bytes at or above 0x80 pass through unchanged, so multi-byte UTF-8 survives intact.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters other than tab and line ends are not
                // allowed in XML at all, even escaped.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += "\xEF\xBF\xBD";  // U+FFFD
                else
                    out += c;
        }
    }
    return out;
}

std::string Number(double value) {
    if (!std::isfinite(value)) return "0";
    // to_chars, not printf: the decimal point must not follow the locale.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // A value whose fixed form does not fit the 64-byte buffer (about 1e61 or more) makes to_chars
    // fail, and is written as "0".
    if (error != std::errc()) return "0";
    std::string text(buffer, end);
    // Trimming runs only when there is a decimal point, so the zeros of "100" stay. For example,
    // -0.001 becomes "-0.00", then "-0", then "0".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

// Sets the viewBox equal to width and height, so one user unit is one pixel. Pushing "svg" lets
// Finish close it, while Close never pops it.
SvgWriter::SvgWriter(double width, double height, std::string_view label) {
    out_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
           Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
           "\" role=\"img\" aria-label=\"" + Escape(label) + "\">";
    open_.push_back("svg");
}

// Writes "<tag" and its attributes but leaves the tag open, so callers can end it with ">" or
// "/>". Values are escaped and names are written as given.
void SvgWriter::Start(std::string_view tag, const Attributes& attributes) {
    out_ += '<';
    out_ += tag;
    for (const auto& [name, value] : attributes) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += Escape(value);
        out_ += '"';
    }
}

void SvgWriter::Open(std::string_view tag, const Attributes& attributes) {
    Start(tag, attributes);
    out_ += '>';
    open_.emplace_back(tag);
}

// Closes the most recently opened element. With only the <svg> open, it does nothing.
void SvgWriter::Close() {
    if (open_.size() <= 1) return;  // the <svg> itself closes in Finish
    out_ += "</" + open_.back() + ">";
    open_.pop_back();
}

void SvgWriter::Empty(std::string_view tag, const Attributes& attributes) {
    Start(tag, attributes);
    out_ += "/>";
}

// Writes the tag again as the closing tag. The text between is escaped.
void SvgWriter::Text(std::string_view tag, const Attributes& attributes, std::string_view text) {
    Start(tag, attributes);
    out_ += '>';
    out_ += Escape(text);
    out_ += "</";
    out_ += tag;
    out_ += '>';
}

// Closes every open element, innermost first, ending with </svg>. It then moves the text out, so
// the writer is spent afterwards.
std::string SvgWriter::Finish() {
    while (!open_.empty()) {
        out_ += "</" + open_.back() + ">";
        open_.pop_back();
    }
    return std::move(out_);
}

// On a log axis, for example with min 1 and max 1000, value 10 gives (1 − 0) / (3 − 0) = 0.33. A
// value of 0 or less gives 0. When min equals max, the division is not finite and the result is 0.
// Values outside the range clamp to the edge.
double Axis::Fraction(double value) const {
    double f = 0;
    if (log) {
        const double low = std::log10(min);
        const double high = std::log10(max);
        f = value <= 0 ? 0 : (std::log10(value) - low) / (high - low);
    } else {
        f = (value - min) / (max - min);
    }
    if (!std::isfinite(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

// Returns just {min} when the range is empty or reversed, or when fewer than two ticks are
// allowed.
std::vector<double> Axis::Ticks(int most) const {
    std::vector<double> ticks;
    if (!(max > min) || most < 2) return {min};
    if (log) {
        // Uses only whole powers of ten inside the range. The 1e-9 keeps an exact power such as
        // log10(1000), which may come out a hair off 3, from being skipped.
        const int from = static_cast<int>(std::ceil(std::log10(min) - 1e-9));
        const int to = static_cast<int>(std::floor(std::log10(max) + 1e-9));
        // Skips exponents so that at most about `most` ticks remain. For example, min 1, max 1e6
        // and most 5 give from 0, to 6, and every (6 + 4) / 5 = 2, so the ticks are 1, 100, 1e4
        // and 1e6.
        const int every = std::max(1, (to - from + most - 1) / most);
        for (int e = from; e <= to; e += every) ticks.push_back(std::pow(10.0, e));
        return ticks;
    }
    // Takes the smallest of 1, 2, 5 or 10 times a power of ten that is at least raw. For example,
    // min 0, max 260 and most 5 give raw 52 and power 10. Since 50 is below 52, the step is 100
    // and the ticks are 0, 100 and 200.
    const double raw = (max - min) / most;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    // Multiples, not a running sum, so no rounding creeps in.
    const double first = std::ceil(min / step - 1e-9);
    // The tolerance keeps max itself as a tick when i × step lands a rounding error above it.
    for (double i = first; i * step <= max + step * 1e-9; i += 1) ticks.push_back(i * step);
    return ticks;
}

// Uses margins of 72 on the left, 34 on top, 24 on the right and 46 below. For example, a 1000 ×
// 260 chart gets a plot 904 wide and 180 high.
PlotArea PlotAreaOf(double width, double height) {
    PlotArea area;
    area.width = width - area.left - 24;
    area.height = height - area.top - 46;
    return area;
}

// Draws a 5-pixel line down from the plot's bottom edge, with the label centred 18 pixels below
// that edge.
void DrawXTick(SvgWriter& svg, const PlotArea& area, double x, const std::string& label) {
    const std::string at = Number(x);
    svg.Empty("line", {{"class", "axis"},
                       {"x1", at},
                       {"y1", Number(area.top + area.height)},
                       {"x2", at},
                       {"y2", Number(area.top + area.height + 5)}});
    svg.Text("text",
             {{"class", "tick"},
              {"x", at},
              {"y", Number(area.top + area.height + 18)},
              {"text-anchor", "middle"}},
             label);
}

// Ignores empty and non-positive values. A low of 0 means no value has been seen yet. For example,
// 3 and 450 widen to {1, 1000}.
std::pair<double, double> LogRange(const std::vector<std::optional<double>>& values) {
    double low = 0;
    double high = 0;
    for (const auto& v : values) {
        if (!v || *v <= 0) continue;
        low = low == 0 ? *v : std::min(low, *v);
        high = std::max(high, *v);
    }
    if (high == 0) return {1, 10};
    low = std::pow(10.0, std::floor(std::log10(low)));
    high = std::pow(10.0, std::ceil(std::log10(high)));
    // When all values lie within one power, as with a single value of 100, floor and ceil meet.
    // High is then lifted one decade, giving {100, 1000}.
    if (high <= low) high = low * 10;
    return {low, high};
}

// Picks the smallest of these multiples of the value's power of ten that is at least the value.
// For example, 730 has power 100, 7.3 rounds up to 8, and the result is 800. Zero, negative and
// NaN values give 1.
double RoundUp(double value) {
    if (!(value > 0)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (m * power >= value) return m * power;
    return 10 * power;
}

std::string RenderLineChart(const LineChart& chart) {
    const PlotArea area = PlotAreaOf(chart.width, chart.height);
    const auto px = [&](double x) { return area.left + chart.x.Fraction(x) * area.width; };
    // Flips y, because SVG y grows downward, so the axis minimum sits on the plot's bottom edge.
    const auto py = [&](double y) { return area.top + (1 - chart.y.Fraction(y)) * area.height; };
    const auto label = [](const Axis& axis, double v) {
        return axis.format ? axis.format(v) : Number(v);
    };

    SvgWriter svg(chart.width, chart.height, chart.title);
    svg.Text("text", {{"class", "chart-title"}, {"x", Number(area.left)}, {"y", "20"}},
             chart.title);
    // The legend, right-aligned above the plot.
    double legendX = area.left + area.width;
    for (auto s = chart.series.rbegin(); s != chart.series.rend(); ++s) {
        legendX -= 14 + 8.0 * static_cast<double>(s->name.size());
        svg.Empty("line", {{"class", "series " + s->cssClass},
                           {"x1", Number(legendX)},
                           {"y1", "16"},
                           {"x2", Number(legendX + 10)},
                           {"y2", "16"}});
        svg.Text("text", {{"class", "legend"}, {"x", Number(legendX + 14)}, {"y", "20"}}, s->name);
        legendX -= 16;
    }

    // Every element from here until the Close below nests in this group. Its data attributes
    // repeat the axis ranges and plot area.
    svg.Open("g", {{"class", "plot"},
                   {"data-x-min", Number(chart.x.min)},
                   {"data-x-max", Number(chart.x.max)},
                   {"data-y-min", Number(chart.y.min)},
                   {"data-y-max", Number(chart.y.max)},
                   {"data-y-log", chart.y.log ? "1" : "0"},
                   {"data-left", Number(area.left)},
                   {"data-top", Number(area.top)},
                   {"data-width", Number(area.width)},
                   {"data-height", Number(area.height)}});
    svg.Empty("rect", {{"class", "plot-bg"},
                       {"x", Number(area.left)},
                       {"y", Number(area.top)},
                       {"width", Number(area.width)},
                       {"height", Number(area.height)}});
    // Each y tick gets a grid line across the plot and a right-aligned label 6 pixels left of it.
    // The dy nudges the label to centre it on the line.
    for (const double v : chart.y.Ticks(5)) {
        const std::string y = Number(py(v));
        svg.Empty("line", {{"class", "grid"},
                           {"x1", Number(area.left)},
                           {"y1", y},
                           {"x2", Number(area.left + area.width)},
                           {"y2", y}});
        svg.Text("text",
                 {{"class", "tick"},
                  {"x", Number(area.left - 6)},
                  {"y", y},
                  {"dy", "4"},
                  {"text-anchor", "end"}},
                 label(chart.y, v));
    }
    for (const double v : chart.x.Ticks(10)) DrawXTick(svg, area, px(v), label(chart.x, v));
    // The frame is drawn after the grid and ticks, so it lies on top of them. The series come
    // later still and cover it.
    svg.Empty("rect", {{"class", "frame"},
                       {"x", Number(area.left)},
                       {"y", Number(area.top)},
                       {"width", Number(area.width)},
                       {"height", Number(area.height)}});
    svg.Text("text",
             {{"class", "axis-label"},
              {"x", Number(area.left + area.width / 2)},
              {"y", Number(chart.height - 6)},
              {"text-anchor", "middle"}},
             chart.x.label);
    const std::string middle = Number(area.top + area.height / 2);
    // Rotates the text about its own anchor at (14, middle) so the y label reads bottom to top.
    svg.Text("text",
             {{"class", "axis-label"},
              {"x", "14"},
              {"y", middle},
              {"text-anchor", "middle"},
              {"transform", "rotate(-90 14 " + middle + ")"}},
             chart.y.label);

    for (const LineSeries& s : chart.series) {
        std::string d;
        bool drawing = false;
        // Points beyond the shorter of x and y are dropped.
        const std::size_t n = std::min(s.x.size(), s.y.size());
        for (std::size_t i = 0; i < n; ++i) {
            // An empty y ends the current run, so the next point starts a new subpath with M
            // instead of L. For example, y = {1, empty, 3, 4} gives "M… h0 M… L…".
            if (!s.y[i]) {
                drawing = false;
                continue;
            }
            const bool alone = !drawing && (i + 1 >= n || !s.y[i + 1]);
            d += drawing ? " L" : (d.empty() ? "M" : " M");
            d += Number(px(s.x[i])) + " " + Number(py(*s.y[i]));
            // A point with no neighbour is a dot: a zero-length segment drawn
            // with round caps.
            if (alone) d += " h0";
            drawing = true;
        }
        if (!d.empty())
            svg.Empty("path",
                      {{"class", "series " + s.cssClass}, {"data-series", s.name}, {"d", d}});
        if (s.markers) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!s.y[i]) continue;
                svg.Empty("circle", {{"class", "marker " + s.cssClass},
                                     {"cx", Number(px(s.x[i]))},
                                     {"cy", Number(py(*s.y[i]))},
                                     {"r", "3.5"}});
            }
        }
    }
    // Closes the plot group. Finish then closes the <svg>.
    svg.Close();
    return svg.Finish();
}

}  // namespace lumbrelle::report
