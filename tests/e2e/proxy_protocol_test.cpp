// The PROXY protocol over TCP, with raw headers sent from 127.0.0.5, the
// trusted proxy: the client a header names stands in for the proxy in the
// log and in every per-address limit, and anything else from the proxy is
// closed, while connections from other addresses are served as ever.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "support/peer_receipt.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

constexpr std::uint8_t kProxy = 5;
constexpr const char* kProxyAddress = "127.0.0.5";
constexpr std::uint8_t kDirect = 6;

std::string V1(const std::string& client, int port) {
  return "PROXY TCP4 " + client + " 127.0.0.1 " + std::to_string(port) + " 1337\r\n";
}

// A version 2 header: signature, version and command, family, length, and
// the addresses.
std::string V2(char command, char family, const std::string& addresses) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += command;
  header += family;
  header += static_cast<char>(addresses.size() >> 8);
  header += static_cast<char>(addresses.size() & 0xFF);
  return header + addresses;
}

// PROXY from [2001:db8::7]:51234 to [::1]:1337.
std::string V2Tcp6() {
  std::string addresses("\x20\x01\x0d\xb8", 4);
  addresses += std::string(11, '\0') + '\x07';
  addresses += std::string(15, '\0') + '\x01';
  addresses += std::string("\xC8\x22\x05\x39", 4);
  return V2('\x21', '\x21', addresses);
}

