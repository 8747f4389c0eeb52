#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldane::bench {

// The figures of a run as CSV, one row a figure:
// measurement,case,figure,value,unit.
class CsvFigures {
 public:
  void Add(std::string_view measurement, std::string_view case_name, std::string_view figure,
           double value, std::string_view unit);
  // Writes a header and the rows to `path`; false when it cannot.
  bool Write(const std::string& path) const;

 private:
  std::vector<std::string> rows_;
};

}  // namespace keldane::bench
