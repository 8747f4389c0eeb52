// The web port at the protocol level, against the real server: the page's
// files, the WebSocket upgrade and what it refuses, frames of every kind and
// the close code each bad one gets, the bounds on a request's head, the
// PROXY header before it, and a session that gets the game port's frames.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

constexpr const char* kOwnOrigin = "http://127.0.0.1";

// The answer to one request on a connection of its own, head and body.
std::string Answer(std::uint16_t port, const std::string& request) {
  TestClient client(port);
  client.SendRaw(request);
  std::string answer;
  client.WaitForClose(kPatience, &answer);
  return answer;
}

class WebTest : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra = {}) {
    Environment environment{{"WEB_PORT", std::to_string(web_port_)}};
    for (const auto& [name, value] : extra) environment[name] = value;
    server_.emplace(TestEnvironment(port_, environment), port_);
    ASSERT_TRUE(server_->WaitForLineStartingWith(kWebListening));
  }

  // A WebSocket connection to the web port from the page's own origin.
  TestClient Upgraded(std::uint8_t source = 1) {
    TestClient client(web_port_, source);
    if (!client.UpgradeToWebSocket(kOwnOrigin)) throw std::runtime_error("no upgrade");
    return client;
  }

  // A logged-in WebSocket session.
  TestClient Session() {
    TestClient client = Upgraded();
    client.Login();
    return client;
  }

  const std::uint16_t port_ = FreeLoopbackPort();
  const std::uint16_t web_port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

