/*
 * Checks ParseCommand on one input line at a time, mostly through two tables that drive
 * parameterised tests. It keeps three outcomes apart: a command fills the optional, a blank line
 * leaves it empty, and a bad line throws std::invalid_argument with a text for the user. A new
 * spelling or error is covered by adding a row to the matching table.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace keldane::client {
namespace {

struct GoodCommand {
  std::string line;
  Command expected;
};

class ParseCommandTest : public testing::TestWithParam<GoodCommand> {};

TEST_P(ParseCommandTest, ReadsTheCommand) {
  const std::optional<Command> command = ParseCommand(GetParam().line);
  // This has to be an ASSERT, because reading *command from an empty optional is undefined
  // behaviour.
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(*command, GetParam().expected);
}

// Letter case and surrounding blanks or tabs are ignored, so "  UPDATE \t" equals "update". A bare
// "watch" means 10 seconds, and 60 is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandTest,
    testing::Values(GoodCommand{"update", Command{CommandKind::Update}},
                    GoodCommand{"  UPDATE \t", Command{CommandKind::Update}},
                    GoodCommand{"switch 3 diverging", Command{CommandKind::Switch, 3, true}},
                    GoodCommand{"switch -3 Straight", Command{CommandKind::Switch, -3, false}},
                    GoodCommand{"watch", Command{CommandKind::Watch, 0, false, 10}},
                    GoodCommand{"watch 60", Command{CommandKind::Watch, 0, false, 60}},
                    GoodCommand{"help", Command{CommandKind::Help}},
                    GoodCommand{"quit", Command{CommandKind::Quit}},
                    GoodCommand{"exit", Command{CommandKind::Quit}}));

TEST(ParseCommandTest, BlankLineIsNoCommand) {
  EXPECT_FALSE(ParseCommand("").has_value());
  EXPECT_FALSE(ParseCommand(" \t ").has_value());
}

struct BadCommand {
  std::string line;
  std::string message;
};

class ParseCommandErrorTest : public testing::TestWithParam<BadCommand> {};

TEST_P(ParseCommandErrorTest, SaysWhatIsWrong) {
  try {
    ParseCommand(GetParam().line);
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and googletest reports it as a failure.
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

// 2147483648 is one more than a 32-bit int holds and gets the same message as "three"; 0 and 61
// lie just outside the range for watch.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandErrorTest,
    testing::Values(
        BadCommand{"launch", "unknown command 'launch' (type 'help')"},
        BadCommand{"switch 3", "usage: switch <id> <diverging|straight>"},
        BadCommand{"switch 3 left", "switch position must be 'diverging' or 'straight'"},
        BadCommand{"switch three straight", "switch id must be a whole number, e.g. 3 or -3"},
        BadCommand{"switch 2147483648 straight", "switch id must be a whole number, e.g. 3 or -3"},
        BadCommand{"watch 0", "watch lasts from 1 to 60 seconds"},
        BadCommand{"watch 61", "watch lasts from 1 to 60 seconds"},
        BadCommand{"watch soon", "watch lasts from 1 to 60 seconds"},
        BadCommand{"watch 5 6", "usage: watch [seconds]"},
        BadCommand{"update now", "update takes no arguments"}));

}  // namespace
}  // namespace keldane::client
