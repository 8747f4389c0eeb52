// The TLS port, against the real server with certificates the test makes: the
// same sessions as the plain port, byte for byte; what it refuses (plain
// text, a handshake that never ends, a source that handshakes too fast); the
// certificate's reload on SIGHUP; and the start-ups that fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_log.h"
#include "test_certificates.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// The client's bytes from the login on, with the session's id in the login
// reply replaced, so that two sessions' frames compare.
std::string WithoutTicket(const std::string& frame, const std::string& ticket) {
  std::string text = frame;
  const std::size_t at = text.find(ticket);
  if (at != std::string::npos) text.replace(at, ticket.size(), "<ticket>");
  return text;
}

bool Diverging(const ClientGameStateUpdate& snapshot, std::int32_t id) {
  for (const ClientSwitchState& state : snapshot.Switches) {
    if (state.Id == id) return state.IsSwitched;
  }
  return false;
}

class TlsTest : public ::testing::Test {
 protected:
  void StartServer(const Environment& extra = {}) {
    server_.emplace(TestEnvironment(port_, TlsSettings(certificates_, tls_port_, extra)), port_);
    ASSERT_TRUE(server_->WaitForLineStartingWith(kTlsListening));
  }

  // A connection to the TLS port from 127.0.0.`source`, its handshake made
  // with the test CA.
  TestClient Secure(std::uint8_t source = 1, const std::string& name = "localhost") {
    TestClient client(tls_port_, source);
    std::string problem;
    if (!client.StartTls(certificates_.CaFile(), name, &problem)) {
      throw std::runtime_error("TLS handshake failed: " + problem);
    }
    return client;
  }

  // The frames one session gets: the login reply, a snapshot, and the first
  // snapshot that shows switch -3 DIVERGING after asking for it.
  static std::vector<std::string> Frames(TestClient& client) {
    client.Send(LoginFrame());
    std::vector<std::string> frames;
    const std::optional<std::string> reply = client.ReadLine(kPatience);
    if (!reply) return frames;
    const std::string ticket = DecodePacket(*reply)->GetData<AuthResponsePacket>()->Ticket.value();
    frames.push_back(WithoutTicket(*reply, ticket));
    client.RequestUpdate();
    frames.push_back(client.ReadLine(kPatience).value_or("none"));
    client.SetSwitch(-3, true);
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      client.RequestUpdate();
      const std::optional<std::string> line = client.ReadLine(kPatience);
      if (!line) break;
      if (Diverging(DecodePacket(*line)->GetData<ClientGameStateUpdate>().value(), -3)) {
        frames.push_back(*line);
        break;
      }
    }
    return frames;
  }

  TestCertificates certificates_;
  const std::uint16_t port_ = FreeLoopbackPort();
  const std::uint16_t tls_port_ = FreeLoopbackPort();
  std::optional<TestServer> server_;
};

// One tick a second: each session's first snapshot comes after its first
// tick, and the one that shows the switch after its second, so two sessions
// opened together see the same worlds.
TEST_F(TlsTest, ASessionOverTlsGetsTheFramesOfThePlainPort) {
  StartServer({{"TICK_RATE", "1"}, {"SWITCH_DELAY", "0"}});
  TestClient plain(port_);
  TestClient secure = Secure();
  const std::vector<std::string> over_tcp = Frames(plain);
  const std::vector<std::string> over_tls = Frames(secure);
  ASSERT_EQ(over_tls.size(), 3u);
  EXPECT_EQ(over_tls, over_tcp);
  EXPECT_EQ(secure.Tls()->Version(), "TLSv1.3");
}

TEST_F(TlsTest, PlainTextIsRefusedAndTheNextClientServed) {
  StartServer();
  TestClient talker(tls_port_);
  talker.Send(LoginFrame());
  EXPECT_TRUE(talker.WaitForClose(kPatience));
  TestClient player = Secure();
  EXPECT_FALSE(player.Login().empty());
  EXPECT_LE(server_->LinesStartingWith(kTlsHandshakeFailed).size(), 1u);
}

// A client that offers TLS 1.2 at most is served over it, as the profile
// allows.
TEST_F(TlsTest, AClientOfferingTls12AtMostIsServedOverTls12) {
  StartServer();
  TestClient client(tls_port_);
  std::string problem;
  ASSERT_TRUE(client.StartTls(certificates_.CaFile(), "localhost", &problem,
                              TlsOffer{.max_version = TlsMaxVersion::kTls12}))
      << problem;
  EXPECT_EQ(client.Tls()->Version(), "TLSv1.2");
  EXPECT_FALSE(client.Login().empty());
  EXPECT_NO_THROW(client.Snapshot());
}

