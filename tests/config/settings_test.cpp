#include "config/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace keldane {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::int32_t> expected;
};

class ParseInt32SettingTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt32SettingTest, FollowsTheIntegerRule) {
  EXPECT_EQ(ParseInt32Setting(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInt32SettingTest,
    ::testing::Values(
        ParseCase{"Plain", "1337", 1337}, ParseCase{"BlanksAround", " 150 ", 150},
        ParseCase{"TabsAndNewlines", "\t42\r\n", 42}, ParseCase{"PlusSign", "+150", 150},
        ParseCase{"MinusSign", "-1", -1}, ParseCase{"LeadingZeros", "000000000000000080", 80},
        ParseCase{"Maximum", "2147483647", 2147483647},
        ParseCase{"Minimum", "-2147483648", INT32_MIN},
        ParseCase{"AboveMaximum", "2147483648", std::nullopt},
        ParseCase{"BelowMinimum", "-2147483649", std::nullopt},
        ParseCase{"Huge", "99999999999999999999999", std::nullopt},
        ParseCase{"Empty", "", std::nullopt}, ParseCase{"OnlyBlanks", "   ", std::nullopt},
        ParseCase{"OnlySign", "-", std::nullopt}, ParseCase{"TwoSigns", "+-5", std::nullopt},
        ParseCase{"BlankAfterSign", "- 5", std::nullopt}, ParseCase{"Letters", "abc", std::nullopt},
        ParseCase{"DecimalPoint", "1337.0", std::nullopt},
        ParseCase{"Exponent", "1e3", std::nullopt}, ParseCase{"Hexadecimal", "0x539", std::nullopt},
        ParseCase{"ThousandsSeparator", "1,337", std::nullopt},
        ParseCase{"InnerBlank", "13 37", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(IntSetting, FallsBackWhenUnsetOrBad) {
  testing::ScopedEnv unset("KELDANE_TEST_INT", std::nullopt);
  EXPECT_EQ(IntSetting("KELDANE_TEST_INT", 20), 20);
  testing::ScopedEnv bad("KELDANE_TEST_INT", "fast");
  EXPECT_EQ(IntSetting("KELDANE_TEST_INT", 20), 20);
  testing::ScopedEnv good("KELDANE_TEST_INT", " 7 ");
  EXPECT_EQ(IntSetting("KELDANE_TEST_INT", 20), 7);
}

TEST(PositiveIntSetting, FallsBackBelowOneToo) {
  const std::pair<std::optional<std::string>, std::int32_t> cases[] = {
      {std::nullopt, 30}, {"soon", 30}, {"0", 30}, {"-4", 30}, {"1", 1}, {" 45 ", 45}};
  for (const auto& [value, expected] : cases) {
    testing::ScopedEnv setting("KELDANE_TEST_INT", value);
    EXPECT_EQ(PositiveIntSetting("KELDANE_TEST_INT", 30), expected) << value.value_or("unset");
  }
}

TEST(TextSetting, TellsUnsetFromEmpty) {
  testing::ScopedEnv unset("KELDANE_TEST_TEXT", std::nullopt);
  EXPECT_EQ(TextSetting("KELDANE_TEST_TEXT"), std::nullopt);
  testing::ScopedEnv empty("KELDANE_TEST_TEXT", "");
  EXPECT_EQ(TextSetting("KELDANE_TEST_TEXT"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace keldane
