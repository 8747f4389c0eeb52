// keldane-client with --tls, run as a process against a TLS line server in
// this process: the server's certificate verified by chain and name, against
// --ca or the system's CAs, and every tool over TLS.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client_run.h"
#include "protocol/line_reader.h"
#include "protocol/packet.h"
#include "silent_listener.h"
#include "test_certificates.h"
#include "tls_line_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

using KeyType = TestCertificates::KeyType;

// The certificate the server shows.
enum class Served {
  kLocalhost,     // TestCertificates' own, for localhost and 127.0.0.1
  kLocalhostRsa,  // the same with an RSA key
  kElsewhere,     // one for elsewhere.example alone
};

// What the client makes of one server certificate and one command line.
struct VerifyCase {
  const char* name;
  Served served;
  // The command line before `state`, and SSL_CERT_FILE (empty: unset), where
  // "{ca}" stands for the test CA's file, "{other-ca}" for the other CA's and
  // "{key}" for the server's key.
  std::vector<std::string> arguments;
  std::string system_ca;
  int status;
  std::string error;  // the start of the one error line; empty: the run succeeds
};

void PrintTo(const VerifyCase& test, std::ostream* out) { *out << test.name; }

class TlsVerifyTest : public ::testing::TestWithParam<VerifyCase> {
 protected:
  std::string Resolve(const std::string& text) const {
    if (text == "{ca}") return certificates_.CaFile();
    if (text == "{other-ca}") return certificates_.OtherCaFile();
    if (text == "{key}") return certificates_.KeyFile();
    return text;
  }

  TestCertificates certificates_;
};

TEST_P(TlsVerifyTest, StateRunsOnlyWhenTheCertificateVerifies) {
  const VerifyCase& test = GetParam();
  std::pair<std::string, std::string> files{certificates_.CertFile(), certificates_.KeyFile()};
  if (test.served == Served::kLocalhostRsa) {
    files = certificates_.Issue("rsa", {"localhost", "127.0.0.1"}, KeyType::Rsa2048);
  } else if (test.served == Served::kElsewhere) {
    files = certificates_.Issue("elsewhere", {"elsewhere.example"});
  }
  const auto& [cert_file, key_file] = files;
  LoopbackServer server(TlsLineService(cert_file, key_file));
  std::vector<std::string> arguments;
  for (const std::string& argument : test.arguments) arguments.push_back(Resolve(argument));
  arguments.push_back("state");
  Environment more;
  if (!test.system_ca.empty()) more["SSL_CERT_FILE"] = Resolve(test.system_ca);

  const ProcessResult run = RunClient(server.Port(), arguments, ClientEnvironment(more));
  EXPECT_EQ(run.Status, test.status) << run.Err;
  if (test.error.empty()) {
    EXPECT_EQ(run.Out, EncodeRecord(TlsLineService::Snapshot()) + "\n");
    EXPECT_EQ(run.Err, "");
  } else {
    EXPECT_EQ(run.Out, "");
    ExpectOneErrorLine(run, test.error);
  }
}

