/*
 * Builds an SVG document as one string. DrawCharts sizes the page, then has DrawChart append each
 * chart at its own left offset, and closes with the caption. DrawChart first fixes the top of both
 * axes, since every label, target line and point is placed through the px and py mappings that
 * divide by them. Later elements paint over earlier ones, so the data lies above the frame and the
 * target.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace keldane::bench {
namespace {

constexpr double kChartWidth = 300;
constexpr double kChartHeight = 220;
constexpr double kMarginLeft = 60;
constexpr double kMarginTop = 40;
constexpr double kGap = 90;
constexpr double kMarginBottom = 80;
constexpr const char* kColours[] = {"#1f5fa8", "#d08000", "#2a8a3a"};

// A round top for an axis: 1, 2 or 5 times a power of ten, at or above `value`.
double NiceTop(double value) {
  // A zero or negative maximum gets an axis from 0 to 1, which keeps log10 within its domain and
  // the later divisions by the top away from zero.
  if (value <= 0) return 1;
  // For 3800 the power is 1000, and the loop stops at step 5 with a top of 5000.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  return 10 * power;
}

// %g keeps six significant digits and drops trailing zeros, so 27.5 stays "27.5" but 1000000
// becomes "1e+06".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// Covers text between tags only. Quotes pass through unchanged, so the result does not fit inside
// the single-quoted attributes used here.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

void DrawChart(std::string& svg, const Chart& chart, double left, const std::string& x_label) {
  const double top = kMarginTop;
  const double x_top =
      NiceTop(chart.xs.empty() ? 1 : *std::max_element(chart.xs.begin(), chart.xs.end()));
  // Starting from the target keeps its line inside an automatic axis even when all data lies below
  // it. The default of -1 has no effect once there is a value of zero or more.
  double y_max = chart.target;
  for (const Series& series : chart.series) {
    for (double y : series.ys) y_max = std::max(y_max, y);
  }
  const double y_top = chart.y_top > 0 ? chart.y_top : NiceTop(y_max * 1.1);
  const auto px = [&](double x) { return left + kChartWidth * x / x_top; };
  // SVG's y grows downwards, hence the 1 - y / y_top: 0 lands on the bottom edge (260) and y_top
  // on the top edge (40).
  const auto py = [&](double y) { return top + kChartHeight * (1 - y / y_top); };

  svg += "<text x='" + Number(left) + "' y='" + Number(top - 14) + "' font-weight='bold'>" +
         Escaped(chart.title) + "</text>\n";
  svg += "<rect x='" + Number(left) + "' y='" + Number(top) + "' width='" + Number(kChartWidth) +
         "' height='" + Number(kChartHeight) + "' fill='none' stroke='#888'/>\n";
  // Five labels at the quarters of each axis; a top of 110 gives 0, 27.5, 55, 82.5 and 110.
  for (int i = 0; i <= 4; ++i) {
    const double y = y_top * i / 4;
    svg += "<text x='" + Number(left - 6) + "' y='" + Number(py(y) + 4) +
           "' text-anchor='end' font-size='11'>" + Number(y) + "</text>\n";
    const double x = x_top * i / 4;
    svg += "<text x='" + Number(px(x)) + "' y='" + Number(top + kChartHeight + 16) +
           "' text-anchor='middle' font-size='11'>" + Number(x) + "</text>\n";
  }
  svg += "<text x='" + Number(left + kChartWidth / 2) + "' y='" + Number(top + kChartHeight + 34) +
         "' text-anchor='middle' font-size='12'>" + Escaped(x_label) + "</text>\n";
  // The rotation centre repeats the text's own anchor, so the label turns in place.
  svg += "<text x='" + Number(left - 44) + "' y='" + Number(top + kChartHeight / 2) +
         "' font-size='12' text-anchor='middle' transform='rotate(-90 " + Number(left - 44) + " " +
         Number(top + kChartHeight / 2) + ")'>" + Escaped(chart.y_unit) + "</text>\n";
  if (chart.target >= 0) {
    svg += "<line x1='" + Number(left) + "' x2='" + Number(left + kChartWidth) + "' y1='" +
           Number(py(chart.target)) + "' y2='" + Number(py(chart.target)) +
           "' stroke='#c33' stroke-dasharray='5,4'/>\n";
  }
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const Series& series = chart.series[k];
    // Colours repeat from the fourth series on.
    const std::string colour = kColours[k % std::size(kColours)];
    std::string points;
    // Stops at the shorter list, so a series with fewer values than xs is drawn as far as it goes.
    // The circles also keep a single point visible, which a polyline would not show.
    for (std::size_t i = 0; i < chart.xs.size() && i < series.ys.size(); ++i) {
      points += Number(px(chart.xs[i])) + "," + Number(py(series.ys[i])) + " ";
      svg += "<circle cx='" + Number(px(chart.xs[i])) + "' cy='" + Number(py(series.ys[i])) +
             "' r='3' fill='" + colour + "'/>\n";
    }
    svg += "<polyline fill='none' stroke='" + colour + "' stroke-width='2' points='" + points +
           "'/>\n";
    if (chart.series.size() > 1) {
      const double y = top + 16 + 16 * static_cast<double>(k);
      svg += "<text x='" + Number(left + 10) + "' y='" + Number(y) + "' font-size='11' fill='" +
             colour + "'>" + Escaped(series.name) + "</text>\n";
    }
  }
}

}  // namespace

std::string DrawCharts(const std::vector<Chart>& charts, const std::string& x_label,
                       const std::string& caption) {
  // The last gap is taken off and a right margin of 20 added: three charts give 60 + 3 * 390 - 90
  // + 20 = 1160. Each gap holds the next chart's y labels.
  const double width =
      kMarginLeft + static_cast<double>(charts.size()) * (kChartWidth + kGap) - kGap + 20;
  const double height = kMarginTop + kChartHeight + kMarginBottom;
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + Number(width) +
                    "' height='" + Number(height) +
                    "' font-family='sans-serif' font-size='13'>\n<rect width='100%' "
                    "height='100%' fill='white'/>\n";
  for (std::size_t i = 0; i < charts.size(); ++i) {
    DrawChart(svg, charts[i], kMarginLeft + static_cast<double>(i) * (kChartWidth + kGap), x_label);
  }
  svg += "<text x='" + Number(kMarginLeft) + "' y='" + Number(height - 12) +
         "' font-size='11' fill='#555'>" + Escaped(caption) + "</text>\n</svg>\n";
  return svg;
}

}  // namespace keldane::bench
