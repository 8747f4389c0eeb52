#include "websocket/utf8_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace keldane::websocket {
namespace {

enum class Expect { Valid, Unfinished, Invalid };

struct Case {
  const char* name;
  std::string bytes;
  Expect expect;
};

class Utf8ValidatorCases : public ::testing::TestWithParam<Case> {};

// Judged whole and in two pieces split at every byte, the text reads the same.
TEST_P(Utf8ValidatorCases, JudgesTheTextInEverySplit) {
  const Case& test = GetParam();
  for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
    SCOPED_TRACE(split);
    Utf8Validator validator;
    const bool first = validator.Feed(std::string_view(test.bytes).substr(0, split));
    const bool second = validator.Feed(std::string_view(test.bytes).substr(split));
    EXPECT_EQ(first && second, test.expect != Expect::Invalid);
    EXPECT_EQ(validator.AtBoundary(), test.expect == Expect::Valid);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ValidatorCases,
    ::testing::Values(Case{"Empty", "", Expect::Valid},
                      Case{"Ascii", "{\"Type\":4}", Expect::Valid},
                      Case{"TwoBytes", "caf\xC3\xA9", Expect::Valid},
                      Case{"ThreeBytes", "\xE2\x82\xAC", Expect::Valid},
                      Case{"FourBytes", "\xF0\x9F\x9A\x82", Expect::Valid},
                      Case{"LastBeforeSurrogates", "\xED\x9F\xBF", Expect::Valid},
                      Case{"FirstAfterSurrogates", "\xEE\x80\x80", Expect::Valid},
                      Case{"Highest", "\xF4\x8F\xBF\xBF", Expect::Valid},
                      Case{"CutOffTwoBytes", "a\xC3", Expect::Unfinished},
                      Case{"CutOffFourBytes", "\xF0\x9F\x9A", Expect::Unfinished},
                      Case{"LoneContinuation", "\x80", Expect::Invalid},
                      Case{"OverlongTwoBytes", "\xC0\xAF", Expect::Invalid},
                      Case{"OverlongC1", "\xC1\xBF", Expect::Invalid},
                      Case{"OverlongThreeBytes", "\xE0\x9F\xBF", Expect::Invalid},
                      Case{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", Expect::Invalid},
                      Case{"Surrogate", "\xED\xA0\x80", Expect::Invalid},
                      Case{"AboveU10FFFF", "\xF4\x90\x80\x80", Expect::Invalid},
                      Case{"F5", "\xF5\x80\x80\x80", Expect::Invalid},
                      Case{"FF", "\xFF", Expect::Invalid},
                      Case{"MissingContinuation", "\xC3(", Expect::Invalid},
                      Case{"ValidAfterAFault",
                           "\xFF"
                           "abc",
                           Expect::Invalid}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::websocket