// A client context made once serves many connections, each with a full
// handshake of its own.
TEST_F(TlsTest, AClientContextMadeOnceMakesFullHandshakesEachTime) {
  StartServer();
  const TlsClientContext context(certificates_.CaFile());
  for (int i = 0; i < 3; ++i) {
    TestClient client(tls_port_);
    std::string problem;
    ASSERT_TRUE(client.StartTls(context, "localhost", &problem)) << problem;
    EXPECT_FALSE(client.Tls()->Resumed());
    EXPECT_FALSE(client.Login().empty());
  }
}

// The client's first group is the one agreed, at either version: the server
// takes the client's key share whenever its profile has the group.
TEST_F(TlsTest, TheKeyExchangeIsTheGroupTheClientOffersFirst) {
  StartServer();
  for (const TlsMaxVersion version : {TlsMaxVersion::kTls13, TlsMaxVersion::kTls12}) {
    const std::string groups[] = {"X25519", "prime256v1", "secp384r1"};
    for (int first = 0; first < 3; ++first) {
      const std::string offered =
          groups[first] + ":" + groups[(first + 1) % 3] + ":" + groups[(first + 2) % 3];
      TestClient client(tls_port_);
      std::string problem;
      ASSERT_TRUE(client.StartTls(certificates_.CaFile(), "localhost", &problem,
                                  TlsOffer{.max_version = version, .groups = offered}))
          << problem;
      EXPECT_EQ(client.Tls()->Group(), groups[first]) << offered;
    }
  }
}

// The handshake counts against the login deadline, wherever it stops: before
// the client's first byte, or in the middle of its hello.
TEST_F(TlsTest, AHandshakeThatNeverFinishesIsClosedAtTheLoginTimeout) {
  StartServer({{"LOGIN_TIMEOUT", "1"}});
  TestClient silent(tls_port_);
  TestClient halfway(tls_port_);
  halfway.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(silent.WaitForClose(kPatience));
  EXPECT_TRUE(halfway.WaitForClose(kPatience));
  EXPECT_GE(Clock::now() - start, 900ms);
  EXPECT_TRUE(server_->LinesStartingWith(kTlsHandshakeFailed).empty());
}

TEST_F(TlsTest, ALoginBehindATrustedProxyHasTheProxiedClientsAddress) {
  StartServer({{"PROXY_PROTOCOL_FROM", "127.0.0.1"}});
  TestClient client(tls_port_);
  client.Send("PROXY TCP4 203.0.113.7 127.0.0.1 51234 443\r\n");
  ASSERT_TRUE(client.StartTls(certificates_.CaFile()));
  client.SendLogin(kTestUser, "wrong-token");
  EXPECT_TRUE(client.WaitForClose(kPatience));
  EXPECT_TRUE(server_->WaitForLine(std::string(kInvalidCredentials) + "203.0.113.7:51234"));
}

