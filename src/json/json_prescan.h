#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
//
// It also notes each integer token `-0`: the parser reads it as the integer
// zero, which has no sign, while the protocol's writer writes a negative zero
// double as `-0` and must read it back as one.
//
// The ordinals in each list are in ascending order.
struct PrescannedJson {
  std::optional<std::string> rewritten;  // nullopt when nothing needed changing
  std::vector<std::size_t> out_of_range_numbers;
  std::vector<std::size_t> negative_zeros;
  std::vector<std::size_t> broken_strings;
};

PrescannedJson PrescanJson(std::string_view text);

}  // namespace keldane
