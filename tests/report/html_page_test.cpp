/*
 * Checks the HTML report built by RenderHtmlReport and RenderSequenceStrip: the page fetches and
 * runs nothing, escapes problem text, and its SVG charts draw exactly the values held in a run's
 * series. RestartedRun feeds a DeliveryLedger one run with a gap, a late burst and duplicates, and
 * Page wraps runs in fixed listener, counter and problem text. The tests read each SVG back
 * through the svg_test_util helpers, turning drawn pixels into the values they stand for. The last
 * test screenshots the page in headless Chromium, converts it to raw RGB and counts pixels near
 * each series colour; it skips when either tool is absent.
 */
#include "report/html_page.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/svg_test_util.h"

namespace lumbrelle::report {
namespace {

// Send time of sequence 1; every time in these tests is in microseconds, so a step of 5000 between
// sends is 200 messages/s.
constexpr std::int64_t kT0 = 1765569600000000;
// The only run id RestartedRun records, so the ledger's report holds just this run.
constexpr std::uint32_t kRun = 0x3fa9c2d1;

// A run at 200 messages/s for 10 s whose receiver went away in seconds 4
// and 5: sequences 801-1100 never arrive, the next 100 arrive 1.5 s late,
// and 20 arrive twice.
RunReport RestartedRun() {
    DeliveryLedger ledger(2000);
    for (std::uint64_t seq = 1; seq <= 2000; ++seq) {
        // Sequence n is sent at (n-1)*5000 µs: 801 goes at 4.0 s and 1100 at 5.495 s, so the
        // skipped range covers second 4 and the first half of second 5.
        const std::int64_t sent = kT0 + static_cast<std::int64_t>(seq - 1) * 5000;
        if (seq > 800 && seq <= 1100) continue;
        // 1101-1200 take 1.5 s, so even 1101 (sent at 5.5 s) lands at 7.0 s and second 5 receives
        // nothing; the rest take 2.0-2.6 ms, e.g. seq 10 gives 2000 + 3*100 = 2300 µs.
        const std::int64_t latency = seq <= 1200 && seq > 1100 ? 1500000 : 2000 + seq % 7 * 100;
        ledger.Record({kRun, seq, sent}, sent + latency);
        // 1501-1520 arrive a second time 1 ms later, the 20 duplicates.
        if (seq > 1500 && seq <= 1520) ledger.Record({kRun, seq, sent}, sent + latency + 1000);
    }
    // at(0) throws if the ledger reports no run.
    return ledger.Report().at(0);
}

// The problem text holds <, > and &, which the first test expects to find escaped.
HtmlReport Page(std::vector<RunReport> runs) {
    HtmlReport page;
    page.stopped = "stopped (idle) after 12.0 s";
    page.listeners = {"tcp 127.0.0.1:5514"};
    page.counters = {{"received", 1720}, {"tcp", 1720}};
    page.problems = {"tcp 127.0.0.1:40000: <framing> & more"};
    page.runs = std::move(runs);
    return page;
}

TEST(HtmlPage, IsSelfContainedWithNothingToFetchOrRun) {
    const std::string html = RenderHtmlReport(Page({RestartedRun()}));
    // rfind from position 0 only matches at the very start, so this checks the page begins with
    // the doctype.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // No script, stylesheet link, image or CSS url(): the page loads and runs nothing beyond
    // itself.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    // The only address is the SVG namespace, which is a name, not a fetch.
    const std::regex address("(https?:)?//[a-z]");
    // Removing the namespace first lets the search catch any other http(s):// or protocol-relative
    // // address.
    std::string rest = std::regex_replace(html, std::regex("http://www.w3.org/2000/svg"), "");
    EXPECT_FALSE(std::regex_search(rest, address));
    // The problem's text is shown, escaped.
    EXPECT_NE(html.find("&lt;framing&gt; &amp; more"), std::string::npos);
}

TEST(HtmlPage, TheChartsDrawEveryPointOfTheSeries) {
    const RunReport run = RestartedRun();
    const std::string html = RenderHtmlReport(Page({run}));
    const auto svgs = test::Svgs(html);
    // Order matters: later indices assume throughput first, latency second, sequences third.
    ASSERT_EQ(svgs.size(), 3u) << "throughput, latency, sequences";
    const RunSeriesPoints& s = run.series;
    // Ten seconds of sends give ten one-second buckets.
    ASSERT_EQ(s.arrivals.size(), 10u);

    const test::PlotScale rate = test::PlotScaleOf(svgs[0]);
    for (const auto& [name, values] :
         {std::pair{"arrived/s", &s.arrivals}, std::pair{"sent/s", &s.sends}}) {
        const auto lines = test::SeriesPoints(svgs[0], name);
        ASSERT_EQ(lines.size(), 1u) << name;
        ASSERT_EQ(lines[0].size(), values->size()) << name;
        for (std::size_t i = 0; i < values->size(); ++i) {
            // Point i should sit at second i and at the bucket's rate.
            const auto [t, v] = rate.ValueAt(lines[0][i].first, lines[0][i].second);
            EXPECT_NEAR(t, static_cast<double>(i), 0.01) << name << " " << i;
            // The tolerance is half a percent of the axis top, so it scales with whatever range
            // the chart chose.
            EXPECT_NEAR(v, static_cast<double>((*values)[i]), rate.yMax / 200) << name << " " << i;
        }
    }
    // The dip: seconds 4 and 5 received nothing while the sends went on.
    EXPECT_EQ(s.arrivals[4], 0u);
    EXPECT_EQ(s.sends[4], 200u);

    const test::PlotScale latency = test::PlotScaleOf(svgs[1]);
    // Latency spans 2 ms to 1.5 s, so the axis must be logarithmic; the checks below compare log10
    // values.
    ASSERT_TRUE(latency.yLog);
    std::size_t drawn = 0;
    for (const auto& line : test::SeriesPoints(svgs[1], "max")) {
        for (const auto& [x, y] : line) {
            const auto [t, v] = latency.ValueAt(x, y);
            // Rounding the drawn time gives the bucket index, which must have a latency value for
            // anything to be drawn there.
            const auto i = static_cast<std::size_t>(std::lround(t));
            ASSERT_TRUE(s.max[i].has_value()) << i;
            EXPECT_NEAR(std::log10(v), std::log10(static_cast<double>(*s.max[i])), 0.01) << i;
            ++drawn;
        }
    }
    // Ten buckets minus seconds 4 and 5, which have no arrivals and so no latency.
    EXPECT_EQ(drawn, 8u) << "no latency in the two seconds nothing arrived";
    // The spike: the held-back messages, 1.5 s.
    EXPECT_EQ(*std::max_element(s.max.begin(), s.max.end()), 1500000u);
}

TEST(HtmlPage, TheStripShowsTheGapWhereItIsAlongTheSequence) {
    const RunReport run = RestartedRun();
    // The strip is 1000 px wide; the plot inside it starts at 72 and spans 904 px.
    const std::string strip = RenderSequenceStrip(run, 1000);
    const auto missing = test::Elements(strip, "rect", "missing");
    ASSERT_EQ(missing.size(), 1u) << strip;
    EXPECT_EQ(test::Attr(missing[0], "data-first"), "801");
    EXPECT_EQ(test::Attr(missing[0], "data-last"), "1100");
    // 904 px for 2000 sequences: the gap starts at 800/2000 of the way.
    const double left = 72;
    const double width = 904;
    // 72 + 904 * 800 / 2000 = 433.6 px; the gap is 904 * 300 / 2000 = 135.6 px wide.
    EXPECT_NEAR(std::atof(test::Attr(missing[0], "x").c_str()), left + width * 800 / 2000, 0.01);
    EXPECT_NEAR(std::atof(test::Attr(missing[0], "width").c_str()), width * 300 / 2000, 0.01);
    const auto duplicated = test::Elements(strip, "rect", "duplicated");
    ASSERT_FALSE(duplicated.empty());
    std::uint64_t total = 0;
    for (const auto& rect : duplicated) {
        total += std::stoull(test::Attr(rect, "data-count"));
        const double x = std::atof(test::Attr(rect, "x").c_str());
        // At 0.452 px per sequence, a pixel covers about two sequences, so the lower bound allows
        // a rect to start a few sequences before 1501.
        EXPECT_GE(x, left + width * 1496 / 2000);
        EXPECT_LE(x, left + width * 1520 / 2000);
    }
    // Rects may merge several duplicated sequences, but their counts must still add up to the 20
    // sent twice.
    EXPECT_EQ(total, 20u);
}

TEST(HtmlPage, ARunReadBackFromAStoreDrawsItsSendsButNoArrivalsOrLatency) {
    RunSeries series;
    RunReport run = RestartedRun();
    // Sends only, with sequence 50 left out and no arrival times, as a run read back from a store
    // carries them.
    for (std::uint64_t seq = 1; seq <= 100; ++seq)
        if (seq != 50)
            series.RecordUntimed(seq, kT0 + static_cast<std::int64_t>(seq) * 20000,
                                 RunSeries::Arrival::kFirst);
    run.series = series.Points();
    const auto svgs = test::Svgs(RenderHtmlReport(Page({run})));
    // With no latency values the latency chart is left out entirely.
    ASSERT_EQ(svgs.size(), 2u) << "sends and sequences, no latency";
    EXPECT_FALSE(test::SeriesPoints(svgs[0], "sent/s").empty());
    EXPECT_TRUE(test::SeriesPoints(svgs[0], "arrived/s").empty());
}

TEST(HtmlPage, AMillionGapsDrawInAtMostOneRectPerPixel) {
    RunReport run;
    run.run = kRun;
    run.expected = 2000000;
    // Every even sequence is missing, one million single-sequence ranges.
    for (std::uint64_t seq = 2; seq <= run.expected; seq += 2)
        run.missingRanges.emplace_back(seq, seq);
    run.missingCount = run.missingRanges.size();
    const std::string strip = RenderSequenceStrip(run, 1000);
    const auto missing = test::Elements(strip, "rect", "missing");
    // The 904 px plot bounds the rect count however many ranges there are.
    ASSERT_LE(missing.size(), 904u);
    // Merging keeps the exact first and last missing sequence at the ends.
    EXPECT_EQ(test::Attr(missing.front(), "data-first"), "2");
    EXPECT_EQ(test::Attr(missing.back(), "data-last"), "2000000");
    EXPECT_LT(strip.size(), 200000u);
}

TEST(HtmlPage, RunsAtDifferentRatesGetTheCapacityCharts) {
    // Three steps: 100/s clean, 1000/s clean, 5000/s losing a tenth.
    // One step after the other, or all at once as senders side by side.
    const auto steps = [](bool sideBySide) {
        std::vector<RunReport> runs;
        std::int64_t start = kT0;
        for (const auto& [rate, lost] :
             {std::pair{100, 0}, std::pair{1000, 0}, std::pair{5000, 500}}) {
            DeliveryLedger ledger(5000);
            for (std::uint64_t seq = 1; seq <= 5000; ++seq) {
                if (seq <= static_cast<std::uint64_t>(lost)) continue;
                // Sequence n is sent n * 1e6 / rate µs after start, e.g. every 10000 µs at 100/s.
                const std::int64_t sent = start + static_cast<std::int64_t>(seq) * 1000000 / rate;
                // The run id is the rate, which lets sentRates below be keyed by 100 to reach the
                // first run.
                ledger.Record({static_cast<std::uint32_t>(rate), seq, sent}, sent + 1000);
            }
            runs.push_back(ledger.Report().at(0));
            // One after the other: the next run starts when this one's 5000 sends end, 5000 * 1e6
            // / rate µs later.
            if (!sideBySide) start += std::int64_t{5000} * 1000000 / rate;
        }
        return runs;
    };
    // Runs at the same time are not read as a rate series.
    EXPECT_FALSE(IsRateSeries(Page(steps(true))));
    HtmlReport page = Page(steps(false));
    ASSERT_TRUE(IsRateSeries(page));
    const std::string html = RenderHtmlReport(page);
    const auto svgs = test::Svgs(html);
    ASSERT_GE(svgs.size(), 2u);
    const auto loss = test::SeriesPoints(svgs[0], "loss %");
    ASSERT_EQ(loss.size(), 1u);
    ASSERT_EQ(loss[0].size(), 3u);
    const test::PlotScale scale = test::PlotScaleOf(svgs[0]);
    // 500 of 5000 lost at 5000/s is 10 %.
    const std::vector<std::pair<double, double>> want = {{100, 0}, {1000, 0}, {5000, 10}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [r, l] = scale.ValueAt(loss[0][i].first, loss[0][i].second);
        // The tolerance is 1 % of the rate plus 1.
        EXPECT_NEAR(r, want[i].first, want[i].first * 0.01 + 1) << i;
        EXPECT_NEAR(l, want[i].second, 0.1) << i;
    }
    // A sender's own word on its rate wins over what the marks show.
    page.sentRates[100] = 150;
    EXPECT_DOUBLE_EQ(SendRateOf(page, page.runs[0]), 150);

    // A single run, or two identical runs, do not make a rate series either.
    EXPECT_FALSE(IsRateSeries(Page({RestartedRun()})));
    EXPECT_FALSE(IsRateSeries(Page({RestartedRun(), RestartedRun()})));
}

// --- the page in a real browser ---

struct Rgb {
    std::uint8_t r, g, b;
};

// Pixels are packed RGB triples; a pixel counts when each channel is within 23 of the target. The
// uint8 values promote to int before subtracting, so differences can go negative.
std::size_t CountNear(const std::vector<std::uint8_t>& pixels, Rgb colour) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
        if (std::abs(pixels[i] - colour.r) < 24 && std::abs(pixels[i + 1] - colour.g) < 24 &&
            std::abs(pixels[i + 2] - colour.b) < 24)
            ++n;
    return n;
}

// Returns the program's exit code, -1 when it ended by a signal, or 127 when exec itself failed.
// The argv pointers stay valid because args outlives the child's exec.
int RunCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The browser's chatter is not the test's output.
        std::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits PATH at ':' and tests each directory for an executable program, falling back to
// /usr/bin:/bin when PATH is unset. Looping while at <= size also visits an empty trailing entry.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        if (::access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

TEST(HtmlPageInBrowser, ChromiumDrawsTheChartsInTheirColours) {
    if (!OnPath("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh adds it)";
    if (!OnPath("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char folderTemplate[] = "/tmp/lumbrelle_html_XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderTemplate);
    const std::string page = (folder / "report.html").string();
    const std::string png = (folder / "shot.png").string();
    const std::string rgb = (folder / "shot.rgb").string();
    // The temporary stream is flushed and closed at the end of this statement, before Chromium
    // reads the file.
    std::ofstream(page) << RenderHtmlReport(Page({RestartedRun()}));
    // Bounded: a browser that hangs is killed after a minute.
    const int shot =
        RunCommand({"timeout", "60", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + (folder / "profile").string(), "--screenshot=" + png,
                    "--window-size=1200,2000", "file://" + page});
    ASSERT_EQ(shot, 0) << "chromium failed";
    // Raw RGB at 8 bits has no header, so the file is exactly width × height × 3 bytes.
    ASSERT_EQ(RunCommand({"convert", png, "-depth", "8", "rgb:" + rgb}), 0);
    std::ifstream in(rgb, std::ios::binary);
    const std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(pixels.size(), 1200u * 2000 * 3);
    // Each series' colour, at least a line's worth of pixels of it: a blank
    // or an error page has none of them.
    const std::vector<std::pair<const char*, Rgb>> colours = {
        {"arrivals", {0x1f, 0x6f, 0xd1}}, {"p50", {0x1f, 0x9e, 0x4a}},
        {"p99", {0xf0, 0x8a, 0x00}},      {"missing", {0xd1, 0x24, 0x2f}},
        {"received", {0xbf, 0xe3, 0xc6}}, {"duplicated", {0x7b, 0x3f, 0xc4}}};
    // More than 150 matching pixels is about a line's length of each colour.
    for (const auto& [name, colour] : colours) EXPECT_GT(CountNear(pixels, colour), 150u) << name;
    // On failure the folder stays, screenshot included, for a look afterwards.
    if (!HasFailure()) std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumbrelle::report
