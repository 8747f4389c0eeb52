#include "websocket/handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldane::websocket {
namespace {

// The opening handshake of RFC 6455, section 1.3, one field to a line.
const std::vector<std::string> kFields = {
    "Host: server.example.com",   "Upgrade: websocket",
    "Connection: Upgrade",        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
    "Origin: http://example.com", "Sec-WebSocket-Version: 13",
};

// kFields with the field called `name` replaced by `field`, or dropped
// when `field` is empty.
std::vector<std::string> Replaced(std::string_view name, const std::string& field) {
  std::vector<std::string> fields;
  for (const std::string& each : kFields) {
    if (!each.starts_with(std::string(name) + ":")) {
      fields.push_back(each);
    } else if (!field.empty()) {
      fields.push_back(field);
    }
  }
  return fields;
}

std::vector<std::string> Added(const std::string& field) {
  std::vector<std::string> fields = kFields;
  fields.push_back(field);
  return fields;
}

UpgradeAnswer Answer(const std::vector<std::string>& fields,
                     const std::string& request_line = "GET /ws HTTP/1.1") {
  std::string text = request_line + "\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  text += "\r\n";
  RequestHead head;
  head.Feed({text.data(), text.size()});
  EXPECT_TRUE(head.Complete());
  return AnswerUpgrade(head);
}

TEST(Handshake, AcceptKeyOfTheRfcsExample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, AcceptsAnUpgradeWithItsAcceptKey) {
  const UpgradeAnswer answer = Answer(kFields);
  EXPECT_TRUE(answer.Accepted());
  EXPECT_EQ(answer.status, 101);
  EXPECT_EQ(answer.reason, "");
  EXPECT_EQ(answer.response,
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "\r\n");
}

TEST(Handshake, RefusesAHeadThatIsNotComplete) {
  RequestHead head;
  head.Feed(std::span<const char>("GET /ws HTTP/1.1\r\n", 18));
  EXPECT_EQ(AnswerUpgrade(head).status, 400);
}

struct Case {
  const char* name;
  std::vector<std::string> fields;
  int status;
  std::string request_line = "GET /ws HTTP/1.1";
};

class HandshakeCases : public ::testing::TestWithParam<Case> {};

TEST_P(HandshakeCases, AnswersWithItsStatus) {
  const UpgradeAnswer answer = Answer(GetParam().fields, GetParam().request_line);
  const int status = GetParam().status;
  EXPECT_EQ(answer.status, status);
  if (status == 101) return;
  EXPECT_FALSE(answer.Accepted());
  EXPECT_FALSE(answer.reason.empty());
  const std::string body = std::string(answer.reason) + "\n";
  const std::string start = "HTTP/1.1 " + std::to_string(status) + " ";
  EXPECT_TRUE(answer.response.starts_with(start)) << answer.response;
  EXPECT_NE(answer.response.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(answer.response.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(answer.response.ends_with("\r\n\r\n" + body));
  EXPECT_EQ(answer.response.find("\r\nSec-WebSocket-Version: 13\r\n") != std::string::npos,
            status == 426);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HandshakeCases,
    ::testing::Values(
        Case{"TokensInAnyCase", Replaced("Upgrade", "upgrade: WebSocket"), 101},
        Case{"ConnectionList", Replaced("Connection", "Connection: keep-alive, upgrade"), 101},
        Case{"UpgradeList", Replaced("Upgrade", "Upgrade: h2c, websocket"), 101},
        Case{"NoOrigin", Replaced("Origin", ""), 101},
        Case{"Post", kFields, 400, "POST /ws HTTP/1.1"},
        Case{"Http10", kFields, 400, "GET /ws HTTP/1.0"}, Case{"NoHost", Replaced("Host", ""), 400},
        Case{"TwoHosts", Added("Host: other.example.com"), 400},
        Case{"NoUpgrade", Replaced("Upgrade", ""), 400},
        Case{"UpgradeToSomethingElse", Replaced("Upgrade", "Upgrade: h2c"), 400},
        Case{"UpgradeWithVersion", Replaced("Upgrade", "Upgrade: websocket/13"), 400},
        Case{"NoConnection", Replaced("Connection", ""), 400},
        Case{"ConnectionKeepAlive", Replaced("Connection", "Connection: keep-alive"), 400},
        Case{"NoKey", Replaced("Sec-WebSocket-Key", ""), 400},
        Case{"KeyOf15Bytes",
             Replaced("Sec-WebSocket-Key", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA"), 400},
        Case{"KeyOf17Bytes",
             Replaced("Sec-WebSocket-Key", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAA="), 400},
        Case{"KeyNotBase64",
             Replaced("Sec-WebSocket-Key", "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!=="), 400},
        Case{"KeyNotCanonical",
             Replaced("Sec-WebSocket-Key", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR=="), 400},
        Case{"KeyWithABlankInside",
             Replaced("Sec-WebSocket-Key", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j ZQ="), 400},
        Case{"TwoKeys", Added("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA=="), 400},
        Case{"Version8", Replaced("Sec-WebSocket-Version", "Sec-WebSocket-Version: 8"), 426},
        Case{"NoVersion", Replaced("Sec-WebSocket-Version", ""), 426},
        Case{"VersionList", Replaced("Sec-WebSocket-Version", "Sec-WebSocket-Version: 13, 8"), 426},
        Case{"TwoVersions", Added("Sec-WebSocket-Version: 13"), 426}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::websocket