class ProxyProtocolTest : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra = {}) {
    Environment environment{{"PROXY_PROTOCOL_FROM", "127.0.0.4, 127.0.0.5/32"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    server_.emplace(TestEnvironment(port_, environment), port_);
  }

  // A connection from the proxy that has sent `header`.
  TestClient Proxied(const std::string& header) {
    TestClient client(port_, kProxy);
    client.Send(header);
    return client;
  }

  // Lines that contain `text`.
  std::size_t LinesWith(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : server_->Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  // Waits until `count` lines contain `text`; true if they did in time.
  bool WaitForLinesWith(const std::string& text, std::size_t count) const {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (LinesWith(text) < count && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return LinesWith(text) == count;
  }

  std::uint16_t port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

constexpr const char* kHeaderFailure = "that must begin with a PROXY header";

TEST_F(ProxyProtocolTest, TheLogNamesTheClientTheHeaderCarries) {
  StartServer();
  struct Case {
    std::string header;
    std::string named;
  };
  const std::vector<Case> cases = {
      {V1("203.0.113.7", 51234), "203.0.113.7:51234"},
      {"PROXY TCP6 2001:db8::8 ::1 4242 1337\r\n", "[2001:db8::8]:4242"},
      {V2Tcp6(), "[2001:db8::7]:51234"},
  };
  for (const Case& c : cases) {
    TestClient client = Proxied(c.header);
    client.SendLogin(kTestUser, "wrong-token");
    EXPECT_TRUE(client.WaitForClose(kPatience));
    EXPECT_TRUE(server_->WaitForLine(kInvalidCredentials + c.named));
  }
}

TEST_F(ProxyProtocolTest, AHeaderThatNamesNoClientKeepsTheProxysAddress) {
  StartServer();
  for (const std::string& header :
       {V2('\x20', '\x00', ""), V2('\x21', '\x00', ""), std::string("PROXY UNKNOWN\r\n")}) {
    TestClient client = Proxied(header);
    client.SendLogin(kTestUser, "wrong-token");
    EXPECT_TRUE(client.WaitForClose(kPatience));
    EXPECT_TRUE(server_->WaitForLine(kInvalidCredentials + std::string(kProxyAddress) + ":" +
                                     std::to_string(client.LocalPort())));
  }
}

// The header in two reads, and the login line in the same read as its end:
// the session works as any other. The rest goes out only once the server has
// read the first part (the kernel says so of its socket), so the two can
// never reach it as one.
TEST_F(ProxyProtocolTest, AHeaderSplitAcrossReadsThenASession) {
  StartServer();
  const std::string header = V1("203.0.113.7", 51234);
  TestClient client(port_, kProxy);
  client.Send(header.substr(0, 10));
  ASSERT_TRUE(WaitUntilPeerHasRead(client.Fd(), 10, kPatience));
  client.Send(header.substr(10) + LoginFrame());
  std::optional<Packet> reply = client.ReadPacket(kPatience);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type, PacketType::AuthResponse);
  EXPECT_EQ(client.Snapshot().Switches.size(), 12u);
}

TEST_F(ProxyProtocolTest, ABadHeaderClosesThatConnectionWithOneLineThatQuotesNothing) {
  StartServer();
  TestClient session = Proxied(V1("203.0.113.7", 1));
  session.Login();

  struct Case {
    std::string bytes;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {LoginFrame(), "it is not a PROXY header"},
      {"PROXY TCP4 203.0.113.7 127.0.0.1 99999 1337\r\n",
       "its version 1 header has a port that is not 0 to 65535 in plain decimal"},
      {"PROXY UNKNOWN " + std::string(120, 'x'), "its version 1 header is longer than 107 bytes"},
      {V2('\x22', '\x11', std::string(12, '\0')), "its version 2 header has an unknown command"},
  };
  for (const Case& c : cases) {
    TestClient client = Proxied(c.bytes);
    EXPECT_TRUE(client.WaitForClose(kPatience));
    EXPECT_TRUE(server_->WaitForLine(ProxyHeaderFailureLine(kProxyAddress, c.problem)));
  }
  // The proxy's other connections are not touched.
  EXPECT_EQ(session.Snapshot().Trains.size(), 2u);
  EXPECT_NO_THROW(Proxied(V1("203.0.113.8", 2)).Login());
}

TEST_F(ProxyProtocolTest, AConnectionWithoutAHeaderIsClosedAtTheLoginDeadline) {
  StartServer({{"LOGIN_TIMEOUT", "1"}});
  TestClient silent(port_, kProxy);
  TestClient partial = Proxied("PROXY TCP4 203.0");
  EXPECT_TRUE(silent.WaitForClose(kPatience));
  EXPECT_TRUE(partial.WaitForClose(kPatience));
  EXPECT_TRUE(
      server_->WaitForLine(ProxyHeaderFailureLine(kProxyAddress, "none arrived within 1 s")));
  EXPECT_TRUE(WaitForLinesWith(kHeaderFailure, 2));

  // One that closes without a byte, as a health check does, is not logged;
  // one that closes inside its header is.
  { TestClient check(port_, kProxy); }
  { TestClient cut = Proxied("PROXY TCP4 203.0"); }
  EXPECT_TRUE(
      server_->WaitForLine(ProxyHeaderFailureLine(kProxyAddress, "it ended inside the header")));
  EXPECT_NO_THROW(Proxied(V1("203.0.113.7", 1)).Login());
  EXPECT_EQ(LinesWith(kHeaderFailure), 3u);
  EXPECT_EQ(server_->LinesStartingWith(kWarnLines).size(), 3u);
}

// From any other address a PROXY header is a first line that is not a login.
TEST_F(ProxyProtocolTest, AHeaderFromAnUnlistedAddressIsNotBelieved) {
  StartServer();
  TestClient client(port_, kDirect);
  client.Send(V1("203.0.113.9", 4000) + LoginFrame());
  EXPECT_TRUE(client.WaitForClose(kPatience));
  const std::optional<std::string> error = server_->WaitForLineStartingWith(kClientError);
  ASSERT_TRUE(error);
  for (const std::string& line : server_->Lines()) {
    EXPECT_EQ(line.find("203.0.113.9"), std::string::npos) << line;
  }
  EXPECT_NO_THROW(TestClient(port_, kDirect).Login());
}

// Every per-address limit counts the client the header names, not the
// proxy: two sessions from one client through the proxy, and the third
// refused, while another client through the same proxy gets in.
TEST_F(ProxyProtocolTest, PerAddressLimitsCountTheNamedClient) {
  StartServer({{"MAX_SESSIONS_PER_ADDRESS", "2"}, {"MAX_PENDING_PER_ADDRESS", "2"}});
  std::vector<TestClient> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(Proxied(V1("203.0.113.7", 1000 + i)));
    sessions.back().Login();
  }
  TestClient third = Proxied(V1("203.0.113.7", 1002));
  third.SendLogin(kTestUser, kTestToken);
  EXPECT_TRUE(third.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(TooManySessionsLine("203.0.113.7")));
  EXPECT_NO_THROW(Proxied(V1("203.0.113.8", 1003)).Login());

  // Many clients wait for their login through one proxy at once, but no more
  // than two of any one client: of three, one is refused.
  std::vector<TestClient> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(Proxied(V1("203.0.113." + std::to_string(20 + i), 1)));
  }
  std::vector<TestClient> same;
  for (int i = 0; i < 3; ++i) same.push_back(Proxied(V1("203.0.113.40", 100 + i)));
  EXPECT_TRUE(server_->WaitForLine(RefusedPendingLine("203.0.113.40", 2)));
  int closed = 0;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (closed == 0 && Clock::now() < deadline) {
    for (TestClient& client : same) closed += client.WaitForClose(10ms);
  }
  EXPECT_EQ(closed, 1);
  for (TestClient& client : others) EXPECT_FALSE(client.WaitForClose(0ms));
}

// A proxy that reaches a dual-stack server over IPv6 is trusted by its
// IPv6 block; the IPv4 loopback, outside the list, is a direct client.
TEST(ProxyProtocolOverIpv6, AHeaderFromAListedIpv6ProxyIsBelieved) {
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(
      TestEnvironment(port, {{"LISTEN_ADDRESS", "::"}, {"PROXY_PROTOCOL_FROM", "::1/128"}}), port);
  struct Case {
    std::string from;
    std::string header;
    std::string named;  // empty: the direct client's own address
  };
  const std::vector<Case> cases = {
      {"::1", V2Tcp6(), "[2001:db8::7]:51234"},
      {"::1", V1("203.0.113.7", 51234), "203.0.113.7:51234"},
      {"127.0.0.1", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<TestClient> client = TestClient::TryConnectTo(c.from, port);
    ASSERT_TRUE(client) << c.from;
    client->Send(c.header);
    client->SendLogin(kTestUser, "wrong-token");
    EXPECT_TRUE(client->WaitForClose(kPatience));
    const std::string named =
        c.named.empty() ? c.from + ":" + std::to_string(client->LocalPort()) : c.named;
    EXPECT_TRUE(server.WaitForLine(kInvalidCredentials + named)) << c.from << " " << named;
  }
}

TEST(ProxyProtocolSetting, ABadValueStopsStartUp) {
  const std::uint16_t port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"PROXY_PROTOCOL_FROM", "127.0.0.1, localhost"}}),
                    std::nullopt);
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_TRUE(server.WaitForLine(
      "[ERROR] [Server] Cannot start: PROXY_PROTOCOL_FROM: \"localhost\" is not an IPv4 address "
      "or CIDR block."));
  EXPECT_FALSE(CanConnect(port));
}

}  // namespace
}  // namespace keldane::testing
