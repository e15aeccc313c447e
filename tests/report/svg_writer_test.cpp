/*
 * Tests the SVG building blocks: SvgWriter's escaping of text and attributes and its closing of
 * open elements in Finish, Number's plain decimal output, Axis tick choice on linear and log
 * scales, RenderLineChart's mapping of values to path points, and LogRange's widening to whole
 * decades. Chart output is read back through the svg_test_util helpers, so each drawn point is
 * checked against the value it stands for.
 */
#include "report/svg_writer.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/svg_test_util.h"

namespace lumbrelle::report {
namespace {

TEST(SvgWriter, EscapesTextAndAttributesAndDropsWhatXmlForbids) {
    SvgWriter svg(10, 10, "a \"quoted\" <label>");
    // The trailing \x01 is a control character XML forbids; it comes out as U+FFFD, bytes EF BF BD
    // in UTF-8.
    svg.Text("text", {{"data-x", "1 & 2 'x'"}}, "<script>alert(1)</script>\x01");
    const std::string out = svg.Finish();
    EXPECT_EQ(out.find("<script"), std::string::npos);
    EXPECT_NE(out.find("&lt;script&gt;alert(1)&lt;/script&gt;\xEF\xBF\xBD</text>"),
              std::string::npos)
        << out;
    // Single quotes are escaped as &#39; as well as ampersands.
    EXPECT_NE(out.find("data-x=\"1 &amp; 2 &#39;x&#39;\""), std::string::npos) << out;
    // The constructor's title goes into aria-label, escaped like any attribute.
    EXPECT_NE(out.find("aria-label=\"a &quot;quoted&quot; &lt;label&gt;\""), std::string::npos);
}

TEST(SvgWriter, ClosesEveryOpenElementInOrder) {
    SvgWriter svg(10, 10, "");
    svg.Open("g", {{"class", "outer"}});
    svg.Open("g");
    svg.Empty("rect", {{"x", "1"}});
    // Finish closes the inner g, then the outer g, then the svg itself.
    const std::string out = svg.Finish();
    EXPECT_NE(out.find("<g class=\"outer\"><g><rect x=\"1\"/></g></g></svg>"), std::string::npos)
        << out;
}

TEST(SvgNumber, WritesPlainDecimalsWhateverTheValue) {
    // At most two decimals, no exponent, and no "-0": -0.001 rounds to 0, 1/3 to 0.33, 1e12 prints
    // in full, and NaN and infinity become 0.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0"},          {3, "3"},      {12.5, "12.5"},          {-0.25, "-0.25"},
        {1.0 / 3, "0.33"}, {-0.001, "0"}, {1e12, "1000000000000"}, {NAN, "0"},
        {INFINITY, "0"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(Number(value), text) << value;
}

struct TickCase {
    const char* name;
    double min, max;
    bool log;
    std::vector<double> ticks;
};

class Ticks : public testing::TestWithParam<TickCase> {};

TEST_P(Ticks, FallOnRoundValuesInsideTheRange) {
    const auto& c = GetParam();
    Axis axis;
    axis.min = c.min;
    axis.max = c.max;
    axis.log = c.log;
    // Asks for about five intervals; 0 to 1200 steps by 500, giving 0, 500 and 1000 with no tick
    // past max.
    const auto ticks = axis.Ticks(5);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Axes, Ticks,
    testing::Values(TickCase{"zero_to_ten", 0, 10, false, {0, 2, 4, 6, 8, 10}},
                    TickCase{"zero_to_1200", 0, 1200, false, {0, 500, 1000}},
                    TickCase{"fractions", 0, 0.5, false, {0, 0.1, 0.2, 0.3, 0.4, 0.5}},
                    TickCase{"log_us_to_s", 10, 1e6, true, {10, 100, 1e3, 1e4, 1e5, 1e6}},
                    // Ten decades in at most five steps: every second power.
                    TickCase{"log_wide", 1, 1e10, true, {1, 1e2, 1e4, 1e6, 1e8, 1e10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineChart, EveryPointMapsBackToItsValueAndGapsBreakTheLine) {
    LineChart chart;
    chart.title = "t";
    chart.x.max = 4;
    // Log axis from 1 to 1e6.
    chart.y = {1, 1e6, true, "latency", {}};
    // The nullopt at x = 2 has no point, so the line breaks there.
    LineSeries s{"p99", "p99", {0, 1, 2, 3, 4}, {10, 1000, std::nullopt, 1e5, 1e6}};
    chart.series = {s};
    const std::string svg = RenderLineChart(chart);
    const test::PlotScale scale = test::PlotScaleOf(svg);
    const auto subpaths = test::SeriesPoints(svg, "p99");
    ASSERT_EQ(subpaths.size(), 2u) << "the empty point splits the line";
    ASSERT_EQ(subpaths[0].size(), 2u);
    ASSERT_EQ(subpaths[1].size(), 2u);
    const std::vector<std::pair<double, double>> want = {{0, 10}, {1, 1000}, {3, 1e5}, {4, 1e6}};
    std::size_t k = 0;
    for (const auto& path : subpaths) {
        for (const auto& [x, y] : path) {
            const auto [t, v] = scale.ValueAt(x, y);
            EXPECT_NEAR(t, want[k].first, 0.01) << k;
            EXPECT_NEAR(std::log10(v), std::log10(want[k].second), 0.01) << k;
            ++k;
        }
    }
}

TEST(LineChart, ALonePointIsDrawnAsADot) {
    LineChart chart;
    chart.x.max = 2;
    chart.y.max = 10;
    chart.series = {{"a", "arrivals", {0, 1, 2}, {std::nullopt, 5, std::nullopt}}};
    const std::string svg = RenderLineChart(chart);
    // A point with no neighbour becomes a zero-length subpath "M x y h0", which the stroke's line
    // caps draw as a dot.
    EXPECT_TRUE(std::regex_search(svg, std::regex("d=\"M[0-9.]+ [0-9.]+ h0\""))) << svg;
}

TEST(LogRange, WidensToWholeDecadesAndIgnoresZeros) {
    // 0 and nullopt are skipped; 35 rounds down to 10 and 4200 up to 1e4.
    EXPECT_EQ(LogRange({0.0, 35.0, 4200.0, std::nullopt}), (std::pair<double, double>{10, 1e4}));
    // With no positive value the range falls back to 1 to 10.
    EXPECT_EQ(LogRange({std::nullopt, 0.0}), (std::pair<double, double>{1, 10}));
    // A value that is already a power of ten still gets one decade above it.
    EXPECT_EQ(LogRange({100.0}), (std::pair<double, double>{100, 1000}));
}

}  // namespace
}  // namespace lumbrelle::report
