#pragma once

#include <string>
#include <vector>

namespace keldane::bench {

// One line of a chart: a y value for each of the chart's x values.
struct Series {
  std::string name;  // in the chart's legend
  std::vector<double> ys;
};

// One small chart of a plot: lines through (x, y) points.
struct Chart {
  std::string title;   // above the chart
  std::string y_unit;  // beside the y axis
  std::vector<double> xs;
  std::vector<Series> series;
  // A horizontal line drawn for comparison (a target), when set.
  double target = -1;
  // The top of the y axis; 0 for a round value a little past the data.
  double y_top = 0;
};

// An SVG document with the charts side by side, each from 0 on both axes to
// a little past its largest value, sharing the x axis label.
std::string DrawCharts(const std::vector<Chart>& charts, const std::string& x_label,
                       const std::string& caption);

}  // namespace keldane::bench
