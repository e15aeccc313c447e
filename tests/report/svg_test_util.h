#pragma once

// Reading the report's SVG back as a browser would draw it: the plot's
// scale from its group's data attributes, and each series' points from its
// path, so tests compare what is drawn with the values it stands for.

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumbrelle::report::test {

/// The value of attribute `name` in one element's text; "" when absent.
inline std::string Attr(const std::string& element, const std::string& name) {
    const std::regex re("\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(element, m, re) ? m[1].str() : std::string();
}

/// Every start tag <tag ...> whose class list holds cls, in document order.
inline std::vector<std::string> Elements(const std::string& doc, const std::string& tag,
                                         const std::string& cls) {
    std::vector<std::string> found;
    const std::regex re("<" + tag + "\\s[^>]*class=\"([^\"]*)\"[^>]*>");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator();
         ++it) {
        std::istringstream classes((*it)[1].str());
        for (std::string c; classes >> c;)
            if (c == cls) {
                found.push_back(it->str());
                break;
            }
    }
    return found;
}

struct PlotScale {
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    bool yLog = false;
    double left = 0, top = 0, width = 1, height = 1;

    /// The (x, y) value a drawn point stands for.
    std::pair<double, double> ValueAt(double px, double py) const {
        const double fx = (px - left) / width;
        const double fy = 1 - (py - top) / height;
        const double x = xMin + fx * (xMax - xMin);
        const double y =
            yLog ? std::pow(10.0, std::log10(yMin) + fy * (std::log10(yMax) - std::log10(yMin)))
                 : yMin + fy * (yMax - yMin);
        return {x, y};
    }
};

/// The scale of the first plot in svg.
inline PlotScale PlotScaleOf(const std::string& svg) {
    const auto plots = Elements(svg, "g", "plot");
    PlotScale s;
    if (plots.empty()) return s;
    const std::string& g = plots.front();
    const auto num = [&](const char* name) { return std::atof(Attr(g, name).c_str()); };
    s.xMin = num("data-x-min");
    s.xMax = num("data-x-max");
    s.yMin = num("data-y-min");
    s.yMax = num("data-y-max");
    s.yLog = Attr(g, "data-y-log") == "1";
    s.left = num("data-left");
    s.top = num("data-top");
    s.width = num("data-width");
    s.height = num("data-height");
    return s;
}

/// The points of the path of the series named `name` in svg, one vector per
/// unbroken stretch of line.
inline std::vector<std::vector<std::pair<double, double>>> SeriesPoints(const std::string& svg,
                                                                        const std::string& name) {
    std::vector<std::vector<std::pair<double, double>>> lines;
    for (const std::string& path : Elements(svg, "path", "series")) {
        if (Attr(path, "data-series") != name) continue;
        std::istringstream d(Attr(path, "d"));
        for (std::string word; d >> word;) {
            if (word == "h0") continue;
            if (word[0] == 'M') lines.emplace_back();
            const double x = std::atof(word.c_str() + 1);
            double y = 0;
            d >> y;
            lines.back().emplace_back(x, y);
        }
        break;
    }
    return lines;
}

/// Splits a page into the SVGs it holds.
inline std::vector<std::string> Svgs(const std::string& page) {
    std::vector<std::string> svgs;
    for (std::size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at)) {
        const std::size_t end = page.find("</svg>", at);
        if (end == std::string::npos) break;
        svgs.push_back(page.substr(at, end + 6 - at));
        at = end;
    }
    return svgs;
}

}  // namespace lumbrelle::report::test
