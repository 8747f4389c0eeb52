#include "http/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldane {
namespace {

std::span<const char> Span(std::string_view bytes) { return {bytes.data(), bytes.size()}; }

const std::string kUpgrade =
    "GET /ws?token=1 HTTP/1.1\r\n"
    "Host: example.org\r\n"
    "Connection: keep-alive, Upgrade\r\n"
    "upgrade:websocket \t\r\n"
    "X-Empty:\r\n"
    "X-Twice: first\r\n"
    "x-twice: second, third\r\n"
    "\r\n";

// The parts of a complete head that the tests compare.
std::string Summary(const RequestHead& head) {
  return std::string(head.Method()) + "|" + std::string(head.Target()) + "|" +
         std::string(head.Path()) + "|" + std::string(head.Version()) + "|" +
         std::string(head.Header("Host").value_or("-")) + "|" +
         std::string(head.Header("X-Twice").value_or("-"));
}

TEST(RequestHead, ReadsTheRequestLineAndTheFields) {
  RequestHead head;
  EXPECT_EQ(head.Feed(Span(kUpgrade)), kUpgrade.size());
  ASSERT_TRUE(head.Complete());
  EXPECT_FALSE(head.Invalid());
  EXPECT_FALSE(head.TooLarge());
  EXPECT_EQ(head.Method(), "GET");
  EXPECT_EQ(head.Target(), "/ws?token=1");
  EXPECT_EQ(head.Path(), "/ws");
  EXPECT_EQ(head.Version(), "HTTP/1.1");
  EXPECT_EQ(head.Header("host"), "example.org");
  EXPECT_EQ(head.Header("UPGRADE"), "websocket");
  EXPECT_EQ(head.Header("X-Empty"), "");
  EXPECT_EQ(head.Header("X-Twice"), "first");
  EXPECT_EQ(head.Header("Origin"), std::nullopt);
  EXPECT_EQ(head.HeaderCount("Host"), 1u);
  EXPECT_EQ(head.HeaderCount("x-TWICE"), 2u);
  EXPECT_EQ(head.HeaderCount("Origin"), 0u);
}

TEST(RequestHead, FindsATokenInACommaSeparatedField) {
  RequestHead head;
  head.Feed(Span(kUpgrade));
  ASSERT_TRUE(head.Complete());
  EXPECT_TRUE(head.HeaderHasToken("connection", "upgrade"));
  EXPECT_TRUE(head.HeaderHasToken("Connection", "Keep-Alive"));
  EXPECT_TRUE(head.HeaderHasToken("Upgrade", "WebSocket"));
  EXPECT_TRUE(head.HeaderHasToken("X-Twice", "third"));  // in the second occurrence
  EXPECT_FALSE(head.HeaderHasToken("Connection", "keep"));
  EXPECT_FALSE(head.HeaderHasToken("Connection", "keep-alive, Upgrade"));
  EXPECT_FALSE(head.HeaderHasToken("Origin", "upgrade"));
}

TEST(RequestHead, ReadsTheSameHeadInEverySplitAndLeavesTheBytesAfterIt) {
  const std::string bytes = kUpgrade + "\x81\x80next";
  RequestHead whole;
  whole.Feed(Span(kUpgrade));
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    SCOPED_TRACE(split);
    RequestHead head;
    const std::size_t first = head.Feed(Span(bytes).first(split));
    const std::size_t second = head.Feed(Span(bytes).subspan(first));
    EXPECT_EQ(first + second, kUpgrade.size());
    ASSERT_TRUE(head.Complete());
    EXPECT_EQ(Summary(head), Summary(whole));
    EXPECT_EQ(head.Feed(Span("x")), 0u);
  }
  RequestHead byte_by_byte;
  for (const char& c : kUpgrade) ASSERT_EQ(byte_by_byte.Feed({&c, 1}), 1u);
  ASSERT_TRUE(byte_by_byte.Complete());
  EXPECT_EQ(Summary(byte_by_byte), Summary(whole));
}

enum class Expect { Complete, Invalid, TooLarge, NeedMore };

struct Case {
  const char* name;
  std::string bytes;
  Expect expect;
};

class RequestHeadCases : public ::testing::TestWithParam<Case> {};

