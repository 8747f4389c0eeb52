#include "log/log_message.h"

#include <gtest/gtest.h>

#include <string>

namespace keldane {
namespace {

TEST(LogMessageTest, JoinsTextAndDecimalIntegers) {
  LogMessage line;
  line << "[PLC] Switch " << -2147483647 - 1 << " -> " << 2147483647 << "";
  EXPECT_EQ(line.Text(), "[PLC] Switch -2147483648 -> 2147483647");
  EXPECT_EQ(LogMessage().Text(), "");
}

// A message longer than the room on the stack is kept whole, whichever
// piece crosses the line.
TEST(LogMessageTest, KeepsAMessagePastItsInlineRoom) {
  for (std::size_t first : {0u, 150u, 191u, 192u, 193u, 400u}) {
    SCOPED_TRACE(first);
    LogMessage line;
    const std::string head(first, 'a');
    line << head << 12345 << std::string(100, 'b') << "end";
    EXPECT_EQ(line.Text(), head + "12345" + std::string(100, 'b') + "end");
  }
}

}  // namespace
}  // namespace keldane
