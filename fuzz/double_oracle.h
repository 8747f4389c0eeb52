#pragma once

#include <string>

namespace keldane::fuzz {

// The text of a double by the protocol's writer rules, built the plain way
// the writer once did it: the shortest scientific digits of std::to_chars
// copied into a string, then laid out with std::string operations. Slow, and
// written apart from the writer, so that the writer's own formatting can be
// checked against it. `value` must be finite.
std::string OracleJsonDouble(double value);

}  // namespace keldane::fuzz
