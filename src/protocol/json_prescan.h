#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace keldane {

// What the JSON parser refuses outright although a message may carry it in a
// property that the reader skips: a number beyond the range of a double, and
// a string with a lone UTF-16 surrogate escape. Both are valid JSON syntax,
// and a skipped property is skipped whatever its value; only reading such a
// value into a declared property fails.
//
// PrescanJson finds them and says how to let the parser through: the text
// with each such number written as 0 and each lone surrogate escape as
// \uFFFD, plus which tokens were changed, counted by their order among the
// document's numbers and among its strings (object names included). Text it
// does not understand is left alone for the parser to reject.
struct PrescannedJson {
  std::optional<std::string> rewritten;  // nullopt when nothing needed changing
  std::set<std::size_t> out_of_range_numbers;
  std::set<std::size_t> broken_strings;
};

PrescannedJson PrescanJson(std::string_view text);

}  // namespace keldane