// The new pair, copied over the old files, is what a new connection sees;
// the session opened before goes on. A pair that does not load leaves the
// one before in place.
TEST_F(TlsTest, SighupReloadsTheCertificateForNewConnectionsOnly) {
  StartServer();
  TestClient before = Secure();
  before.Login();
  std::string problem;
  TestClient early(tls_port_);
  EXPECT_FALSE(early.StartTls(certificates_.CaFile(), "renewed.test", &problem));

  const auto [renewed_cert, renewed_key] =
      certificates_.Issue("renewed", {"renewed.test", "localhost", "127.0.0.1"});
  std::filesystem::copy_file(renewed_cert, certificates_.CertFile(),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed_key, certificates_.KeyFile(),
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
  ASSERT_TRUE(server_->WaitForLineStartingWith(kTlsReloaded));
  EXPECT_NO_THROW(Secure(1, "renewed.test").Login());
  EXPECT_NO_THROW(before.Snapshot());

  std::ofstream(certificates_.KeyFile(), std::ios::trunc) << "not a key\n";
  ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
  ASSERT_TRUE(server_->WaitForLineStartingWith(kTlsReloadFailed));
  EXPECT_NO_THROW(Secure(1, "renewed.test").Login());
  EXPECT_NO_THROW(before.Snapshot());
}

// One address handshakes as fast as it can; another logs in all the same,
// and the flood is refused past its rate.
TEST_F(TlsTest, ASourceThatHandshakesTooFastIsRefusedWhileAnotherLogsIn) {
  StartServer({{"TLS_HANDSHAKE_RATE", "5"}});
  std::atomic<bool> flooding = true;
  std::atomic<int> handshakes = 0;
  std::thread flood([&] {
    for (int i = 0; i < 400 && flooding; ++i) {
      std::optional<TestClient> client = TestClient::TryConnect(tls_port_, 2, 1s);
      if (client && client->StartTls(certificates_.CaFile())) ++handshakes;
    }
  });
  const std::optional<std::string> line =
      server_->WaitForLineStartingWith(TlsHandshakesRefusedLine("127.0.0.2", 5));
  TestClient player = Secure(3);
  EXPECT_FALSE(player.Login().empty());
  EXPECT_NO_THROW(player.Snapshot());
  flooding = false;
  flood.join();
  EXPECT_TRUE(line.has_value());
  EXPECT_GT(handshakes, 0);
}

// The web port inside TLS: the page over https, a session over wss, with
// the origin's scheme https.
TEST_F(TlsTest, TheWebPortInsideTlsServesThePageAndASession) {
  const std::uint16_t web_tls_port = FreeLoopbackPort();
  StartServer({{"WEB_TLS_PORT", std::to_string(web_tls_port)}});
  ASSERT_TRUE(server_->WaitForLineStartingWith(kWebTlsListening));
  TestClient page(web_tls_port);
  ASSERT_TRUE(page.StartTls(certificates_.CaFile()));
  page.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string answer;
  page.WaitForClose(kPatience, &answer);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;

  TestClient plain_origin(web_tls_port);
  ASSERT_TRUE(plain_origin.StartTls(certificates_.CaFile()));
  EXPECT_FALSE(plain_origin.UpgradeToWebSocket("http://127.0.0.1"));
  TestClient session(web_tls_port);
  ASSERT_TRUE(session.StartTls(certificates_.CaFile()));
  ASSERT_TRUE(session.UpgradeToWebSocket("https://127.0.0.1"));
  EXPECT_FALSE(session.Login().empty());
  EXPECT_NO_THROW(session.Snapshot());
}

TEST_F(TlsTest, AKeyThatOthersCanReadIsWarnedOf) {
  ASSERT_EQ(chmod(certificates_.KeyFile().c_str(), 0644), 0);
  StartServer();
  EXPECT_EQ(server_->LinesStartingWith(kKeyReadableByOthers).size(), 1u);
  EXPECT_FALSE(Secure().Login().empty());
}

// A start-up that cannot serve TLS as it was asked to stops, with one ERROR
// line that names the file.
struct StartupCase {
  const char* name;
  // The settings, given the test's certificates.
  std::function<Environment(TestCertificates&)> settings;
  std::string named;  // what the ERROR line names
};

class TlsStartupTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(TlsStartupTest, FailsWithAnErrorNamingTheFile) {
  TestCertificates certificates;
  Environment environment{{"TLS_PORT", std::to_string(FreeLoopbackPort())}};
  for (const auto& [name, value] : GetParam().settings(certificates)) environment[name] = value;
  TestServer server(TestEnvironment(FreeLoopbackPort(), environment), std::nullopt);
  const std::optional<int> status = server.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::vector<std::string> errors = server.LinesStartingWith(kCannotStart);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(GetParam().named), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("BEGIN"), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsStartupTest,
    ::testing::Values(
        StartupCase{"MissingKey",
                    [](TestCertificates& c) {
                      return Environment{{"TLS_CERT_FILE", c.CertFile()},
                                         {"TLS_KEY_FILE", c.Folder() + "/absent.key"}};
                    },
                    "absent.key"},
        StartupCase{"MissingCertificate",
                    [](TestCertificates& c) {
                      return Environment{{"TLS_CERT_FILE", c.Folder() + "/absent.crt"},
                                         {"TLS_KEY_FILE", c.KeyFile()}};
                    },
                    "absent.crt"},
        StartupCase{"MismatchedKey",
                    [](TestCertificates& c) {
                      const auto [cert, key] = c.Issue("other", {"localhost"});
                      return Environment{{"TLS_CERT_FILE", c.CertFile()}, {"TLS_KEY_FILE", key}};
                    },
                    "other.key"},
        StartupCase{
            "KeyAsCertificate",
            [](TestCertificates& c) {
              return Environment{{"TLS_CERT_FILE", c.KeyFile()}, {"TLS_KEY_FILE", c.KeyFile()}};
            },
            "TLS_CERT_FILE"},
        StartupCase{"NoKeySetting",
                    [](TestCertificates& c) {
                      return Environment{{"TLS_CERT_FILE", c.CertFile()}};
                    },
                    "TLS_KEY_FILE"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::testing
