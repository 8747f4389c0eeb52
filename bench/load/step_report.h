#pragma once

#include <string>
#include <vector>

#include "measurements.h"

namespace keldane::bench {

// The steps of a ramp as a table on standard output (the header, then a row
// as each step is measured), as CSV, and as an SVG plot of three charts
// against sessions: server CPU per session-tick, RSS per session and ticks
// achieved, the targets dashed. The files are written whole; a file that
// cannot be written throws std::runtime_error.
void PrintTableHeader();
void PrintStep(const Step& step);
void WriteCsv(const std::string& path, const std::vector<Step>& steps);
void WriteSvg(const std::string& path, const std::vector<Step>& steps, const std::string& caption);

}  // namespace keldane::bench
