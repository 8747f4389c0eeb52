// The login handshake over TCP: the reply's bytes, refusals and the inbound
// framing of the first line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// A server with the test credentials, started afresh for every test.
class LoginTest : public ::testing::Test {
 protected:
  // Settings in `extra` are passed into the test environment first and the names in `unset` are
  // erased afterwards, so a name given in both ends up absent.
  void StartServer(const Environment& extra = {}, std::initializer_list<const char*> unset = {}) {
    Environment environment = TestEnvironment(port_, extra);
    for (const char* name : unset) environment.erase(name);
    server_.emplace(environment, port_);
  }

  // Logs a second client in and waits for its session line. Log lines come
  // out in order, so once it is there, anything the earlier connection was
  // going to log is there too.
  void WaitUntilEarlierConnectionsAreDone() {
    TestClient witness(port_);
    std::string id = witness.Login();
    // A failed ASSERT leaves this helper but not the test that called it: the test is marked as
    // failed and its body runs on.
    ASSERT_TRUE(server_->WaitForLine(SessionStartedLine(id)));
  }

  // Lines after the start-up lines, up to the witness's session line.
  std::vector<std::string> LinesOfEarlierConnections() {
    // Stops at the first session line, whichever connection it belongs to, so it suits tests whose
    // earlier connections do not log in. Call WaitUntilEarlierConnectionsAreDone first; before
    // that, a missing line may simply not be written yet.
    std::vector<std::string> lines;
    for (const std::string& line : server_->Lines()) {
      if (line.starts_with(kSessionStarted)) break;
      // The banner is compared whole, the listener line by its beginning, since the rest of that
      // line varies with the port.
      if (line == kBanner || line.starts_with(kListenerStart)) continue;
      lines.push_back(line);
    }
    return lines;
  }

  std::uint16_t port_ = FreeLoopbackPort();
  // Empty until a test starts it, so that each test can settle the environment first.
  std::optional<TestServer> server_;
};

TEST_F(LoginTest, AcceptedLoginGetsTheTicketAndConnected) {
  StartServer();
  TestClient client(port_);
  client.SendLogin(kTestUser, kTestToken);
  std::optional<std::string> line = client.ReadLine(kPatience);
  ASSERT_TRUE(line.has_value());

  const std::regex expected(
      R"(\{"Type":5,"Payload":"\{\\u0022Ticket\\u0022:\\u0022)"
      R"(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}))"
      R"(\\u0022,\\u0022Message\\u0022:\\u0022Connected\.\\u0022\}"\})");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*line, match, expected)) << *line;
  // The ticket doubles as the session's id in the log.
  EXPECT_TRUE(server_->WaitForLine(SessionStartedLine(match[1].str())));
}

TEST_F(LoginTest, EveryLoginGetsANewSession) {
  StartServer();
  TestClient first(port_);
  TestClient second(port_);
  EXPECT_NE(first.Login(), second.Login());
}

// `extra` and `unset` shape the server's environment; `login_line` is sent as it stands, so it
// carries its own line end.
struct RefusalCase {
  const char* name;
  Environment extra;
  std::vector<const char*> unset;
  std::string login_line;
};

class RefusedLoginTest : public LoginTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedLoginTest, LogsTheClientAndClosesWithoutReply) {
  const RefusalCase& c = GetParam();
  // Repeats the steps of StartServer because that takes an initializer_list, and the vector in the
  // case does not convert to one.
  Environment environment = TestEnvironment(port_, c.extra);
  for (const char* name : c.unset) environment.erase(name);
  server_.emplace(environment, port_);

  TestClient client(port_);
  client.Send(c.login_line);
  std::string received;
  EXPECT_TRUE(client.WaitForClose(kPatience, &received)) << received;
  // The client's own port ties the log line to this very connection.
  EXPECT_TRUE(server_->WaitForLine(kInvalidCredentials + std::string("127.0.0.1:") +
                                   std::to_string(client.LocalPort())));
}

// TokenTooLong is the right token with one character more, so a match on the beginning must not be
// enough. In UserUnset neither the server nor the client names a user, and two missing names must
// not count as equal. TokenUnset sends the usual credentials to a server that has no token to
// compare them with.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedLoginTest,
    ::testing::Values(
        RefusalCase{"WrongUser", {}, {}, LoginFrame("intruder", kTestToken)},
        RefusalCase{"UserDiffersInCase", {}, {}, LoginFrame("Operator", kTestToken)},
        RefusalCase{"WrongToken", {}, {}, LoginFrame(kTestUser, "s3cr3t-t0kX")},
        RefusalCase{"TokenTooLong", {}, {}, LoginFrame(kTestUser, std::string(kTestToken) + "!")},
        RefusalCase{"NoPayload", {}, {}, "{\"Type\":1}\n"},
        RefusalCase{"NullPayload", {}, {}, "{\"Type\":1,\"Payload\":\"null\"}\n"},
        RefusalCase{"EmptyRecord", {{"ACCESS_USER", ""}}, {}, "{\"Type\":1,\"Payload\":\"{}\"}\n"},
        RefusalCase{"UserUnset", {}, {"ACCESS_USER"}, "{\"Type\":1,\"Payload\":\"{}\"}\n"},
        RefusalCase{"TokenUnset", {}, {"ACCESS_TOKEN"}, LoginFrame(kTestUser, kTestToken)}),
    [](const auto& info) { return info.param.name; });

struct SilentEndCase {
  const char* name;
  std::string first_bytes;
};

// Covers endings that are neither a refused login nor a client error: nothing may be logged for
// them.
class SilentEndTest : public LoginTest, public ::testing::WithParamInterface<SilentEndCase> {};

