#include "config/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/settings_map.h"

namespace keldane {
namespace {

// An `expected` of nullopt means that the text must be refused.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::int32_t> expected;
};

class ParseInt32SettingTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt32SettingTest, FollowsTheIntegerRule) {
  EXPECT_EQ(ParseInt32Setting(GetParam().text), GetParam().expected);
}

// Blanks are dropped at the ends only, and one sign may stand directly before the digits. Leading
// zeros do not count towards overflow, so a text longer than the ten digits of the maximum can
// still parse. Other notations are refused even where the value would fit: 0x539 is 1337.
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

struct ReadCase {
  const char* name;
  std::optional<std::string> value;
  std::int32_t expected;
};

class IntSettingTest : public ::testing::TestWithParam<ReadCase> {};

// Unset, unparsable and below the floor all give the default, silently.
TEST_P(IntSettingTest, GivesTheDefaultUnlessAValueAtOrAboveTheFloorParses) {
  testing::ScopedEnv setting("KELDANE_TEST_INT", GetParam().value);
  // The default is 30 and the floor 1. The extra parentheses keep the commas inside the braces
  // from splitting the macro's arguments.
  EXPECT_EQ((IntSetting{"KELDANE_TEST_INT", 30, 1}.Read()), GetParam().expected);
}

// The floor itself is accepted, and a value below it is not raised to it: "0" gives 30, not 1.
INSTANTIATE_TEST_SUITE_P(Values, IntSettingTest,
                         ::testing::Values(ReadCase{"Unset", std::nullopt, 30},
                                           ReadCase{"Letters", "soon", 30},
                                           ReadCase{"Empty", "", 30}, ReadCase{"Zero", "0", 30},
                                           ReadCase{"Negative", "-4", 30},
                                           ReadCase{"AtTheFloor", "1", 1},
                                           ReadCase{"Blanks", " 45 ", 45}),
                         [](const auto& info) { return info.param.name; });

// The lowest 32-bit value must come back as it is; getting 20 would mean that some floor applied.
TEST(IntSetting, WithoutAFloorTakesAnyInteger) {
  testing::ScopedEnv setting("KELDANE_TEST_INT", "-2147483648");
  EXPECT_EQ((IntSetting{"KELDANE_TEST_INT", 20}.Read()), INT32_MIN);
}

// A part given a source of its own reads its settings there, and only there.
TEST(IntSetting, ReadsTheSourceItIsGiven) {
  testing::ScopedEnv environment("KELDANE_TEST_INT", "7");
  testing::SettingsMap source{{"KELDANE_TEST_INT", " 45 "}};
  const IntSetting setting{"KELDANE_TEST_INT", 30, 1};
  EXPECT_EQ(setting.Read(source), 45);
  source.Set("KELDANE_TEST_INT", "0");
  EXPECT_EQ(setting.Read(source), 30);
  source.Set("KELDANE_TEST_INT", std::nullopt);
  EXPECT_EQ(setting.Read(source), 30);
  EXPECT_EQ(setting.Read(), 7);
}

// One setting object gives two different answers here, so Read must look the variable up at each
// call.
TEST(TextSetting, TellsUnsetFromEmpty) {
  const TextSetting setting{"KELDANE_TEST_TEXT"};
  testing::ScopedEnv unset("KELDANE_TEST_TEXT", std::nullopt);
  EXPECT_EQ(setting.Read(), std::nullopt);
  testing::ScopedEnv empty("KELDANE_TEST_TEXT", "");
  // The expected value is wrapped in an optional so that present but empty text is told apart from
  // nullopt.
  EXPECT_EQ(setting.Read(), std::optional<std::string>(""));
}

// A fallback stands in for an unset variable only, not for an empty one.
TEST(TextSetting, GivesItsFallbackOnlyWhenUnset) {
  const TextSetting setting{.name = "KELDANE_TEST_TEXT", .fallback = "plain"};
  testing::SettingsMap source;
  EXPECT_EQ(setting.Read(source), std::optional<std::string>("plain"));
  source.Set("KELDANE_TEST_TEXT", "");
  EXPECT_EQ(setting.Read(source), std::optional<std::string>(""));
}

}  // namespace
}  // namespace keldane
