#include "text/comma_list.h"

namespace keldane {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> CommaListItems(std::string_view text) {
  std::vector<std::string_view> items;
  if (TrimBlanks(text).empty()) return items;
  for (;;) {
    const std::size_t comma = text.find(',');
    items.push_back(TrimBlanks(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace keldane
