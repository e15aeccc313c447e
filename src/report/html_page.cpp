/*
 * Builds one self-contained HTML page from an HtmlReport. RenderHtmlReport writes the title,
 * listeners, counters and problems, then step charts when IsRateSeries finds that the runs are
 * steps at rising rates, then for each run a row of figures, throughput and latency charts from
 * its binned series, and a sequence strip. The charts are LineChart values drawn by
 * RenderLineChart; the strip is drawn directly with SvgWriter. SendRateOf lets a rate given in
 * sentRates override the rate measured for a run, and the figures table, IsRateSeries and the step
 * charts all read rates through it. Every piece of report text passes through Escape.
 */
#include "report/html_page.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <tuple>

#include "report/svg_writer.h"

namespace lumbrelle::report {

namespace {

// A run with thousands of gaps would bury the page; the table keeps this much
// of the list, the JSON report keeps all of it.
constexpr std::size_t kMissingShown = 400;

// Width in pixels of each sequence strip; the strip's plot area is this width less 96.
constexpr double kChartWidth = 1000;

// The page's look. System fonts only: nothing is fetched.
constexpr const char* kStyle = R"(
body { font: 14px/1.45 system-ui, "DejaVu Sans", sans-serif; color: #1d232b; background: #fff;
       margin: 24px auto; max-width: 1040px; padding: 0 12px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 32px 0 6px; border-bottom: 1px solid #d5dae1; padding-bottom: 4px; }
h3 { font-size: 15px; margin: 18px 0 4px; }
p.note { color: #5b6573; margin: 2px 0 8px; }
table { border-collapse: collapse; margin: 6px 0 10px; }
th, td { text-align: left; padding: 3px 14px 3px 0; border-bottom: 1px solid #eceff3;
         vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.bad { color: #b3261e; font-weight: 600; }
table.figures th, table.figures td { text-align: right; padding: 3px 0 3px 18px; }
table.figures th:first-child, table.figures td:first-child { padding-left: 0; }
dl.counters { display: grid; grid-template-columns: repeat(3, max-content 5em); gap: 2px 18px;
              margin: 6px 0; }
dl.counters dt { font-weight: 600; }
dl.counters dd { margin: 0; text-align: right; font-variant-numeric: tabular-nums; }
.missing-list { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; word-break: break-all; }
ul.problems li { color: #b3261e; }
svg { display: block; margin: 6px 0 2px; }
svg text { font-family: system-ui, "DejaVu Sans", sans-serif; fill: #1d232b; }
svg .chart-title { font-size: 14px; font-weight: 600; }
svg .legend, svg .tick { font-size: 12px; fill: #4a5360; }
svg .axis-label { font-size: 12px; fill: #4a5360; }
svg .plot-bg { fill: #fbfcfd; }
svg .frame { fill: none; stroke: #9aa4b1; }
svg .grid { stroke: #e3e7ec; }
svg .axis { stroke: #9aa4b1; }
svg .series { fill: none; stroke-width: 2; stroke-linejoin: round; stroke-linecap: round; }
svg .arrivals { stroke: #1f6fd1; }
svg .sends { stroke: #8a8f98; stroke-dasharray: 6 4; }
svg .p50 { stroke: #1f9e4a; }
svg .p99 { stroke: #f08a00; }
svg .max { stroke: #d1242f; stroke-width: 1.5; }
svg .due { stroke: #7b3fc4; stroke-dasharray: 5 3; }
svg .loss { stroke: #d1242f; }
svg .marker.loss { fill: #d1242f; }
svg .marker.p99 { fill: #f08a00; }
svg .received { fill: #bfe3c6; }
svg .missing { fill: #d1242f; }
svg .duplicated { fill: #7b3fc4; }
svg .swatch-received { fill: #bfe3c6; }
svg .swatch-missing { fill: #d1242f; }
svg .swatch-duplicated { fill: #7b3fc4; }
)";

std::string Num(std::uint64_t n) {
    return std::to_string(n);
}

// "850 us", "12.5 ms", "1.2 s": latency the way a tester reads it.
std::string Duration(double us) {
    // 850 gives "850 us"; 12480 gives round(124.8) = 125, divided by 10, so "12.5 ms"; 1234567
    // gives "1.2 s". %g drops a trailing ".0", so 12000 gives "12 ms".
    char text[32];
    if (us < 1000)
        std::snprintf(text, sizeof text, "%.0f us", us);
    else if (us < 1e6)
        std::snprintf(text, sizeof text, "%g ms", std::round(us / 100) / 10);
    else
        std::snprintf(text, sizeof text, "%g s", std::round(us / 1e5) / 10);
    return text;
}

std::string UtcTime(std::int64_t us) {
    // Microseconds are cut to whole seconds, truncating toward zero.
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::vector<double> Times(const RunSeriesPoints& s) {
    // Bin i sits at i times binSeconds, so 5-second bins fall at 0, 5, 10 and so on.
    std::vector<double> t(s.arrivals.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<double>(i) * static_cast<double>(s.binSeconds);
    return t;
}

Axis TimeAxis(const RunSeriesPoints& s) {
    Axis x;
    // 61 one-second bins give an axis maximum of 60. A single bin would give 0, so the floor of 1
    // keeps the axis from having zero width.
    x.max = std::max(1.0, static_cast<double>(s.arrivals.size() > 0 ? s.arrivals.size() - 1 : 0) *
                              static_cast<double>(s.binSeconds));
    // The bin width is named only when it is more than one second.
    x.label = "seconds since " + UtcTime(s.startUs) +
              (s.binSeconds > 1 ? " (" + Num(s.binSeconds) + "-second bins)" : "");
    return x;
}

std::string ThroughputChart(const RunReport& run) {
    const RunSeriesPoints& s = run.series;
    LineChart chart;
    chart.title = s.timed ? "Messages per second: arrived, and sent by sequence"
                          : "Messages per second sent by sequence (arrival times unknown)";
    chart.x = TimeAxis(s);
    // A count becomes a rate by dividing by the bin width: 500 messages in a 5-second bin is
    // 100/s.
    const auto perSecond = [&](const std::vector<std::uint64_t>& counts) {
        std::vector<std::optional<double>> values;
        for (const std::uint64_t n : counts)
            values.emplace_back(static_cast<double>(n) / static_cast<double>(s.binSeconds));
        return values;
    };
    LineSeries sends{"sent/s", "sends", Times(s), perSecond(s.sends)};
    LineSeries arrivals{"arrived/s", "arrivals", Times(s), perSecond(s.arrivals)};
    // The scale's top takes both lines, even when arrivals are not drawn because times are
    // unknown. Every value perSecond makes is set, so dereferencing is sound.
    double top = 0;
    for (const auto* line : {&sends, &arrivals})
        for (const auto& v : line->y) top = std::max(top, *v);
    chart.y.max = RoundUp(top);
    chart.y.label = "messages/s";
    chart.series = {std::move(sends)};
    // Without arrival times only the send line is shown.
    if (s.timed) chart.series.push_back(std::move(arrivals));
    return RenderLineChart(chart);
}

std::string LatencyChart(const RunReport& run) {
    const RunSeriesPoints& s = run.series;
    LineChart chart;
    chart.title = "Latency of the messages arriving each second (log scale)";
    chart.x = TimeAxis(s);
    // A bin with no latency stays empty instead of becoming zero, which a log axis cannot place.
    const auto values = [](const std::vector<std::optional<std::uint64_t>>& in) {
        std::vector<std::optional<double>> out;
        for (const auto& v : in) {
            if (v)
                out.emplace_back(static_cast<double>(*v));
            else
                out.emplace_back();
        }
        return out;
    };
    LineSeries p50{"p50", "p50", Times(s), values(s.p50)};
    LineSeries p99{"p99", "p99", Times(s), values(s.p99)};
    LineSeries max{"max", "max", Times(s), values(s.max)};
    // Paced runs also show the p99 from when each message was due: while a
    // receiver pushes back, messages leave late and the send-time latency
    // hides the wait.
    LineSeries due{"p99 from due time", "due", Times(s), values(s.dueP99)};
    // The log range is taken from the p50, max and due-time values together.
    std::vector<std::optional<double>> all = p50.y;
    all.insert(all.end(), max.y.begin(), max.y.end());
    all.insert(all.end(), due.y.begin(), due.y.end());
    const auto [low, high] = LogRange(all);
    chart.y.min = low;
    chart.y.max = high;
    chart.y.log = true;
    chart.y.label = "latency";
    chart.y.format = Duration;
    // Series are listed max, p99, p50. The due-time line goes in front only when the run has that
    // series.
    chart.series = {std::move(max), std::move(p99), std::move(p50)};
    if (!s.dueP99.empty()) chart.series.insert(chart.series.begin(), std::move(due));
    return RenderLineChart(chart);
}

std::string RunTable(const HtmlReport& report, const RunReport& run) {
    // One row of figures across the page, so the charts stay in view.
    std::vector<std::tuple<std::string, std::string, bool>> cells = {
        {"expected", Num(run.expected), false},
        {"received", Num(run.received), false},
        {"missing", Num(run.missingCount), run.missingCount > 0},
        {"duplicated", Num(run.duplicated), run.duplicated > 0},
        {"out of order", Num(run.outOfOrder), false}};
    // This column appears only when messages arrived with sequences past the expected count.
    if (run.beyondExpected > 0)
        cells.emplace_back("beyond --expect", Num(run.beyondExpected), true);
    cells.emplace_back("latency p50", Num(run.latencyP50Us) + " us", false);
    cells.emplace_back("latency p99", Num(run.latencyP99Us) + " us", false);
    cells.emplace_back("latency max", Num(run.latencyMaxUs) + " us", false);
    // The rate cell is shown only for a positive rate, whether given in sentRates or measured.
    if (const double rate = SendRateOf(report, run); rate > 0)
        cells.emplace_back("sent at", Number(rate) + " messages/s", false);
    std::string html = "<table class=\"figures\">\n<tr>";
    for (const auto& [name, value, bad] : cells) html += "<th>" + Escape(name) + "</th>";
    html += "</tr>\n<tr>";
    for (const auto& [name, value, bad] : cells)
        html +=
            std::string("<td class=\"n") + (bad ? " bad" : "") + "\">" + Escape(value) + "</td>";
    html += "</tr>\n</table>\n";
    if (!run.missing.empty()) {
        std::string shown = run.missing;
        // The list is cut at the last ", " before 400 characters, so no sequence number is split
        // in half.
        if (shown.size() > kMissingShown)
            shown =
                shown.substr(0, shown.rfind(", ", kMissingShown)) + ", ... (all of it in --json)";
        html += "<p class=\"missing-list\">missing: " + Escape(shown) + "</p>\n";
    }
    return html;
}

std::string CapacityCharts(const HtmlReport& report) {
    std::vector<std::pair<double, const RunReport*>> steps;
    // Each run is paired with its rate. The stable sort keeps runs with equal rates in report
    // order.
    for (const RunReport& run : report.runs) steps.emplace_back(SendRateOf(report, run), &run);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    LineSeries loss{"loss %", "loss", {}, {}, true};
    LineSeries p99{"p99", "p99", {}, {}, true};
    double topRate = 0;
    double topLoss = 0;
    for (const auto& [rate, run] : steps) {
        // With 1000 expected and 25 missing the loss is 2.5%. A run expecting 0 counts as 0%
        // rather than dividing by zero.
        const double lost = run->expected == 0 ? 0
                                               : 100.0 * static_cast<double>(run->missingCount) /
                                                     static_cast<double>(run->expected);
        loss.x.push_back(rate);
        loss.y.emplace_back(lost);
        p99.x.push_back(rate);
        // A p99 of 0 is left empty so the log axis never has to place it.
        if (run->latencyP99Us > 0)
            p99.y.emplace_back(static_cast<double>(run->latencyP99Us));
        else
            p99.y.emplace_back();
        topRate = std::max(topRate, rate);
        topLoss = std::max(topLoss, lost);
    }
    Axis rate;
    rate.max = RoundUp(topRate);
    rate.label = "sent at (messages/s)";
    LineChart lossChart;
    lossChart.title = "Loss per step against the rate";
    lossChart.x = rate;
    // The loss axis reaches at least RoundUp(1), so a series of loss-free steps still has a scale.
    lossChart.y.max = RoundUp(std::max(topLoss, 1.0));
    lossChart.y.label = "lost (%)";
    lossChart.series = {std::move(loss)};
    LineChart p99Chart;
    p99Chart.title = "Latency p99 per step against the rate (log scale)";
    p99Chart.x = rate;
    const auto [low, high] = LogRange(p99.y);
    p99Chart.y = {low, high, true, "latency p99", Duration};
    p99Chart.series = {std::move(p99)};
    return RenderLineChart(lossChart) + "\n" + RenderLineChart(p99Chart) + "\n";
}

}  // namespace

double SendRateOf(const HtmlReport& report, const RunReport& run) {
    // A rate given for the run id takes precedence over the one measured from its series.
    if (const auto told = report.sentRates.find(run.run); told != report.sentRates.end())
        return told->second;
    return run.series.sendRate;
}

// True only for two or more runs, each with a positive rate, following one another in time, where
// the highest rate is more than 5% above the lowest. 1000 and 1040 messages/s fail the test; 1000
// and 1100 pass.
bool IsRateSeries(const HtmlReport& report) {
    if (report.runs.size() < 2) return false;
    double low = 0;
    double high = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // first and last bin
    for (const RunReport& run : report.runs) {
        const double rate = SendRateOf(report, run);
        if (rate <= 0) return false;
        // A low of 0 means no rate has been seen yet; this is unambiguous because every rate
        // reaching this line is positive.
        low = low == 0 ? rate : std::min(low, rate);
        high = std::max(high, rate);
        const RunSeriesPoints& s = run.series;
        // A run's span ends one bin past its last: ten 1-second bins starting at T end at T +
        // 10,000,000 µs.
        const auto width = static_cast<std::int64_t>(s.binSeconds) * 1000000;
        spans.emplace_back(s.startUs,
                           s.startUs + static_cast<std::int64_t>(s.arrivals.size()) * width);
    }
    // Steps follow one another; runs side by side are senders of their own,
    // and one of them stalling is no step. A bin of overlap is allowed: the
    // next step starts in the second the last one ended.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first + 1000000 < spans[i - 1].second) return false;
    return high > low * 1.05;
}

std::string RenderSequenceStrip(const RunReport& run, double width) {
    constexpr double kHeight = 96;
    const PlotArea area{72, 30, width - 72 - 24, 30};
    // The total is at least 1, so a run expecting nothing still divides safely.
    const double total = static_cast<double>(std::max<std::uint64_t>(run.expected, 1));
    // Sequence s occupies [s - 1, s) of the axis.
    const auto px = [&](double s) {
        // Clamping pins sequences past the expected count to the strip's right edge.
        return area.left + std::clamp(s / total, 0.0, 1.0) * area.width;
    };
    SvgWriter svg(width, kHeight, "missing and duplicated sequences");
    svg.Text("text", {{"class", "chart-title"}, {"x", Number(area.left)}, {"y", "20"}},
             "Sequences 1-" + Num(run.expected) + ": missing (red) and duplicated (purple)");
    // Three legend entries sit 90 px apart, starting 260 px left of the plot's right end.
    double legendX = area.left + area.width - 260;
    for (const auto& [name, swatch] :
         {std::pair{"received", "swatch-received"}, std::pair{"missing", "swatch-missing"},
          std::pair{"duplicated", "swatch-duplicated"}}) {
        svg.Empty("rect", {{"class", swatch},
                           {"x", Number(legendX)},
                           {"y", "10"},
                           {"width", "10"},
                           {"height", "10"}});
        svg.Text("text", {{"class", "legend"}, {"x", Number(legendX + 14)}, {"y", "20"}}, name);
        legendX += 90;
    }
    // The group carries the axis range and the plot's placement as data attributes alongside the
    // drawn rects.
    svg.Open("g", {{"class", "strip"},
                   {"data-x-min", "0"},
                   {"data-x-max", Number(total)},
                   {"data-left", Number(area.left)},
                   {"data-width", Number(area.width)}});
    // The whole strip is first painted as received; missing and duplicated rects are drawn over
    // it.
    svg.Empty("rect", {{"class", "received"},
                       {"x", Number(area.left)},
                       {"y", Number(area.top)},
                       {"width", Number(area.width)},
                       {"height", Number(area.height)}});
    // Ranges closer than a pixel become one rect, so a run with a million
    // gaps still draws in at most one rect per pixel.
    constexpr double kMinWidth = 1.5;
    struct Span {
        double x0, x1;
        std::uint64_t first, last;
    };
    std::vector<Span> spans;
    for (const auto& [first, last] : run.missingRanges) {
        // With 1000 expected and a 1000-px page (904 px of plot), range 10-19 runs from 9/1000 to
        // 19/1000 of the plot, about 8.1 to 17.2 px from its left edge.
        const double x0 = px(static_cast<double>(first) - 1);
        const double x1 = std::max(px(static_cast<double>(last)), x0 + kMinWidth);
        // A range starting within a pixel of the previous span's end joins it. The merged span
        // keeps the first span's first sequence and the latest range's last.
        if (!spans.empty() && x0 <= spans.back().x1 + 1) {
            spans.back().x1 = std::max(spans.back().x1, x1);
            spans.back().last = last;
        } else {
            spans.push_back({x0, x1, first, last});
        }
    }
    for (const Span& s : spans)
        svg.Empty("rect", {{"class", "missing"},
                           {"data-first", Num(s.first)},
                           {"data-last", Num(s.last)},
                           {"x", Number(s.x0)},
                           {"y", Number(area.top)},
                           {"width", Number(s.x1 - s.x0)},
                           {"height", Number(area.height)}});
    const RunSeriesPoints& series = run.series;
    for (std::size_t i = 0; i < series.duplicatesBySeq.size(); ++i) {
        if (series.duplicatesBySeq[i] == 0) continue;
        // Bucket i covers dupSeqWidth sequences starting at i times dupSeqWidth, placed on the
        // same scale as the missing ranges.
        const double first = static_cast<double>(i) * static_cast<double>(series.dupSeqWidth);
        const double x0 = px(first);
        // Wider than a missing range's least: a duplicate is a mark below
        // the line, easy to miss beside the red.
        const double x1 =
            std::max(px(first + static_cast<double>(series.dupSeqWidth)), x0 + 2 * kMinWidth);
        // Duplicates fill the lower half of the strip, so missing red above them stays visible.
        svg.Empty("rect", {{"class", "duplicated"},
                           {"data-count", Num(series.duplicatesBySeq[i])},
                           {"x", Number(x0)},
                           {"y", Number(area.top + area.height / 2)},
                           {"width", Number(x1 - x0)},
                           {"height", Number(area.height / 2)}});
    }
    // The frame is drawn last so it stays on top of every fill.
    svg.Empty("rect", {{"class", "frame"},
                       {"x", Number(area.left)},
                       {"y", Number(area.top)},
                       {"width", Number(area.width)},
                       {"height", Number(area.height)}});
    Axis axis;
    axis.min = 1;
    axis.max = total;
    // Ticks run over sequences 1 to total, and each sits at px(v - 1), the left edge of sequence
    // v.
    for (const double v : axis.Ticks(10)) DrawXTick(svg, area, px(v - 1), Number(v));
    svg.Text("text",
             {{"class", "axis-label"},
              {"x", Number(area.left + area.width / 2)},
              {"y", Number(kHeight - 6)},
              {"text-anchor", "middle"}},
             "sequence");
    svg.Close();
    return svg.Finish();
}

std::string RenderHtmlReport(const HtmlReport& report) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        Escape(report.title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    html += "<h1>" + Escape(report.title) + "</h1>\n";
    html += "<p class=\"note\">" + Escape(report.stopped) + "</p>\n";

    html += "<h2>Listeners</h2>\n<ul>\n";
    for (const std::string& listener : report.listeners)
        html += "<li>" + Escape(listener) + "</li>\n";
    // An empty listener list still shows a single entry, "none".
    if (report.listeners.empty()) html += "<li>none</li>\n";
    html += "</ul>\n";

    html += "<h2>Counters</h2>\n<dl class=\"counters\">\n";
    for (const auto& [name, count] : report.counters)
        html += "<dt>" + Escape(name) + "</dt><dd>" + Num(count) + "</dd>\n";
    html += "</dl>\n";

    html += "<h2>Problems</h2>\n";
    if (report.problems.empty()) {
        html += "<p>none</p>\n";
    } else {
        html += "<ul class=\"problems\">\n";
        for (const std::string& problem : report.problems)
            html += "<li>" + Escape(problem) + "</li>\n";
        html += "</ul>\n";
    }

    // The step charts come before the runs so capacity is read first.
    if (IsRateSeries(report)) {
        html +=
            "<h2>Steps</h2>\n<p class=\"note\">Each run is a step at its own rate: where loss "
            "starts and latency climbs is the receiver's capacity.</p>\n";
        html += CapacityCharts(report);
    }

    if (report.runs.empty()) html += "<h2>Runs</h2>\n<p>No marked message arrived.</p>\n";
    for (const RunReport& run : report.runs) {
        // The run id gives each section an anchor such as "run-" followed by FormatRunId's text.
        html += "<section class=\"run\" id=\"run-" + FormatRunId(run.run) + "\">\n";
        html += "<h2>Run " + FormatRunId(run.run) + "</h2>\n";
        html += RunTable(report, run);
        // The throughput and latency charts need binned series, so a run without bins shows only
        // its figures and strip.
        if (!run.series.arrivals.empty()) {
            html +=
                "<p class=\"note\">Sends are counted by sequence at the time each mark "
                "says it left; a lost message has no mark, so it is placed between its "
                "neighbours. Where the arrivals fall below the sends, messages were lost or "
                "held up.</p>\n";
            html += ThroughputChart(run) + "\n";
            // Latency exists only when arrival times are known.
            if (run.series.timed) html += LatencyChart(run) + "\n";
        }
        html += RenderSequenceStrip(run, kChartWidth) + "\n";
        html += "</section>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace lumbrelle::report
