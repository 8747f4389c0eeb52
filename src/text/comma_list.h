#pragma once

#include <string_view>
#include <vector>

namespace keldane {

// `text` without the spaces and tabs around it: a view into `text`, which
// for a blank text is the empty view at its end.
std::string_view TrimBlanks(std::string_view text);

// The items of a comma-separated list, each without the blanks around it;
// none when `text` is blank. An empty item stays in the list, for the caller
// to judge.
std::vector<std::string_view> CommaListItems(std::string_view text);

}  // namespace keldane
