#include "csv_figures.h"

#include <cstdio>
#include <fstream>

namespace keldane::bench {

void CsvFigures::Add(std::string_view measurement, std::string_view case_name,
                     std::string_view figure, double value, std::string_view unit) {
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", value);
  rows_.push_back(std::string(measurement) + ',' + std::string(case_name) + ',' +
                  std::string(figure) + ',' + number + ',' + std::string(unit));
}

bool CsvFigures::Write(const std::string& path) const {
  std::ofstream file(path, std::ios::trunc);
  file << "measurement,case,figure,value,unit\n";
  for (const std::string& row : rows_) file << row << '\n';
  return static_cast<bool>(file.flush());
}

}  // namespace keldane::bench