const std::string kNotVerified = "the server's certificate did not verify: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerifyTest,
    ::testing::Values(
        VerifyCase{"TheCaAndTheAddress",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{ca}", "--host", "127.0.0.1"},
                   "",
                   0,
                   ""},
        VerifyCase{"TheCaAndTheName",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{ca}", "--host", "localhost"},
                   "",
                   0,
                   ""},
        VerifyCase{"TheNameGivenForTheAddress",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{ca}", "--server-name", "localhost"},
                   "",
                   0,
                   ""},
        VerifyCase{"AnRsaKey",
                   Served::kLocalhostRsa,
                   {"--tls", "--ca", "{ca}", "--host", "localhost"},
                   "",
                   0,
                   ""},
        VerifyCase{"TheSystemStoreHoldingTheCa", Served::kLocalhost, {"--tls"}, "{ca}", 0, ""},
        VerifyCase{
            "AnotherCa", Served::kLocalhost, {"--tls", "--ca", "{other-ca}"}, "", 7, kNotVerified},
        VerifyCase{"TheSystemStoreWithAnotherCa",
                   Served::kLocalhost,
                   {"--tls"},
                   "{other-ca}",
                   7,
                   kNotVerified},
        // --ca replaces the system's CAs rather than adding to them.
        VerifyCase{"AnotherCaOverTheSystemStore",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{other-ca}"},
                   "{ca}",
                   7,
                   kNotVerified},
        VerifyCase{"AnotherServerName",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{ca}", "--server-name", "wrong.example"},
                   "",
                   7,
                   kNotVerified + "hostname mismatch"},
        VerifyCase{"ACertificateForAnotherName",
                   Served::kElsewhere,
                   {"--tls", "--ca", "{ca}", "--host", "localhost"},
                   "",
                   7,
                   kNotVerified + "hostname mismatch"},
        VerifyCase{"ACertificateWithoutTheAddress",
                   Served::kElsewhere,
                   {"--tls", "--ca", "{ca}", "--host", "127.0.0.1"},
                   "",
                   7,
                   kNotVerified + "IP address mismatch"},
        VerifyCase{"ACaFileWithoutCertificates",
                   Served::kLocalhost,
                   {"--tls", "--ca", "{key}"},
                   "",
                   2,
                   "--ca: cannot read CA certificates from "},
        VerifyCase{
            "TheCaWithoutTls", Served::kLocalhost, {"--ca", "{ca}"}, "", 2, "--ca needs --tls"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsLineServer, SendsSnapshotsBiggerThanOneReadOfTheClient) {
  // So that the runs above read what OpenSSL holds beyond the socket.
  EXPECT_GT(EncodeFrame(PacketType::StateUpdate, TlsLineService::Snapshot()).size(),
            LineReader::kChunkSize);
}

// One tool over TLS: what its output must hold.
struct ToolCase {
  std::vector<std::string> arguments;  // after --tls --ca
  std::string input;
  std::string output;  // a part of standard output
};

void PrintTo(const ToolCase& test, std::ostream* out) { *out << test.arguments.front(); }

class TlsToolTest : public ::testing::TestWithParam<ToolCase> {
 protected:
  TestCertificates certificates_;
  TlsLineService service_{certificates_.CertFile(), certificates_.KeyFile()};
  std::optional<LoopbackServer> server_{std::in_place, service_};
};

// Each tool works over TLS, and ends the connection with close_notify.
TEST_P(TlsToolTest, WorksOverTls) {
  std::vector<std::string> arguments = {"--tls", "--ca", certificates_.CaFile()};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProcessResult run =
      RunClient(server_->Port(), arguments, ClientEnvironment(), GetParam().input);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_NE(run.Out.find(GetParam().output), std::string::npos) << run.Out;
  server_.reset();  // once it has served the client to the end
  EXPECT_EQ(service_.ClosedPolitely(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TlsToolTest,
    ::testing::Values(
        ToolCase{{"probe"}, "", "ok: logged in and got a snapshot of 24 trains and 24 switches"},
        ToolCase{{"set", "4", "straight"}, "", "asked for switch 4 STRAIGHT"},
        ToolCase{{"set", "4", "straight", "--wait", "5"}, "", "switch 4 STRAIGHT\n"},
        ToolCase{{"shell"}, "update\nquit\n", "World: running\n"},
        ToolCase{{"map", "--columns", "60", "--rows", "20"}, "", " q quit"},
        // The end of the input goes to the server as close_notify, and the
        // run ends when the server's comes back.
        ToolCase{{"send"},
                 "{\"Type\":4}\n",
                 EncodeFrame(PacketType::StateUpdate, TlsLineService::Snapshot())}),
    [](const auto& info) { return info.param.arguments.front() + std::to_string(info.index); });

// A plain TCP server, where TLS is wanted, that reads the client's first
// bytes and answers with `answer` and closes.
struct PlainServerCase {
  const char* name;
  std::string answer;
};

void PrintTo(const PlainServerCase& test, std::ostream* out) { *out << test.name; }

class PlainServerTest : public ::testing::TestWithParam<PlainServerCase> {};

TEST_P(PlainServerTest, EndsTheRunWithStatus3) {
  const std::string answer = GetParam().answer;
  LoopbackServer server([&answer](int fd) {
    std::array<char, 4096> hello;
    if (recv(fd, hello.data(), hello.size(), 0) > 0) {
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
  TestCertificates certificates;
  const ProcessResult run =
      RunClient(server.Port(), {"--tls", "--ca", certificates.CaFile(), "probe"});
  EXPECT_EQ(run.Status, 3);
  ExpectOneErrorLine(
      run, "TLS handshake with 127.0.0.1 port " + std::to_string(server.Port()) + " failed: ");
}

INSTANTIATE_TEST_SUITE_P(Answers, PlainServerTest,
                         ::testing::Values(PlainServerCase{"AnHttpError",
                                                           "HTTP/1.1 400 Bad Request\r\n\r\n"},
                                           PlainServerCase{"BlankLines", std::string(10, '\n')},
                                           PlainServerCase{"Nothing", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsHandshake, ASilentServerEndsTheRunWithStatus5) {
  SilentListener silent;
  TestCertificates certificates;
  const ProcessResult run = RunClient(
      silent.Port(), {"--tls", "--ca", certificates.CaFile(), "--timeout", "0.3", "probe"});
  EXPECT_EQ(run.Status, 5);
  ExpectOneErrorLine(run, "no answer to the TLS handshake from 127.0.0.1 port " +
                              std::to_string(silent.Port()) + " in time");
}

}  // namespace
}  // namespace keldane::testing
