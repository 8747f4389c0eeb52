// keldane-client's tools run as processes against the real server over
// loopback TCP: main paths, and every way a run can fail.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_run.h"
#include "loopback.h"
#include "protocol/record_json.h"
#include "server_log.h"
#include "silent_listener.h"
#include "test_certificates.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// A server with fast ticks and a short switch delay.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : server_(std::in_place,
                TestEnvironment(port_, {{"TICK_RATE", "100"}, {"SWITCH_DELAY", "20"}}), port_) {}

  ProcessResult Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunClient(port_, arguments, ClientEnvironment(), input);
  }

  // Declared before server_: members are initialised in this order, and the constructor hands the
  // port to the server.
  std::uint16_t port_ = FreeLoopbackPort();
  // Optional, so that a test can stop the server in the middle of a run with reset().
  std::optional<TestServer> server_;
};

TEST_F(ClientTest, StatePrintsOneSnapshotAsOneLineOfJson) {
  const ProcessResult run = Run({"state"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  ASSERT_EQ(run.Out.find('\n'), run.Out.size() - 1) << run.Out;
  const std::string line = run.Out.substr(0, run.Out.size() - 1);
  const ClientGameStateUpdate snapshot = DecodeRecord<ClientGameStateUpdate>(line).value();
  EXPECT_EQ(snapshot.Trains.size(), 2u);
  EXPECT_EQ(snapshot.Switches.size(), 12u);
  EXPECT_FALSE(snapshot.IsCriticalFailure);
  // Encoding the decoded record must give the same line again; a field the record does not know,
  // or another order of fields, would show up here.
  EXPECT_EQ(EncodeRecord(snapshot), line);
}

TEST_F(ClientTest, ProbeSaysItIsHealthy) {
  const ProcessResult run = Run({"probe"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The time taken differs from run to run, so the comparison stops just before it.
  EXPECT_TRUE(
      run.Out.starts_with("ok: logged in and got a snapshot of 2 trains and 12 switches "
                          "in "))
      << run.Out;
  EXPECT_EQ(run.Err, "");
}

TEST_F(ClientTest, SetWithWaitSeesTheSwitchMove) {
  // Switch -3 leads onto the empty inner circle: the interlocking allows it.
  const ProcessResult run = Run({"set", "-3", "diverging", "--wait", "10"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "switch -3 DIVERGING\n");
  // The server's log confirms that the request arrived with this number and position,
  // independently of what the client printed.
  EXPECT_TRUE(server_->WaitForLine(ReceivedRequestLine(-3, true)));
}

TEST_F(ClientTest, SetWithWaitFailsWhenTheInterlockingRefuses) {
  // Switch 1 leads onto the middle circle, where train A runs.
  const ProcessResult run = Run({"set", "1", "diverging", "--wait", "0.5"});
  // Status 6 tells a script that the position did not show within the wait. Standard output stays
  // empty, so that nothing there can be taken for success.
  EXPECT_EQ(run.Status, 6);
  EXPECT_EQ(run.Out, "");
  ExpectOneErrorLine(run, "switch 1 still STRAIGHT after 0.5 s");
  EXPECT_TRUE(server_->WaitForLine(TrackOccupiedLine(2)));
}

// Without --wait the run succeeds as soon as the request is made; whether the switch then moves
// has no part in the status.
TEST_F(ClientTest, SetWithoutWaitOnlyAsks) {
  const ProcessResult run = Run({"set", "4", "straight"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "asked for switch 4 STRAIGHT; the interlocking decides (use --wait to see it)\n");
  EXPECT_TRUE(server_->WaitForLine(ReceivedRequestLine(4, false)));
}

// Type 4 asks for a snapshot. The tool requests one more when the input is over, to learn that the
// server has read everything, and must not print it: hence exactly one line of output.
TEST_F(ClientTest, SendRelaysLinesAndPrintsRawFrames) {
  const ProcessResult run = Run({"send"}, "{\"Type\":4}\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  ASSERT_EQ(run.Out.find('\n'), run.Out.size() - 1) << run.Out;
  const Packet packet = DecodePacket(run.Out.substr(0, run.Out.size() - 1)).value();
  EXPECT_EQ(packet.Type, PacketType::StateUpdate);
  EXPECT_EQ(EncodeFrame(packet), run.Out);  // the server's bytes, unchanged
}

// The environment holds no credentials, so the login can only come from the input. The request
// ends in CR LF, which has to work like a bare line feed, and the login's answer must be printed
// ahead of the snapshot.
TEST_F(ClientTest, SendWithoutLoginLeavesTheLoginToTheInput) {
  const ProcessResult run = RunClient(port_, {"send", "--no-login"}, {},
                                      LoginFrame(kTestUser, kTestToken) + "{\"Type\":4}\r\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::size_t first_end = run.Out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(DecodePacket(run.Out.substr(0, first_end))->Type, PacketType::AuthResponse);
  EXPECT_TRUE(run.Out.substr(first_end + 1).starts_with("{\"Type\":2,")) << run.Out;
}

// What `send` makes of inputs, each on a session of its own: the types of
// the frames it prints, its status and the start of its error line.
struct SendCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters and
  // digits.
  const char* name;
  // Runs the tool with --no-login, which leaves logging in to the first line of `input`.
  bool no_login;
  std::string input;
  std::vector<PacketType> frames;
  int status;
  std::string error;  // empty: none
};

// Takes the server from ClientTest and the input from the parameter. The fixture is made anew for
// each case, so a session that ends badly cannot affect the next case.
class SendTest : public ClientTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, PrintsTheFramesAndSaysHowTheSessionEnded) {
  std::vector<std::string> arguments = {"send"};
  if (GetParam().no_login) arguments.push_back("--no-login");
  const ProcessResult run = Run(arguments, GetParam().input);
  EXPECT_EQ(run.Status, GetParam().status) << run.Err;
  std::vector<PacketType> frames;
  // `end` is the next line feed and the search resumes one past it. Text after the last line feed
  // is not counted, so a frame printed without its line end would be missing from the list.
  for (std::size_t start = 0, end; (end = run.Out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    frames.push_back(DecodePacket(run.Out.substr(start, end - start)).value().Type);
  }
  EXPECT_EQ(frames, GetParam().frames) << run.Out;
  if (GetParam().error.empty()) {
    EXPECT_EQ(run.Err, "");
  } else {
    ExpectOneErrorLine(run, GetParam().error);
  }
}

// Has no line end of its own, so that a case can add a line feed, CR LF or nothing.
const std::string kStateRequest = "{\"Type\":4}";

// The frames listed are the answers to the input alone. The snapshot the tool requests at the end
// is not printed, so NothingAnswered and NoInput expect none. AnEmptyLine sends two requests but
// expects one frame, because the second comes after the line that ends the session. Status 0 means
// that all the input was read, 1 that the server ended the connection first, and 4 that the
// input's own login was refused.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SendTest,
    ::testing::Values(
        SendCase{"Requests",
                 false,
                 kStateRequest + "\n" + kStateRequest + "\r\n",
                 {PacketType::StateUpdate, PacketType::StateUpdate},
                 0,
                 ""},
        SendCase{"ALastLineWithoutItsEnd", false, kStateRequest, {PacketType::StateUpdate}, 0, ""},
        SendCase{"NothingAnswered",
                 false,
                 "{\"Type\":3,\"Payload\":\"{\\\"SwitchId\\\":4,\\\"TargetSwitched\\\":false}\"}\n",
                 {},
                 0,
                 ""},
        SendCase{"NoInput", false, "", {}, 0, ""},
        // The server ends a session at an empty or malformed line.
        SendCase{"AnEmptyLine",
                 false,
                 kStateRequest + "\n\n" + kStateRequest + "\n",
                 {PacketType::StateUpdate},
                 1,
                 "the server ended the session"},
        SendCase{"AMalformedLastLine",
                 false,
                 kStateRequest + "\nhello\n",
                 {PacketType::StateUpdate},
                 1,
                 "the server ended the session"},
        SendCase{"TheInputsOwnLogin",
                 true,
                 LoginFrame(kTestUser, kTestToken) + kStateRequest + "\n",
                 {PacketType::AuthResponse, PacketType::StateUpdate},
                 0,
                 ""},
        SendCase{"TheInputsOwnLoginRefused",
                 true,
                 LoginFrame(kTestUser, "wrong-token") + kStateRequest + "\n",
                 {},
                 4,
                 "login refused: the server closed the connection without a reply"},
        SendCase{"AFirstLineThatIsNoLogin",
                 true,
                 kStateRequest + "\n",
                 {},
                 1,
                 "the server closed the connection: the first line is not a login"},
        SendCase{"NoInputWithoutLogin", true, "", {}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, MapWithoutATerminalPrintsOneFrame) {
  const ProcessResult run = Run({"map", "--columns", "60", "--rows", "20"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = run.Out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(run.Out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 20u) << run.Out;
  EXPECT_TRUE(lines[0].starts_with(" Keldane  running  snapshot 10 at ")) << lines[0];
  EXPECT_TRUE(lines[19].starts_with(" q quit")) << lines[19];
  // Where the trains are depends on how many ticks have passed, and a train
  // can stand under a label: the labels, drawn last, are there whatever the
  // time (the drawing's own tests place the trains).
  std::string picture;
  for (std::size_t i = 1; i < 18; ++i) picture += lines[i] + "\n";
  for (const char* label : {"-6", "-5", "-4", "-3", "-2", "-1"}) {
    EXPECT_NE(picture.find(label), std::string::npos) << label << "\n" << picture;
  }
  EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
}

TEST_F(ClientTest, ShellRunsCommandsFromStandardInput) {
  const ProcessResult run = Run({"shell"}, "update\nswitch 2 straight\nquit\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("World: running"), std::string::npos) << run.Out;
  // The expected text spans two lines, so the verdict must follow its request directly, with no
  // other output in between.
  EXPECT_NE(run.Out.find("Asked for switch 2 to go STRAIGHT.\nSwitch 2 is STRAIGHT now.\n"),
            std::string::npos)
      << run.Out;
}

// The input ends without quit, right after the second request, so the shell must still wait for
// the outcomes before it leaves. A refused change does not fail the shell: the status is 0, where
// set with --wait gives 6.
TEST_F(ClientTest, ShellSaysWhetherASwitchChangeShowed) {
  // Switch 1 leads onto the middle circle, where train A runs, and switch -3
  // onto the empty inner one: the interlocking refuses the first only.
  const ProcessResult run = Run({"shell"}, "switch 1 diverging\nswitch -3 diverging\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Asked for switch 1 to go DIVERGING.\nSwitch 1 still STRAIGHT: refused "
                         "or still pending; the server log says which.\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("Asked for switch -3 to go DIVERGING.\nSwitch -3 is DIVERGING now.\n"),
            std::string::npos)
      << run.Out;
  EXPECT_TRUE(
      server_->WaitForLine("[INFO] [PLC] Safety Interlock: Target Track 2 is OCCUPIED. Request "
                           "Denied."));
}

// The token is only in RAIL_TOKEN, so the login can succeed only when --token-env is followed.
TEST_F(ClientTest, TheTokenCanComeFromAnotherVariable) {
  const ProcessResult run = RunClient(port_, {"--token-env", "RAIL_TOKEN", "probe"},
                                      {{"ACCESS_USER", kTestUser}, {"RAIL_TOKEN", kTestToken}});
  EXPECT_EQ(run.Status, 0) << run.Err;
}

// RunProcess gives the child no controlling terminal, so the client cannot prompt for the missing
// token and has to stop with an error instead of waiting for an answer.
TEST_F(ClientTest, WithoutATokenOrATerminalNothingIsSent) {
  const ProcessResult run = RunClient(port_, {"probe"}, {{"ACCESS_USER", kTestUser}});
  EXPECT_EQ(run.Status, 2);
  ExpectOneErrorLine(run, "no access token: set ACCESS_TOKEN or run the client from a terminal");
  EXPECT_TRUE(server_->LinesStartingWith(kWarnLines).empty());
}

// Status 2 is the same as for a missing token: the run cannot start with what it was given.
TEST_F(ClientTest, ABadCommandLineIsOneLineAndStatus2) {
  const ProcessResult run = Run({"set", "3", "sideways"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Out, "");
  ExpectOneErrorLine(run, "POSITION: sideways not in {diverging,straight}");
}

// Switch 1 leads onto an occupied track, so its position does not show and the client goes on
// asking for snapshots. The wait of 60 s leaves ample time to stop the server meanwhile.
TEST_F(ClientTest, AServerThatGoesAwayEndsTheRunWithStatus1) {
  ProcessResult run;
  std::thread client([&] { run = Run({"set", "1", "diverging", "--wait", "60"}); });
  // Once the request is in, the server is stopped while the client polls.
  EXPECT_TRUE(server_->WaitForLine(ReceivedRequestLine(1, true)));
  server_.reset();
  // The other thread writes `run`, so it may be read only after the join.
  client.join();
  EXPECT_EQ(run.Status, 1);
  ExpectOneErrorLine(run, "the server closed the connection");
}

// Every tool over the real server's TLS port, verified against the test CA.
class ClientOverTlsTest : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    server_.emplace(
        TestEnvironment(port_, TlsSettings(certificates_, tls_port_,
                                           {{"TICK_RATE", "100"}, {"SWITCH_DELAY", "20"}})),
        port_);
    ASSERT_TRUE(server_->WaitForLineStartingWith(kTlsListening));
  }

  TestCertificates certificates_;
  const std::uint16_t port_ = FreeLoopbackPort();
  const std::uint16_t tls_port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

TEST_P(ClientOverTlsTest, RunsAsOverThePlainPort) {
  std::vector<std::string> arguments = {"--tls", "--ca", certificates_.CaFile()};
  arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
  const ProcessResult run = RunClient(tls_port_, arguments, ClientEnvironment(), "state\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_FALSE(run.Out.empty());
  EXPECT_TRUE(server_->WaitForLineStartingWith(kSessionStarted));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ClientOverTlsTest,
    ::testing::Values(std::vector<std::string>{"state"}, std::vector<std::string>{"probe"},
                      std::vector<std::string>{"set", "-3", "diverging", "--wait", "10"},
                      std::vector<std::string>{"shell"}, std::vector<std::string>{"map"}));

// Each tool fails alike when the login cannot happen.
class FailingLoginTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FailingLoginTest, RefusedLogin) {
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port), port);
  const ProcessResult run =
      RunClient(port, GetParam(), {{"ACCESS_USER", kTestUser}, {"ACCESS_TOKEN", "wrong-token"}});
  EXPECT_EQ(run.Status, 4);
  EXPECT_EQ(run.Out, "");
  ExpectOneErrorLine(run, "login refused: the server closed the connection without a reply");
  // The client's own port follows the address and differs each time, so only the start of the line
  // is compared.
  EXPECT_TRUE(server.WaitForLineStartingWith(kInvalidCredentials + std::string("127.0.0.1:")));
}

TEST_P(FailingLoginTest, ServerGone) {
  const std::uint16_t port = FreeLoopbackPort();  // nothing listens there
  const ProcessResult run = RunClient(port, GetParam());
  // A failed connect gives 3, a refused login 4 and a missing reply 5, so that a script can tell
  // the three apart.
  EXPECT_EQ(run.Status, 3);
  ExpectOneErrorLine(
      run, "cannot connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
}

TEST_P(FailingLoginTest, NoReplyByTheDeadline) {
  // The connection itself is made and only the answer to the login stays out, which is why the
  // message names the login and not the address.
  SilentListener silent;
  std::vector<std::string> arguments = {"--timeout", "0.3"};
  arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
  const ProcessResult run = RunClient(silent.Port(), arguments);
  EXPECT_EQ(run.Status, 5);
  ExpectOneErrorLine(run, "no reply to the login in time");
  // Shows that the client's own limit of 0.3 s ended the run, and not RunProcess killing it after
  // kPatience.
  EXPECT_LT(run.Took, kPatience / 2);
}

// Each tool comes with just the arguments it needs to get as far as the login. The first argument
// names the case, so it must differ between entries; a new tool that logs in needs an entry here
// to be covered.
INSTANTIATE_TEST_SUITE_P(Tools, FailingLoginTest,
                         ::testing::Values(std::vector<std::string>{"shell"},
                                           std::vector<std::string>{"map"},
                                           std::vector<std::string>{"state"},
                                           std::vector<std::string>{"set", "1", "straight"},
                                           std::vector<std::string>{"probe"},
                                           std::vector<std::string>{"send"}),
                         [](const auto& info) { return info.param.front(); });

}  // namespace
}  // namespace keldane::testing