TEST_P(RequestHeadCases, JudgesTheHead) {
  const Case& test = GetParam();
  RequestHead head(128, 4);
  head.Feed(Span(test.bytes));
  EXPECT_EQ(head.Complete(), test.expect == Expect::Complete);
  EXPECT_EQ(head.Invalid(), test.expect == Expect::Invalid);
  EXPECT_EQ(head.TooLarge(), test.expect == Expect::TooLarge);
  EXPECT_EQ(head.Problem() != nullptr,
            test.expect == Expect::Invalid || test.expect == Expect::TooLarge);
  EXPECT_LE(head.BytesRead(), 128u);
}

std::string Fields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "F" + std::to_string(i) + ": v\r\n";
  return fields;
}

// "GET / HTTP/1.1\r\n" and its empty line take 18 bytes; "X: " and CR LF
// take 5 more.
std::string HeadOfSize(std::size_t size) {
  return "GET / HTTP/1.1\r\nX: " + std::string(size - 23, 'v') + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadCases,
    ::testing::Values(
        Case{"HTTP10", "POST /a/b HTTP/1.0\r\n\r\n", Expect::Complete},
        Case{"NoFields", "GET / HTTP/1.1\r\n\r\n", Expect::Complete},
        Case{"ValueWithInnerBlanksAndNonASCII", "GET / HTTP/1.1\r\nA: x \t y \xC3\xA9\r\n\r\n",
             Expect::Complete},
        Case{"AsManyFieldsAsAllowed", "GET / HTTP/1.1\r\n" + Fields(4) + "\r\n", Expect::Complete},
        Case{"AsLongAsAllowed", HeadOfSize(128), Expect::Complete},
        Case{"OneFieldTooMany", "GET / HTTP/1.1\r\n" + Fields(5) + "\r\n", Expect::TooLarge},
        Case{"OneByteTooLong", HeadOfSize(129), Expect::TooLarge},
        Case{"NoLineEndWithinTheBound", "GET /" + std::string(200, 'a'), Expect::TooLarge},
        Case{"SoFar", "GET / HTTP/1.1\r\nHost: a\r\n", Expect::NeedMore},
        Case{"CRSoFar", "GET / HTTP/1.1\r\nHost: a\r\n\r", Expect::NeedMore},
        Case{"EmptyLineFirst", "\r\nGET / HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"BareLFEndingTheRequestLine", "GET / HTTP/1.1\n\r\n", Expect::Invalid},
        Case{"BareLFEndingTheHead", "GET / HTTP/1.1\r\n\n", Expect::Invalid},
        Case{"CRInsideAValue", "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", Expect::Invalid},
        Case{"LowerCaseMethod", "get / HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"NoMethod", " / HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"DigitInTheMethod", "G3T / HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"TwoParts", "GET /\r\n\r\n", Expect::Invalid},
        Case{"FourParts", "GET / x HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"TwoSpaces", "GET  / HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"AbsoluteFormTarget", "GET http://a/ HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"AsteriskTarget", "OPTIONS * HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"ControlCharacterInTheTarget", "GET /\x01 HTTP/1.1\r\n\r\n", Expect::Invalid},
        Case{"HTTP2", "GET / HTTP/2.0\r\n\r\n", Expect::Invalid},
        Case{"LowerCaseVersion", "GET / http/1.1\r\n\r\n", Expect::Invalid},
        Case{"FoldedLine", "GET / HTTP/1.1\r\nA: x\r\n y\r\n\r\n", Expect::Invalid},
        Case{"BlankBeforeTheFirstField", "GET / HTTP/1.1\r\n\tA: x\r\n\r\n", Expect::Invalid},
        Case{"NoColon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", Expect::Invalid},
        Case{"BlankBeforeTheColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", Expect::Invalid},
        Case{"EmptyName", "GET / HTTP/1.1\r\n: a\r\n\r\n", Expect::Invalid},
        Case{"SeparatorInTheName", "GET / HTTP/1.1\r\nA(b): a\r\n\r\n", Expect::Invalid},
        Case{"NULInAValue", std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24), Expect::Invalid}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RequestHead, TakesNothingOnceInvalidOrTooLarge) {
  RequestHead invalid;
  const std::string bad = "get / HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(invalid.Feed(Span(bad)), 16u);  // up to the line that is refused
  EXPECT_EQ(invalid.Feed(Span(bad)), 0u);
  RequestHead too_large(10);
  EXPECT_EQ(too_large.Feed(Span(bad)), 10u);
  EXPECT_TRUE(too_large.TooLarge());
  EXPECT_EQ(too_large.Feed(Span(bad)), 0u);
}

}  // namespace
}  // namespace keldane