TEST_P(SilentEndTest, ClosesWithoutReplyOrLogLine) {
  StartServer();
  {
    TestClient client(port_);
    client.Send(GetParam().first_bytes);
    // Closes the sending half alone. The server sees the end of the input, which matters where no
    // line was sent, while the client can still watch for a reply or the close.
    client.ShutdownSend();
    std::string received;
    EXPECT_TRUE(client.WaitForClose(kPatience, &received)) << received;
  }
  // The absence of a line proves something only after a later connection's line has appeared.
  WaitUntilEarlierConnectionsAreDone();
  EXPECT_TRUE(LinesOfEarlierConnections().empty());
}

// These lines are valid JSON but not a login: another type, null, or no type at all. Text that
// does not parse belongs to ClientErrorTest instead.
INSTANTIATE_TEST_SUITE_P(FirstLines, SilentEndTest,
                         ::testing::Values(SilentEndCase{"NothingSent", ""},
                                           SilentEndCase{"RequestUpdateFirst",
                                                         "{\"Type\":4,\"Payload\":\"{}\"}\n"},
                                           SilentEndCase{"NullFirst", "null\n"},
                                           SilentEndCase{"TypeMissing", "{\"Payload\":\"{}\"}\n"}),
                         [](const auto& info) { return info.param.name; });

struct ClientErrorCase {
  const char* name;
  std::string first_bytes;
};

class ClientErrorTest : public LoginTest, public ::testing::WithParamInterface<ClientErrorCase> {};

TEST_P(ClientErrorTest, LogsOneWarningAndClosesWithoutReply) {
  StartServer();
  {
    TestClient client(port_);
    // No ShutdownSend here: the server has to close on account of the line itself, not because the
    // input ended.
    client.Send(GetParam().first_bytes);
    std::string received;
    EXPECT_TRUE(client.WaitForClose(kPatience, &received)) << received;
  }
  WaitUntilEarlierConnectionsAreDone();
  std::vector<std::string> lines = LinesOfEarlierConnections();
  // Fatal on a mismatch, because the next check indexes the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(kClientError)) << lines[0];
}

// The first two fail as packets. The last two are well-formed packets of type 1 whose inner
// payload is at fault: one is not JSON, the other decodes to {"Username":5}, a number where text
// belongs.
INSTANTIATE_TEST_SUITE_P(
    FirstLines, ClientErrorTest,
    ::testing::Values(ClientErrorCase{"NotJson", "hello server\n"},
                      ClientErrorCase{"EmptyLine", "\n"},
                      ClientErrorCase{"PayloadNotJson", "{\"Type\":1,\"Payload\":\"{oops\"}\n"},
                      ClientErrorCase{"UserNotText",
                                      "{\"Type\":1,\"Payload\":\"{\\\"Username\\\":5}\"}\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoginTest, ErrorTextNeverCarriesTheClientsBytes) {
  StartServer();
  {
    TestClient client(port_);
    // ESC [2J clears a terminal, and the rest imitates a log entry; a parser message that quoted
    // its input would carry both into the log.
    client.Send("\x1b[2J[INFO] forged line\n");
    EXPECT_TRUE(client.WaitForClose(kPatience));
  }
  WaitUntilEarlierConnectionsAreDone();
  for (const std::string& line : server_->Lines()) {
    EXPECT_EQ(line.find("forged"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

TEST_F(LoginTest, RequestSentWithTheLoginLineIsNotLost) {
  StartServer();
  TestClient client(port_);
  // One Send puts both lines on the stream together, so the server may read them at once. Whatever
  // it buffered beyond the first line end must reach the request loop, or the snapshot never
  // comes.
  client.Send(LoginFrame(kTestUser, kTestToken) + "{\"Type\":4,\"Payload\":\"{}\"}\n");
  std::optional<Packet> reply = client.ReadPacket(kPatience);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Type, PacketType::AuthResponse);
  std::optional<Packet> snapshot = client.ReadPacket(kPatience);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->Type, PacketType::StateUpdate);
}

// UTF-16 little-endian text of an ASCII line.
std::string Utf16Le(const std::string& ascii) {
  // Right for ASCII alone: each byte is followed by a zero high byte, so "{" becomes 7B 00 and the
  // line feed 0A 00.
  std::string bytes;
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

struct EncodingCase {
  const char* name;
  // Receives the whole login line with its line feed. A plain function pointer suffices because
  // the lambdas below capture nothing.
  std::string (*encode)(const std::string& line);
};

class LoginEncodingTest : public LoginTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(LoginEncodingTest, ByteOrderMarkChoosesTheDecoding) {
  StartServer();
  TestClient client(port_);
  client.Send(GetParam().encode(LoginFrame(kTestUser, kTestToken)));
  std::optional<Packet> reply = client.ReadPacket(kPatience);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Type, PacketType::AuthResponse);
}

// The two carriage return cases cut off the final line feed before adding their own ending. After
// the lone carriage return nothing follows, so a server that waited for a line feed would not
// answer.
INSTANTIATE_TEST_SUITE_P(
    Encodings, LoginEncodingTest,
    ::testing::Values(
        EncodingCase{"Utf8Bom", [](const std::string& l) { return "\xEF\xBB\xBF" + l; }},
        EncodingCase{"Utf16LittleEndian",
                     [](const std::string& l) { return std::string("\xFF\xFE", 2) + Utf16Le(l); }},
        EncodingCase{"CarriageReturnLineFeed",
                     [](const std::string& l) { return l.substr(0, l.size() - 1) + "\r\n"; }},
        EncodingCase{"LoneCarriageReturn",
                     [](const std::string& l) { return l.substr(0, l.size() - 1) + "\r"; }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::testing
