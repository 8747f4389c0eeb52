#include "options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldane::client {
namespace {

ClientOptions Parse(std::vector<std::string_view> arguments) { return ParseOptions(arguments); }

TEST(ParseOptionsTest, DefaultsToLoopbackAndPort1337) {
  const ClientOptions options = Parse({"--user", "operator"});
  EXPECT_EQ(options.Host, "127.0.0.1");
  EXPECT_EQ(options.Port, 1337);
  EXPECT_EQ(options.User, "operator");
  EXPECT_EQ(options.TokenVariable, "ACCESS_TOKEN");
  EXPECT_FALSE(options.ShowHelp);
}

TEST(ParseOptionsTest, TakesValuesAsNextArgumentOrAfterEquals) {
  ClientOptions expected;
  expected.Host = "rail.example";
  expected.Port = 4000;
  expected.User = "op";
  expected.TokenVariable = "RAIL_TOKEN";
  EXPECT_EQ(Parse({"--host", "rail.example", "--port", "4000", "--user", "op", "--token-env",
                   "RAIL_TOKEN"}),
            expected);
  EXPECT_EQ(Parse({"--host=rail.example", "--port=4000", "--user=op", "--token-env=RAIL_TOKEN"}),
            expected);
}

TEST(ParseOptionsTest, HelpNeedsNoUser) {
  EXPECT_TRUE(Parse({"--help"}).ShowHelp);
  EXPECT_TRUE(Parse({"-h"}).ShowHelp);
}

struct BadCommandLine {
  std::vector<std::string_view> arguments;
  std::string message;
};

class ParseOptionsErrorTest : public testing::TestWithParam<BadCommandLine> {};

TEST_P(ParseOptionsErrorTest, SaysWhatIsWrong) {
  try {
    Parse(GetParam().arguments);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsErrorTest,
    testing::Values(
        BadCommandLine{{}, "--user is required"},
        BadCommandLine{{"--port", "1337"}, "--user is required"},
        BadCommandLine{{"--user", "op", "--token", "secret"}, "unknown option --token"},
        BadCommandLine{{"--user"}, "--user needs a value"},
        BadCommandLine{{"--user="}, "--user needs a value"},
        BadCommandLine{{"--user", "op", "--port", "0"}, "--port needs a number from 1 to 65535"},
        BadCommandLine{{"--user", "op", "--port", "65536"},
                       "--port needs a number from 1 to 65535"},
        BadCommandLine{{"--user", "op", "--port", "13x7"}, "--port needs a number from 1 to 65535"},
        BadCommandLine{{"--user", "op", "--port", "-1"}, "--port needs a number from 1 to 65535"}));

}  // namespace
}  // namespace keldane::client