TEST_F(WebTest, ServesThePageWithItsSecurityHeadersAndValidators) {
  StartServer();
  const std::string page = Answer(web_port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
            std::string::npos);
  EXPECT_NE(page.find("connect-src 'self'"), std::string::npos);
  EXPECT_NE(page.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(page.find("<!doctype html>"), std::string::npos);
  const std::size_t at = page.find("ETag: ");
  ASSERT_NE(at, std::string::npos);
  const std::string etag = page.substr(at + 6, page.find("\r\n", at) - at - 6);
  const std::string again =
      Answer(web_port_, "GET / HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag + "\r\n\r\n");
  EXPECT_TRUE(again.starts_with("HTTP/1.1 304 Not Modified\r\n")) << again;
  EXPECT_EQ(again.find("<!doctype"), std::string::npos);
}

// Whatever is not the page or the upgrade gets a short answer, and the
// connection closes.
struct RefusalCase {
  const char* name;
  std::string request;
  std::string status_line;
};

class WebRefusalTest : public WebTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WebRefusalTest, GetsAShortAnswerAndTheEnd) {
  StartServer({{"WEB_ORIGINS", "https://play.example.org"}});
  const std::string answer = Answer(web_port_, GetParam().request);
  EXPECT_TRUE(answer.starts_with(GetParam().status_line)) << answer;
  EXPECT_LT(answer.size(), 512u);
}

const std::string kUpgradeFields =
    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownPath", "GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n",
                    "HTTP/1.1 404 "},
        RefusalCase{"Post", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                    "HTTP/1.1 405 "},
        RefusalCase{"NotHttp", "{\"Type\":4}\r\n\r\n", "HTTP/1.1 400 "},
        RefusalCase{"TooLarge",
                    "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'x') + "\r\n\r\n",
                    "HTTP/1.1 400 "},
        RefusalCase{"OriginOfAnotherSite",
                    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n" +
                        kUpgradeFields + "\r\n",
                    "HTTP/1.1 403 "},
        RefusalCase{"OwnOriginWhenOthersAreListed",
                    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n" +
                        kUpgradeFields + "\r\n",
                    "HTTP/1.1 403 "},
        RefusalCase{"OldVersion",
                    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 8\r\n\r\n",
                    "HTTP/1.1 426 "},
        RefusalCase{"NoUpgrade", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(WebTest, AListedOriginMayOpenASession) {
  StartServer({{"WEB_ORIGINS", "https://play.example.org, http://127.0.0.1"}});
  TestClient listed(web_port_);
  ASSERT_TRUE(listed.UpgradeToWebSocket("https://play.example.org"));
  EXPECT_FALSE(listed.Login().empty());
}

// The RFC's example key gets the RFC's answer.
TEST_F(WebTest, TheUpgradeAnswersTheKey) {
  StartServer();
  TestClient client(web_port_);
  std::string answer;
  ASSERT_TRUE(client.UpgradeToWebSocket(kOwnOrigin, "/ws", &answer));
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
}

// One tick a second, as over TLS: the same requests give the same frames.
TEST_F(WebTest, AWebSocketSessionGetsTheFramesOfATcpSession) {
  StartServer({{"TICK_RATE", "1"}});
  TestClient plain(port_);
  TestClient web = Upgraded();
  std::vector<std::string> frames[2];
  TestClient* clients[2] = {&plain, &web};
  for (int i = 0; i < 2; ++i) {
    const std::string ticket = clients[i]->Login();
    clients[i]->RequestUpdate();
    const std::optional<std::string> snapshot = clients[i]->ReadLine(kPatience);
    ASSERT_TRUE(snapshot.has_value());
    frames[i].push_back(*snapshot);
    ASSERT_FALSE(ticket.empty());
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// A login in three fragments with a ping between them: the ping is answered
// at once, the fragments make one message.
TEST_F(WebTest, FragmentsMakeOneMessageAndAPingGetsItsPong) {
  StartServer();
  TestClient client = Upgraded();
  const std::string login = LoginFrame();
  const std::size_t third = login.size() / 3;
  client.SendRaw(TestClient::ClientFrame(0x1, login.substr(0, third), true, 0x00));
  client.SendRaw(TestClient::ClientFrame(0x9, "are you there"));
  client.SendRaw(TestClient::ClientFrame(0x0, login.substr(third, third), true, 0x00));
  client.SendRaw(TestClient::ClientFrame(0x0, login.substr(2 * third)));
  const std::optional<Packet> reply =
      client.WaitFor(PacketType::AuthResponse, Clock::now() + kPatience);
  ASSERT_TRUE(reply.has_value());
  EXPECT_NO_THROW(client.Snapshot());
}

// Each frame the protocol does not allow closes the session with the code
// the protocol gives it, and the session's teardown follows.
struct BadFrameCase {
  const char* name;
  std::string frame;
  std::uint16_t code;
};

class BadFrameTest : public WebTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrameTest, ClosesWithItsCode) {
  StartServer();
  TestClient client = Session();
  client.SendRaw(GetParam().frame);
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_EQ(client.CloseCode(), GetParam().code);
  EXPECT_TRUE(server_->WaitForLineStartingWith(std::string(kSessionRemovedStart)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        BadFrameCase{"Binary", TestClient::ClientFrame(0x2, "{\"Type\":4}"), 1003},
        BadFrameCase{"Unmasked", TestClient::ClientFrame(0x1, "{\"Type\":4}", false), 1002},
        BadFrameCase{"ReservedBit", TestClient::ClientFrame(0x1, "{\"Type\":4}", true, 0xC0), 1002},
        BadFrameCase{"ReservedOpcode", TestClient::ClientFrame(0x3, "x"), 1002},
        BadFrameCase{"BadUtf8", TestClient::ClientFrame(0x1, "{\"Type\":\xC3\x28}"), 1007},
        BadFrameCase{"OversizeControl", TestClient::ClientFrame(0x9, std::string(126, 'p')), 1002},
        BadFrameCase{"ContinuationOfNothing", TestClient::ClientFrame(0x0, "x"), 1002},
        BadFrameCase{"TooLong", TestClient::ClientFrame(0x1, std::string(70'000, ' ')), 1009}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return info.param.name; });

TEST_F(WebTest, ACloseFromTheClientIsAnsweredAndEndsTheSession) {
  StartServer();
  TestClient client = Session();
  client.SendRaw(TestClient::ClientFrame(0x8, std::string("\x03\xe8", 2)));
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_EQ(client.CloseCode(), 1000);
  EXPECT_TRUE(server_->WaitForLineStartingWith(std::string(kSessionRemovedStart)));
}

// A head that never ends, and an upgrade that never logs in: both closed at
// the login deadline, as on the game port.
TEST_F(WebTest, AHeadOrALoginTooSlowIsClosedAtTheLoginTimeout) {
  StartServer({{"LOGIN_TIMEOUT", "1"}});
  TestClient slow_head(web_port_);
  slow_head.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n");
  TestClient no_login = Upgraded();
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(slow_head.WaitForClose(kPatience));
  EXPECT_TRUE(no_login.WaitForClose(kPatience));
  EXPECT_GE(Clock::now() - start, 900ms);
}

TEST_F(WebTest, AProxyHeaderFromATrustedProxyComesBeforeTheHead) {
  StartServer({{"PROXY_PROTOCOL_FROM", "127.0.0.1"}});
  TestClient client(web_port_);
  client.SendRaw("PROXY TCP4 203.0.113.9 127.0.0.1 40000 80\r\n");
  ASSERT_TRUE(client.UpgradeToWebSocket(kOwnOrigin));
  client.SendLogin(kTestUser, "wrong-token");
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(std::string(kInvalidCredentials) + "203.0.113.9:40000"));
}

TEST_F(WebTest, ADrainClosesWithGoingAway) {
  StartServer({{"DRAIN_TIMEOUT", "0"}});
  TestClient client = Session();
  ASSERT_EQ(kill(server_->Pid(), SIGTERM), 0);
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_EQ(client.CloseCode(), 1001);
}

}  // namespace
}  // namespace keldane::testing
