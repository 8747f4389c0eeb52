#pragma once

#include <string>

namespace keldane {

// A new session id: the 36-character lower-case text form of a random
// version-4 UUID (hex groups of 8, 4, 4, 4 and 12 joined by hyphens), drawn
// from the operating system's random source. Safe to call from any thread.
std::string NewSessionId();

}  // namespace keldane
