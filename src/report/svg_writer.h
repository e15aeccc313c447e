#pragma once

// A small SVG writer for the report's charts: elements with escaped
// attributes and text, numbers written the same way on every locale, and
// line charts with linear or logarithmic axes. No script: the page must open
// anywhere, offline.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrelle::report {

/// Text made safe for XML and HTML content and attribute values.
std::string Escape(std::string_view text);

/// A number as SVG coordinates want it: "." as the decimal point, at most
/// two decimals, no exponent, no trailing zeros ("12.5", "3", "-0.25").
std::string Number(double value);

/// One element's attributes, in order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

/// Builds one <svg> element as text.
class SvgWriter {
public:
    SvgWriter(double width, double height, std::string_view label);

    /// Opens an element that later ones nest in, until Close().
    void Open(std::string_view tag, const Attributes& attributes = {});
    void Close();
    /// An element without content.
    void Empty(std::string_view tag, const Attributes& attributes);
    /// An element holding text.
    void Text(std::string_view tag, const Attributes& attributes, std::string_view text);

    /// Closes what is open and returns the whole element.
    std::string Finish();

private:
    void Start(std::string_view tag, const Attributes& attributes);
    std::string out_;
    std::vector<std::string> open_;
};

/// How values map to one side of the plot.
struct Axis {
    double min = 0;
    double max = 1;
    bool log = false;  ///< base 10; min must then be above 0
    std::string label;
    /// How a tick's value is written; Number when empty.
    std::function<std::string(double)> format;

    /// The fraction of the way from min to max, 0..1 inside the range.
    double Fraction(double value) const;
    /// Round values to mark: 1-2-5 steps, or powers of ten on a log axis.
    std::vector<double> Ticks(int most) const;
};

/// One line of a chart: y per x, with gaps where y is empty.
struct LineSeries {
    std::string name;      ///< shown in the legend and as data-series
    std::string cssClass;  ///< sets its colour and stroke in the page's style
    std::vector<double> x;
    std::vector<std::optional<double>> y;
    bool markers = false;  ///< a dot at each point, for charts with few points
};

struct LineChart {
    std::string title;
    Axis x;
    Axis y;
    std::vector<LineSeries> series;
    double width = 1000;
    double height = 260;
};

/// The plot area inside a chart, in the chart's own pixels.
struct PlotArea {
    double left = 72;
    double top = 34;
    double width = 0;
    double height = 0;
};

/// Where the plot of a chart of this size lies.
PlotArea PlotAreaOf(double width, double height);

/// A tick below the plot at pixel x, with its label under it.
void DrawXTick(SvgWriter& svg, const PlotArea& area, double x, const std::string& label);

/// A line chart as one <svg>. The plot's group carries its ranges and area
/// (data-x-min, data-x-max, data-y-min, data-y-max, data-y-log, data-left,
/// data-top, data-width, data-height), so a reader of the document can map
/// every point back to its value. Values outside a log axis's range are
/// drawn at its edge.
std::string RenderLineChart(const LineChart& chart);

/// Values for a log axis: the smallest positive and the largest of these,
/// widened to whole powers of ten; {1, 10} when there is none.
std::pair<double, double> LogRange(const std::vector<std::optional<double>>& values);
/// A linear axis from 0 to a round value at or above the largest.
double RoundUp(double value);

}  // namespace lumbrelle::report
