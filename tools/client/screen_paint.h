#pragma once

#include <string>

#include "frame.h"

namespace keldane::client {

// The bytes that bring a terminal showing `before` (nullptr: unknown
// contents) to show `after`: every row that differs is rewritten whole, in
// place, and the rest is left alone; a change of size, or unknown contents,
// clears the screen first. Styles become SGR sequences; colours only when
// `colour`, while bold and reverse video stay either way. Pure.
std::string RepaintSequence(const Frame* before, const Frame& after, bool colour);

}  // namespace keldane::client
