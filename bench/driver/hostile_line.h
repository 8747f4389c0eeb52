#pragma once

#include <string>
#include <string_view>

namespace keldane::bench {

// A hostile request line just under the 64 KiB cap, without its line feed:
// `head`, then `item` repeated (comma separated) as often as fits, then
// `tail`.
std::string HostileLine(std::string_view head, std::string_view item, std::string_view tail);

}  // namespace keldane::bench
