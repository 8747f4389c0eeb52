#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace keldane::client {
namespace {

using keldane::testing::ScopedEnv;

// Every case starts without ACCESS_USER, whatever the environment running
// the tests holds.
class CommandLineTest : public ::testing::Test {
 protected:
  // The list starts with the first real argument; the program's name is not part of it.
  static CommandLine Parse(std::vector<std::string_view> arguments) {
    return ParseCommandLine(arguments);
  }
  // The expectation is not fatal: a rejected command line is reported with its error, and the test
  // goes on with default options instead of reading an empty optional.
  static ClientOptions Options(std::vector<std::string_view> arguments) {
    CommandLine parsed = Parse(arguments);
    EXPECT_TRUE(parsed.Options.has_value()) << parsed.Error;
    return parsed.Options.value_or(ClientOptions{});
  }

  // As a fixture member it lasts through the whole test body. A test that sets ACCESS_USER with
  // its own local ScopedEnv destroys that one first, so the two end in reverse order.
  ScopedEnv no_user_{"ACCESS_USER", std::nullopt};
};

// A user has to be given even here, because without one the parse ends in a usage error.
TEST_F(CommandLineTest, DefaultsToTheShellOnLoopbackPort1337) {
  const ClientOptions options = Options({"--user", "operator"});
  EXPECT_EQ(options.Host, "127.0.0.1");
  EXPECT_EQ(options.Port, 1337);
  EXPECT_EQ(options.User, "operator");
  EXPECT_EQ(options.TokenVariable, "ACCESS_TOKEN");
  EXPECT_EQ(options.TimeoutSeconds, 5);
  EXPECT_EQ(options.Run, Tool::Shell);
}

// Both spellings are held against one expected value, so they cannot drift apart. Run keeps its
// default, as no subcommand is given, and 2.5 shows that the timeout may be a fraction.
TEST_F(CommandLineTest, TakesValuesAsNextArgumentOrAfterEquals) {
  ClientOptions expected;
  expected.Host = "rail.example";
  expected.Port = 4000;
  expected.User = "op";
  expected.TokenVariable = "RAIL_TOKEN";
  expected.TimeoutSeconds = 2.5;
  EXPECT_EQ(Options({"--host", "rail.example", "--port", "4000", "--user", "op", "--token-env",
                     "RAIL_TOKEN", "--timeout", "2.5"}),
            expected);
  EXPECT_EQ(Options({"--host=rail.example", "--port=4000", "--user=op", "--token-env=RAIL_TOKEN",
                     "--timeout=2.5"}),
            expected);
}

// The variable stays set for both calls, so the second shows that the option wins over the
// environment and not merely that it works alone.
TEST_F(CommandLineTest, UserComesFromAccessUserUnlessGiven) {
  ScopedEnv user("ACCESS_USER", "from-env");
  EXPECT_EQ(Options({"state"}).User, "from-env");
  EXPECT_EQ(Options({"state", "--user", "given"}).User, "given");
}

// There is no user from either source here, which is an error for an empty command line; the parse
// succeeds because --no-login lifts that requirement.
TEST_F(CommandLineTest, SendWithoutLoginNeedsNoUser) {
  const ClientOptions options = Options({"send", "--no-login"});
  EXPECT_EQ(options.Run, Tool::Send);
  EXPECT_TRUE(options.NoLogin);
}

struct SubcommandCase {
  std::vector<std::string_view> arguments;
  ClientOptions expected;  // User is "op" throughout
};

// Starts from the defaults and changes only what a row names, so the row also checks that the
// other fields keep their defaults. The parameter is a plain function pointer, so the lambdas in
// the table cannot capture anything.
ClientOptions With(Tool tool, void (*adjust)(ClientOptions&) = nullptr) {
  ClientOptions options;
  options.User = "op";
  options.Run = tool;
  if (adjust != nullptr) adjust(options);
  return options;
}

class SubcommandTest : public CommandLineTest,
                       public ::testing::WithParamInterface<SubcommandCase> {};

// The user goes in front of every row's arguments, since the rows leave it out and With expects
// "op". It also means that each subcommand is read after an option of the whole command.
TEST_P(SubcommandTest, ReadsTheSubcommandAndItsOptions) {
  std::vector<std::string_view> arguments = {"--user", "op"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  EXPECT_EQ(Options(arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubcommandTest,
    ::testing::Values(
        SubcommandCase{{"shell"}, With(Tool::Shell)}, SubcommandCase{{"state"}, With(Tool::State)},
        SubcommandCase{{"probe"}, With(Tool::Probe)},
        // Options of the whole command also work after the subcommand.
        SubcommandCase{{"probe", "--port", "4000", "--timeout", "1"},
                       With(Tool::Probe,
                            [](ClientOptions& o) {
                              o.Port = 4000;
                              o.TimeoutSeconds = 1;
                            })},
        SubcommandCase{{"map", "--columns", "100", "--rows", "30"},
                       With(Tool::Map,
                            [](ClientOptions& o) {
                              o.Columns = 100;
                              o.Rows = 30;
                            })},
        SubcommandCase{{"set", "-3", "diverging"},
                       With(Tool::Set,
                            [](ClientOptions& o) {
                              o.SwitchId = -3;
                              o.Diverging = true;
                            })},
        SubcommandCase{{"set", "4", "Straight", "--wait", "2.5"},
                       With(Tool::Set,
                            [](ClientOptions& o) {
                              o.SwitchId = 4;
                              o.WaitSeconds = 2.5;
                            })},
        SubcommandCase{{"send"}, With(Tool::Send)},
        SubcommandCase{{"state", "--tls"},
                       With(Tool::State, [](ClientOptions& o) { o.Tls.Enabled = true; })},
        SubcommandCase{{"--tls", "--ca", __FILE__, "--server-name", "rail.example", "probe"},
                       With(Tool::Probe, [](ClientOptions& o) {
                         o.Tls = {true, __FILE__, "rail.example"};
                       })}));

class HelpTest : public CommandLineTest,
                 public ::testing::WithParamInterface<std::vector<std::string_view>> {};

TEST_P(HelpTest, EveryLevelHasHelpAndNeedsNoUser) {
  const CommandLine parsed = Parse(GetParam());
  // Options is empty for help as well as for errors, so it is Status, Help and Error that tell the
  // two apart.
  EXPECT_FALSE(parsed.Options.has_value());
  EXPECT_EQ(parsed.Status, ExitCode::kOk);
  EXPECT_EQ(parsed.Error, "");
  std::string usage = "Usage: keldane-client";
  // A row with more than one argument begins with a subcommand, which the usage line must then
  // name: {"map", "--help"} looks for "Usage: keldane-client map", while {"-h"} looks for the
  // program's name alone.
  if (GetParam().size() > 1) usage += " " + std::string(GetParam().front());
  EXPECT_NE(parsed.Help.find(usage), std::string::npos) << parsed.Help;
  EXPECT_NE(parsed.Help.find("Exit status:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Levels, HelpTest,
                         ::testing::Values(std::vector<std::string_view>{"--help"},
                                           std::vector<std::string_view>{"-h"},
                                           std::vector<std::string_view>{"shell", "--help"},
                                           std::vector<std::string_view>{"map", "--help"},
                                           std::vector<std::string_view>{"state", "--help"},
                                           std::vector<std::string_view>{"set", "--help"},
                                           std::vector<std::string_view>{"probe", "--help"},
                                           std::vector<std::string_view>{"send", "--help"}));

struct BadCommandLine {
  std::vector<std::string_view> arguments;
  // Searched for as a substring, so a row pins the telling part of the message and leaves the rest
  // of the wording free.
  std::string names;  // what the one-line message must mention
};

class UsageErrorTest : public CommandLineTest,
                       public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(UsageErrorTest, SaysWhatIsWrongOnOneLine) {
  const CommandLine parsed = Parse(GetParam().arguments);
  EXPECT_FALSE(parsed.Options.has_value());
  EXPECT_EQ(parsed.Status, ExitCode::kUsage);
  EXPECT_EQ(parsed.Help, "");
  EXPECT_TRUE(parsed.Error.starts_with("keldane-client: ")) << parsed.Error;
  // The first line break must be the last character, which makes the message exactly one finished
  // line. On an empty message both sides would be npos and compare equal, so the prefix check
  // above is what rules that out.
  EXPECT_EQ(parsed.Error.find('\n'), parsed.Error.size() - 1) << parsed.Error;
  EXPECT_NE(parsed.Error.find(GetParam().names), std::string::npos) << parsed.Error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        BadCommandLine{{}, "--user is required"},
        BadCommandLine{{"--port", "1337"}, "--user is required"},
        BadCommandLine{{"--user="}, "--user"}, BadCommandLine{{"--user"}, "--user"},
        BadCommandLine{{"--user", "op", "--token", "secret"}, "never taken from the command line"},
        BadCommandLine{{"--user", "op", "state", "--token=secret"},
                       "never taken from the command line"},
        BadCommandLine{{"--user", "op", "--port", "0"}, "--port"},
        BadCommandLine{{"--user", "op", "--port", "65536"}, "--port"},
        BadCommandLine{{"--user", "op", "--port", "13x7"}, "--port"},
        BadCommandLine{{"--user", "op", "--port", "-1"}, "--port"},
        BadCommandLine{{"--user", "op", "--timeout", "0"}, "--timeout"},
        BadCommandLine{{"--user", "op", "launch"}, "launch"},
        BadCommandLine{{"--user", "op", "set", "3"}, "POSITION"},
        BadCommandLine{{"--user", "op", "set", "3", "sideways"}, "sideways"},
        BadCommandLine{{"--user", "op", "set", "three", "straight"}, "ID"},
        BadCommandLine{{"--user", "op", "set", "2147483648", "straight"}, "ID"},
        BadCommandLine{{"--user", "op", "set", "3", "straight", "--wait", "-1"}, "--wait"},
        BadCommandLine{{"--user", "op", "map", "--columns", "0"}, "--columns"},
        BadCommandLine{{"--user", "op", "--ca", __FILE__, "state"}, "--ca needs --tls"},
        BadCommandLine{{"--user", "op", "state", "--server-name", "rail.example"},
                       "--server-name needs --tls"},
        BadCommandLine{{"--user", "op", "--tls", "--ca", "/nonexistent/ca.pem"}, "--ca"}));

}  // namespace
}  // namespace keldane::client
