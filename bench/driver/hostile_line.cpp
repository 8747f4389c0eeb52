/*
 * Fills a line with repeated items up to the reader's cap, setting the tail's bytes aside first.
 */
#include "hostile_line.h"

#include "protocol/line_reader.h"

namespace keldane::bench {

std::string HostileLine(std::string_view head, std::string_view item, std::string_view tail) {
  std::string line(head);
  const std::size_t room = LineReader::kMaxLineBytes - tail.size();
  // The 1 pays for the comma.
  for (bool first = true; line.size() + item.size() + 1 <= room; first = false) {
    if (!first) line += ',';
    line += item;
  }
  line += tail;
  return line;
}

}  // namespace keldane::bench
